#include "codegen/layers/movement/broadcast_layers.h"

#include <vector>

#include "codegen/core/fences.h"
#include "codegen/core/instruction_group_flush.h"
#include "codegen/layers/common/tile_buffers.h"
#include "codegen/layers/movement/movement_layers.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/transfers/broadcast_transfers.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "model/shapes/memory_buffer.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;
using model::Interval;
using model::MemoryBuffer;
using model::RangeSize;
using model::TensorLayout;

// The broadcast-dimension code of z.
constexpr int32_t kZDimension = 4;

bool IsVectorOp(
    const Layer& layer,
    std::initializer_list<model::VectorLayerParameters::VectorOperation> ops) {
  if (layer.kind() != k::kVector) return false;
  for (auto op : ops) {
    if (layer.layer_proto().vector().op() == op) return true;
  }
  return false;
}

// `interval` moved to start at `first`, its extent kept.
Interval StartingAt(const Interval& interval, int32_t first) {
  return {first, first + interval.last - interval.first};
}

TensorLayout WithBox(const model::TensorBox& box) {
  TensorLayout layout;
  layout.box = box;
  return layout;
}

// `source` over `region` from its first byte, its slice then `slice`.
MemoryBuffer Reshaped(const MemoryBuffer& source,
                      const model::TensorBox& region,
                      const model::TensorBox& slice) {
  MemoryBuffer copy =
      model::CopyMemoryBufferWithBox(source, 0, WithBox(region));
  copy.SetSlice(WithBox(slice));
  return copy;
}

// The base buffer: tile (0, 0)'s first input, sliced to its z-concatenation
// input when it has one.
MemoryBuffer BaseBuffer(const LayerTileInfo& tiles) {
  KORVEX_CHECK(!tiles.rows.empty() && !tiles.rows[0].empty());
  const TileInfo& first = tiles.rows[0][0];
  MemoryBuffer base = TileInput(first, 0);
  const auto concat =
      first.slices.find(NarrowMemorySliceKind::kIntermediateInputZConcat);
  if (concat != first.slices.end()) base.SetSlice(WithBox(concat->second));
  return base;
}

// Each tile's piece of the input, placed as the base buffer is. An input
// `sent_whole` was gathered onto tile (0, 0) and sent from there to every
// tile, where it lies as the base buffer does, past the piece of it a
// tile's own allocation records.
TileBufferCallback InputSource(const MemoryBuffer& base, bool z_broadcast,
                               bool sent_whole) {
  return [base, z_broadcast, sent_whole](const TileInfo& tile) {
    const MemoryBuffer input = TileInput(tile, 0);
    if (!input.slice().box.empty()) {
      if (z_broadcast) return input;
      return Reshaped(sent_whole ? base : input, base.allocated().box,
                      base.slice().box);
    }
    if (!z_broadcast) return base;
    // The base buffer moved to the tile's data.
    const model::TensorBox& data = tile.output_buffer.slice().box;
    auto moved = [&data](model::TensorBox box) {
      box.z = StartingAt(box.z, data.z.first);
      box.x = StartingAt(box.x, data.x.first);
      box.y = StartingAt(box.y, data.y.first);
      box.batch = data.batch;
      box.thread = data.thread;
      return box;
    };
    return Reshaped(base, moved(base.allocated().box), moved(base.slice().box));
  };
}

// The tile's output over its allocation moved to the base slice's x and y.
TileBufferCallback BroadcastDestination(const MemoryBuffer& base) {
  return [base](const TileInfo& tile) {
    const MemoryBuffer& output = tile.output_buffer;
    model::TensorBox region = output.allocated().box;
    region.x = StartingAt(region.x, base.slice().box.x.first);
    region.y = StartingAt(region.y, base.slice().box.y.first);
    return Reshaped(output, region, base.slice().box);
  };
}

// The output's two x positions ending at its slice's first.
MemoryBuffer PairDestination(const TileInfo& tile) {
  const MemoryBuffer& output = tile.output_buffer;
  KORVEX_CHECK(model::Extent(output.allocated().box.x) == 2);
  const int32_t b = output.slice().box.x.first;
  model::TensorBox region = output.allocated().box;
  region.x = {b - 1, b};
  return Reshaped(output, region, region);
}

// The first tile (row-major) whose first input holds data; (0, 0) when
// none does.
TileCoord RelaySource(const LayerTileInfo& tiles) {
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      if (!tile.input_buffers.empty() &&
          !tile.input_buffers[0].slice().box.empty()) {
        return {tile.y, tile.x};
      }
    }
  }
  return {0, 0};
}

