// The preemption point of a model: what the chip must keep of the wide
// memories while another program runs is copied into each tile's context
// buffer in narrow memory before the preempting token, and back after it.

#include <utility>
#include <vector>

#include "codegen/core/fences.h"
#include "emit/virtual_channel_manager.h"
#include "memory/buffer_kinds.h"
#include "model/shapes/memory_buffer.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// `bytes` bytes of the tile's context buffer from byte `offset` on.
model::MemoryBuffer ContextBytes(const TileInfo& tile, int32_t offset,
                                 int32_t bytes) {
  const auto found =
      tile.narrow_buffers.find(NarrowMemoryBufferKind::kTileContextBuffer);
  KORVEX_CHECK(found != tile.narrow_buffers.end());
  model::MemoryBuffer buffer = found->second;
  model::TensorLayout slice = buffer.allocated();
  KORVEX_CHECK(offset % buffer.element_bytes == 0 &&
               bytes % buffer.element_bytes == 0);
  const int32_t first = slice.box.z.first + offset / buffer.element_bytes;
  slice.box.z = {first, first + bytes / buffer.element_bytes - 1};
  slice.box.x.last = slice.box.x.first;
  slice.box.y.last = slice.box.y.first;
  slice.box.batch.last = slice.box.batch.first;
  slice.box.thread.last = slice.box.thread.first;
  buffer.SetSlice(slice);
  return buffer;
}

}  // namespace

absl::Status EmitPreemption(ModelCodeGenerator& context, int32_t layer_index) {
  return EmitPreemption(context, layer_index,
                        context.partitioner().LiveWideRangesAt(layer_index));
}

absl::Status EmitPreemption(
    ModelCodeGenerator& context, int32_t layer_index,
    const std::vector<std::pair<int32_t, int32_t>>& ranges) {
  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitLayerBarrier(context)));

  // The tiles' context buffers are the layer's.
  auto tile_at = [&](const TileCoord& tile) -> const TileInfo& {
    const std::vector<Layer*>& layers = context.compile_target().layers();
    KORVEX_CHECK(layer_index >= 0 &&
                 layer_index < static_cast<int32_t>(layers.size()));
    return context.compile_target()
        .TileInfoOf(*layers[layer_index])
        .rows.at(tile.first)
        .at(tile.second);
  };
  NarrowWideCodeGenerator& copies = *context.narrow_wide_code_generator();
  std::vector<model::TensorMemoryBuffer> wide;
  // The ranges are disjoint and together no larger than the wide memory the
  // context buffer holds, so each has its own place there, side by side.
  std::vector<int32_t> bytes;
  std::vector<int32_t> offsets;
  int32_t offset = 0;
  for (const auto& [start, end] : ranges) {
    const int32_t rows = end - start;
    model::TensorMemoryBuffer& buffer =
        wide.emplace_back(1, 0, 1, model::ParameterTensorLayout());
    program::InitLayoutMemoryBuffer(context.memory_geometry(), start, rows,
                                    buffer);
    bytes.push_back(
        ExactDivide(rows * context.wide_row_units(), context.lane_count()) *
        context.lane_count());
    offsets.push_back(offset);
    offset += bytes.back();
  }
  for (size_t i = 0; i < ranges.size(); ++i) {
    KORVEX_RETURN_IF_ERROR(copies.WideToNarrow(
        "preemption::WideToNarrow", [&](const TileCoord&) { return wide[i]; },
        [&](const TileCoord& tile) {
          return ContextBytes(tile_at(tile), offsets[i], bytes[i]);
        },
        0, {}, {}, context.current_program()));
  }

  KORVEX_RETURN_IF_ERROR(InternalErrorUnlessOk(EmitFullFence(context, true)));
  const TileIdSet all(context.grid_tile_count(), true);
  isa::InstructionProto token;
  if (!context.instruction_emitter()
           .GlobalSyncToken("", 0, 0, 12, {}, all, all, 1, true, token)
           .ok()) {
    return CompilerInternalError();
  }
  context.current_program().push_back(std::move(token));
  KORVEX_RETURN_IF_ERROR(
      context.vc_manager().EmitPreemptionPoint(context.current_program()));

  for (size_t i = 0; i < ranges.size(); ++i) {
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta delta,
        copies.NarrowToWide(
            "preemption",
            [&](const tiles::TileBankKey& key) {
              return ContextBytes(tile_at({key.row, key.column}), offsets[i],
                                  bytes[i]);
            },
            std::nullopt, [&](const tiles::TileBankKey&) { return wide[i]; }, 0,
            {}, {}, context.current_program()));
    context.sync_flags().Apply(delta);
  }
  return InternalErrorUnlessOk(EmitLayerBarrier(context));
}

}  // namespace korvex::codegen
