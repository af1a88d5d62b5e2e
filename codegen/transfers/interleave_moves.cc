#include "codegen/transfers/interleave_moves.h"

#include <vector>

#include "codegen/core/instruction_group_flush.h"
#include "codegen/subgen/tile_callbacks.h"
#include "codegen/transfers/constant_rows.h"
#include "emit/instruction_list.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/split_builders.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// The pipelines the tiles settle before slicing: the narrow-to-wide moves
// of the one-hot table.
constexpr uint32_t kNarrowWidePipelines = 32;
// Slicing operations are numbered apart from the moves around them.
constexpr int32_t kSlicingInstructionId = 2;

const model::MemoryBuffer& InputBuffer(const TileInfo& tile, int32_t input) {
  KORVEX_CHECK(input >= 0 &&
               input < static_cast<int32_t>(tile.input_buffers.size()));
  return tile.input_buffers[input];
}

}  // namespace

int32_t InterleaveDimension(const Layer& layer) {
  if (layer.kind() != layer_kind::kInterleave) return 0;
  switch (layer.layer_proto().interleave().mode()) {
    case model::InterleaveLayerParameters::Y:
      return 2;
    case model::InterleaveLayerParameters::X:
      return 1;
    default:
      return 0;
  }
}

absl::Status EmitInterleaveMoves(ModelCodeGenerator& context,
                                 const Layer& layer,
                                 const LayerTileInfo& tile_info) {
  const int32_t dimension = InterleaveDimension(layer);
  const int32_t inputs = static_cast<int32_t>(layer.inputs().size());
  for (int32_t i = 0; i < inputs; ++i) {
    for (const std::vector<TileInfo>& row : tile_info.rows) {
      for (const TileInfo& tile : row) {
        const model::MemoryBuffer& source = InputBuffer(tile, i);
        const model::MemoryBuffer& output = tile.output_buffer;
        if (source.slice().box.empty() || output.slice().box.empty()) continue;
        tiles::LoopNest read;
        tiles::InitForBuffer(read, source);
        tiles::AddBufferDimensionLoops(read, source);
        tiles::LoopNest write;
        tiles::InitForBuffer(
            write, output,
            dimension == 0
                ? 1
                : static_cast<int32_t>(model::Extent(output.slice().box.z)));
        tiles::AddLoopsForSliceGeometry(write, output, dimension, inputs, i);
        isa::InstructionProto instruction;
        KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToNarrow(
            "", read, write, instruction, 0, 0, {}, {}));
        emit::SetInstructionId(1, instruction);
        context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, instruction);
      }
    }
    FlushInstructionGroups(context);
  }
  return absl::OkStatus();
}

tiles::LoopNest InitBlockLoopNest(const model::MemoryBuffer& destination,
                                  int32_t dimension, int32_t inputs,
                                  int32_t input) {
  KORVEX_CHECK(destination.has_address());
  tiles::LoopNest nest;
  tiles::InitNestFromBuffer(nest, destination);
  tiles::AddLoopsForBlocks(nest, destination, dimension, inputs, input);
  return nest;
}

absl::Status EmitActivationSlicing(ModelCodeGenerator& context,
                                   const Layer& layer,
                                   const LayerTileInfo& tile_info,
                                   const TileBufferProvider& source,
                                   const TileBufferProvider& destination,
                                   int32_t dimension, int32_t input) {
  KORVEX_CHECK(source != nullptr && destination != nullptr);
  // Every input slices through the same table: writing it again for a later
  // input would race the slicings of the inputs before, still reading it.
  if (input == 0) {
    KORVEX_RETURN_IF_ERROR(EmitOneHotRows(context, layer.name(), tile_info));
    KORVEX_RETURN_IF_ERROR(WaitCodeGeneratorSyncFlags(
        *context.tile_code_generator(), layer.name(), kNarrowWidePipelines,
        context.current_program()));
  }
  const int32_t inputs = static_cast<int32_t>(layer.inputs().size());
  for (const std::vector<TileInfo>& row : tile_info.rows) {
    for (const TileInfo& tile : row) {
      const model::MemoryBuffer s = source(tile);
      if (s.slice().box.empty()) continue;
      const model::MemoryBuffer d = destination(tile);
      if (d.slice().box.empty()) continue;
      const tiles::LoopNest nest =
          InitBlockLoopNest(d, dimension, inputs, input);
      const model::TensorMemoryBuffer& one_hot =
          WideBuffer(tile, WideMemoryBufferKind::kOneHot);
      // The slicing reads its table through a plain view of the wide rows.
      model::TensorLayout rows;
      rows.box = {{0, one_hot.row_width - 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
      model::MemoryBuffer table(one_hot.row_width, one_hot.data_type, rows);
      table.byte_address = one_hot.byte_address;
      isa::InstructionProto instruction;
      KORVEX_RETURN_IF_ERROR(context.instruction_emitter().ActivationSlicing(
          layer, table, s, d, nest, {}, false, instruction));
      emit::SetInstructionId(kSlicingInstructionId, instruction);
      context.instruction_groups().Add(0, {{tile.y, tile.x}, 0}, instruction);
    }
  }
  FlushInstructionGroups(context);
  return absl::OkStatus();
}

absl::Status EmitOneHotRows(ModelCodeGenerator& context,
                            const std::string& name,
                            const LayerTileInfo& tile_info) {
  const TileInfo& first = tile_info.rows.at(0).at(0);
  if (first.narrow_buffers.count(NarrowMemoryBufferKind::kOneHot) == 0) {
    return absl::OkStatus();
  }
  const int32_t lanes = context.lane_count();
  std::vector<ConstantRow> table(lanes, ConstantRow(lanes, 0));
  for (int32_t i = 0; i < lanes; ++i) table[i][i] = 1;
  return EmitConstantRows(context, name, tile_info, table,
                          NarrowMemoryBufferKind::kOneHot,
                          WideMemoryBufferKind::kOneHot);
}

absl::Status WaitCodeGeneratorSyncFlags(emit::CodeGenerator& generator,
                                        const std::string& name,
                                        uint32_t pipeline_mask,
                                        Program& program) {
  return generator.WaitSyncFlags(
      name, [](const TileCoord&) { return false; }, 0, 0, pipeline_mask,
      program);
}

}  // namespace korvex::codegen