absl::Status CheckConsumers(const Layer& layer, bool z_broadcast,
                            const model::Region& input) {
  const bool three_dimensional =
      RangeSize(input.x) > 1 || RangeSize(input.y) >= 2;
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() != k::kVector) {
      return absl::FailedPreconditionError(
          "Broadcast layer can only have vector layer as consuming layers.");
    }
    if (z_broadcast && three_dimensional &&
        !IsVectorOp(*consumer, {model::VectorLayerParameters::ADD,
                                model::VectorLayerParameters::MULTIPLY,
                                model::VectorLayerParameters::SUBTRACT})) {
      return absl::UnimplementedError(
          "Z-broadcast of 3D tensors is supported only when the consuming "
          "layer is vector add, subtract, or multiply");
    }
  }
  return absl::OkStatus();
}

// Whether another broadcast of the same input was generated before this
// one: its transfers put the input at the same addresses of every tile,
// where its copy may still be reading it.
bool FollowsBroadcastOfItsInput(ModelCodeGenerator& context,
                                const Layer& layer) {
  for (const Layer* sibling : layer.inputs().front()->outputs()) {
    if (sibling != &layer && sibling->kind() == k::kBroadcast &&
        context.layer_index_by_name().contains(sibling->name())) {
      return true;
    }
  }
  return false;
}

}  // namespace

absl::Status GenerateBroadcastCode(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tiles) {
  KORVEX_CHECK(!layer.inputs().empty());
  const model::Region& input = layer.InputShape(0);
  if (RangeSize(input.batch) < RangeSize(layer.output_region().batch)) {
    return absl::UnimplementedError("Batch broadcast is not supported yet.");
  }
  if (layer.inputs().front()->kind() == k::kConstant) {
    KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
  }
  const bool z_broadcast = BroadcastEntry(layer, kZDimension);
  KORVEX_RETURN_IF_ERROR(CheckConsumers(layer, z_broadcast, input));

  const bool transferred = RangeSize(input.y) == 1 && RangeSize(input.x) == 1;
  if (transferred) {
    // The transfers overwrite the earlier broadcast's copy of the input:
    // its reads finish first.
    if (FollowsBroadcastOfItsInput(context, layer)) {
      KORVEX_RETURN_IF_ERROR(
          InternalErrorUnlessOk(EmitFullFence(context, false)));
    }
    const TileCoord source = RelaySource(tiles);
    const absl::StatusOr<tiles::SyncFlagDelta> column =
        EmitBroadcastTransfers(context, layer, tiles, source);
    if (!column.ok() ||
        !EmitBroadcastTransfersSynced(context, layer, tiles, source, *column)
             .ok()) {
      return CompilerInternalError();
    }
  }
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitDataFenceAndReset(context)));

  const MemoryBuffer base = BaseBuffer(tiles);
  const bool sent_whole =
      transferred && tiles.rows[0][0].slices.contains(
                         NarrowMemorySliceKind::kIntermediateInputZConcat);
  NarrowToNarrowCodeGeneratorInterface* copies =
      context.narrow_to_narrow_code_generator();
  KORVEX_CHECK(copies != nullptr);
  if (z_broadcast) {
    KORVEX_RETURN_IF_ERROR(
        copies->Copy(layer.name(), tiles, InputSource(base, true, sent_whole),
                     OutputCallback(), NoTileWaits(), NoTileSkips(),
                     context.current_program()));
  } else {
    KORVEX_RETURN_IF_ERROR(copies->BroadcastCopy(
        layer.name(), false, tiles, InputSource(base, false, sent_whole),
        BroadcastDestination(base), 0, 0, {}, {}, context.current_program()));
  }
  FlushInstructionGroups(context);

  if (!z_broadcast) {
    KORVEX_CHECK(!layer.outputs().empty());
    if (IsVectorOp(*layer.outputs().front(),
                   {model::VectorLayerParameters::ADD,
                    model::VectorLayerParameters::SUBTRACT})) {
      KORVEX_RETURN_IF_ERROR(EmitEmptyMaskFence(context));
      KORVEX_RETURN_IF_ERROR(copies->Copy(
          layer.name(), tiles, OutputCallback(), PairDestination, NoTileWaits(),
          NoTileSkips(), context.current_program()));
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
