#include "codegen/layers/movement/movement_layers.h"

#include <vector>

#include "codegen/core/fences.h"
#include "codegen/layers/common/tile_buffers.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/transfers/interleave_moves.h"
#include "codegen/transfers/relocation.h"
#include "emit/tensor_movement_code_generator.h"
#include "model/layers/input_layers.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The gather's three tile registers.
constexpr int32_t kGatherRegisters[] = {0, 1, 2};

absl::Status Relocate(ModelCodeGenerator& context, const Layer& layer,
                      const LayerTileInfo& tiles) {
  return RefusalOrInternalError(
      RelocateConcatenationInput(context, layer, tiles, nullptr));
}

PositionBufferCallback AtPosition(const LayerTileInfo& tiles,
                                  const TileBufferCallback& buffer) {
  return [&tiles, buffer](const TileCoord& tile) {
    return buffer(tiles.rows[tile.first][tile.second]);
  };
}

emit::TensorMovementCodeGenerator& Movement(ModelCodeGenerator& context) {
  emit::TensorMovementCodeGenerator* movement =
      context.tensor_movement_code_generator();
  KORVEX_CHECK(movement != nullptr);
  return *movement;
}

}  // namespace

absl::Status EmitEmptyMaskFence(ModelCodeGenerator& context) {
  return InternalErrorUnlessOk(EmitFence(context, 0, 0, 0, 0, false, true));
}

absl::Status CloseMovementLayer(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tiles) {
  KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
  KORVEX_RETURN_IF_ERROR(Relocate(context, layer, tiles));
  return InternalErrorUnlessOk(EmitFullFence(context, false));
}

absl::Status GenerateIdentityCode(ModelCodeGenerator& context,
                                  const Layer& layer,
                                  const LayerTileInfo& tiles) {
  KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
  NarrowToNarrowCodeGeneratorInterface* copies =
      context.narrow_to_narrow_code_generator();
  KORVEX_CHECK(copies != nullptr);
  KORVEX_RETURN_IF_ERROR(
      copies->Copy(layer.name(), tiles, InputCallback(0), OutputCallback(),
                   NoTileWaits(), NoTileSkips(), context.current_program()));
  return CloseMovementLayer(context, layer, tiles);
}

absl::Status GenerateInterleaveCode(ModelCodeGenerator& context,
                                    const Layer& layer,
                                    const LayerTileInfo& tiles) {
  KORVEX_INTERNAL_CHECK(OutputBatchSize(layer) == 1);
  KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
  if (context.config().tile_config().narrow_to_narrow_variant()) {
    KORVEX_RETURN_IF_ERROR(
        InternalErrorUnlessOk(EmitInterleaveMoves(context, layer, tiles)));
  } else {
    const int32_t dimension = InterleaveDimension(layer);
    const int32_t inputs = static_cast<int32_t>(layer.inputs().size());
    for (int32_t i = 0; i < inputs; ++i) {
      KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(
          EmitActivationSlicing(context, layer, tiles, InputCallback(i),
                                OutputCallback(), dimension, i)));
    }
  }
  return CloseMovementLayer(context, layer, tiles);
}

bool CoversGather(const ModelCodeGenerator& context, const Layer& layer) {
  const TileArrayConfig& tiles = context.config().tile_config();
  return tiles.narrow_to_narrow_variant() &&
         (tiles.dma_option_156() || tiles.dma_option_157()) &&
         layer.layer_proto().gather().axis() == 0;
}

absl::Status GenerateGatherCode(ModelCodeGenerator& context, const Layer& layer,
                                const LayerTileInfo& tiles) {
  KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
  NarrowToNarrowCodeGeneratorInterface* copies =
      context.narrow_to_narrow_code_generator();
  KORVEX_CHECK(copies != nullptr);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(copies->Gather(
      layer.name(), tiles, AtPosition(tiles, InputCallback(1)),
      AtPosition(tiles, InputCallback(0)), AtPosition(tiles, OutputCallback()),
      layer.layer_proto().gather().axis(), kGatherRegisters[0],
      kGatherRegisters[1], kGatherRegisters[2], context.current_program())));
  KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
  return Relocate(context, layer, tiles);
}

absl::Status GenerateInterDieInputCode(ModelCodeGenerator& context,
                                       const Layer& layer,
                                       const LayerTileInfo& tiles) {
  const auto* inter_die = dynamic_cast<const InterDieInputLayer*>(&layer);
  KORVEX_CHECK(inter_die != nullptr);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  KORVEX_RETURN_IF_ERROR(
      InternalErrorUnlessOk(Movement(context).EmitVirtualNetworkToNarrow(
          layer.name() + "::VirtualNetworkToNarrow", tiles,
          inter_die->virtual_traffic_id(), OutputCallback(),
          context.current_program())));
  return CloseMovementLayer(context, layer, tiles);
}

absl::Status GenerateInterDieOutputCode(ModelCodeGenerator& context,
                                        const Layer& layer,
                                        const LayerTileInfo& tiles) {
  const auto* inter_die = dynamic_cast<const InterDieOutputLayer*>(&layer);
  KORVEX_CHECK(inter_die != nullptr);
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, false)));
  return InternalErrorUnlessOk(Movement(context).EmitNarrowToVirtualNetwork(
      layer.name() + "::NarrowToVirtualNetwork", tiles, InputCallback(0),
      inter_die->virtual_traffic_id(), context.current_program()));
}

}  // namespace korvex::codegen
