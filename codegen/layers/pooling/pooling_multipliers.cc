/*
 * Turns a pooling layer's position table into rectangles of equal values, then emits the
 * instructions that bring them to the wide memory of each tile. Rows are first cut into runs, and
 * runs that continue downwards are merged, so that a fill costs one instruction per rectangle and
 * not per position. The fill and the copy meet only in the narrow scratch buffer: the fill has to
 * be emitted for a tile before the copy reads it. Both add to the context's instruction groups
 * without flushing them, and the copy reports its signals through the caller's delta.
 */
#include "codegen/layers/pooling/pooling_multipliers.h"

#include <array>
#include <cstring>
#include <optional>

#include "codegen/core/work_item_sync.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/instruction_list.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/buffer_walk_builders.h"
#include "loops/builders/layer_loop_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// A forward of an immediate word rather than of a neighbour's data.
constexpr int32_t kImmediateDirection = 0;
// The bank's previous pass over the wide buffer, and the multipliers'
// arrival that the tensor operations wait for.
constexpr int32_t kPreviousUseCounter = 1;
constexpr int32_t kMultiplierCounter = 13;

// Dimension indices as SetRange takes them.
constexpr int kY = 2;
constexpr int kX = 1;

// One empty interval is enough to leave no positions to move, so the copy skips such boxes.
bool AllIntervalsNonEmpty(const model::TensorBox& box) {
  return !box.z.empty() && !box.x.empty() && !box.y.empty() &&
         !box.batch.empty() && !box.thread.empty();
}

// One row's runs of equal values, x first to last.
std::vector<MultiplierRectangle> RowRuns(const PoolingLayer& layer, int32_t y,
                                         const model::Interval& x) {
  std::vector<MultiplierRectangle> runs;
  for (int32_t i = x.first; i <= x.last; ++i) {
    const uint32_t value = layer.PositionTableValue(y, i);
    // Only the last run is compared, so equal values that are not adjacent stay apart: 4, 4, 6, 4
    // from x = 0 gives 0..1, 2..2 and 3..3.
    if (runs.empty() || runs.back().value != value) {
      runs.push_back({{y, y}, {i, i}, value});
    } else {
      runs.back().x.last = i;
    }
  }
  return runs;
}

}  // namespace

std::vector<MultiplierRectangle> MultiplierRectangles(
    const PoolingLayer& layer, const model::TensorBox& output) {
  // Rows reading 4 6 4, then 6 9 6 twice, give six rectangles: three of height one from the first
  // row, and three from the second whose y.last the third row moves down by one.
  std::vector<MultiplierRectangle> rectangles;
  // Per run position, the rectangle the run of the row above belongs to.
  std::vector<size_t> open;
  for (int32_t y = output.y.first; y <= output.y.last; ++y) {
    const std::vector<MultiplierRectangle> runs = RowRuns(layer, y, output.x);
    if (y == output.y.first) {
      for (const MultiplierRectangle& run : runs) {
        open.push_back(rectangles.size());
        rectangles.push_back(run);
      }
      continue;
    }
    // Runs are matched by their position in the row, not by x, so each row needs as many as the
    // first.
    KORVEX_CHECK(runs.size() == open.size());
    for (size_t w = 0; w < runs.size(); ++w) {
      // This reference is not used after the push_back below, which may reallocate the vector.
      MultiplierRectangle& above = rectangles[open[w]];
      if (above.value == runs[w].value) {
        KORVEX_CHECK(above.x.first == runs[w].x.first &&
                     above.x.last == runs[w].x.last && above.y.last == y - 1);
        above.y.last = y;
      } else {
        // The index is taken before the push, when the size equals the new rectangle's place.
        // Later rows then extend the new rectangle, and the old one is closed.
        open[w] = rectangles.size();
        rectangles.push_back(runs[w]);
      }
    }
  }
  return rectangles;
}

absl::Status FillPoolingScratchRectangles(ModelCodeGenerator& context,
                                          const PoolingLayer& layer,
                                          const TileInfo& tile) {
  const model::MemoryBuffer& scratch =
      NarrowBuffer(tile, NarrowMemoryBufferKind::kPoolingScratch);
  const std::vector<MultiplierRectangle> rectangles =
      MultiplierRectangles(layer, tile.output_buffer.slice().box);
  for (size_t c = 0; c < rectangles.size(); ++c) {
    // A fresh copy per rectangle keeps the tile's buffer at its full ranges for the next one.
    model::MemoryBuffer part = scratch;
    part.SetRange(kY, rectangles[c].y);
    part.SetRange(kX, rectangles[c].x);
    // Mesh writes address narrow memory by row, as the copy reads it.
    tiles::LoopNest nest;
    tiles::InitRowsFromBuffer(nest, part, 1);
    std::array<uint8_t, 4> word;
    // The word carries the value's bytes in the host's order.
    std::memcpy(word.data(), &rectangles[c].value, word.size());
    isa::InstructionProto instruction;
    KORVEX_RETURN_IF_ERROR(context.instruction_emitter().ForwardOrMesh(
        "", kImmediateDirection, nest, instruction, word, {}));
    // The key is the same for every rectangle, so the group number c is what separates the fills.
    // After a failure, the fills already added stay in their groups.
    context.instruction_groups().Add(static_cast<int32_t>(c),
                                     {{tile.y, tile.x}, 0}, instruction);
  }
  return absl::OkStatus();
}

absl::Status CopyPoolingMultipliers(ModelCodeGenerator& context,
                                    const LayerTileInfo& tiles,
                                    tiles::SyncFlagDelta& delta) {
  const int32_t threads = context.config().tile_config().threads_per_tile();
  for (const std::vector<TileInfo>& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      const model::MemoryBuffer& narrow =
          NarrowBuffer(tile, NarrowMemoryBufferKind::kPoolingScratch);
      const model::TensorMemoryBuffer& wide =
          WideBuffer(tile, WideMemoryBufferKind::kPoolingScratch);
      if (!AllIntervalsNonEmpty(narrow.slice().box) ||
          !AllIntervalsNonEmpty(narrow.allocated().box) ||
          !wide.LayoutIsComplete()) {
        continue;
      }
      KORVEX_CHECK(tile.input_regions.has_value());
      // Entry j of the region list belongs to thread j, so the list needs at least as many entries
      // as the tile has threads.
      for (int32_t j = 0; j < threads; ++j) {
        const model::TensorBox& item =
            (*tile.input_regions)[j].buffer.slice().box;
        if (!AllIntervalsNonEmpty(item)) continue;
        model::MemoryBuffer positions = narrow;
        // Only x and y come from the work item; the other intervals remain those of the narrow
        // buffer.
        model::TensorLayout slice = narrow.slice();
        slice.box.x = item.x;
        slice.box.y = item.y;
        positions.SetSlice(slice);
        const int32_t slice_bytes = wide.SliceBytes();
        KORVEX_CHECK(slice_bytes > 0);
        // A partly filled last slice still needs its multipliers: a z extent of 40 with 16 bytes
        // per slice gives 3 repeats per batch element.
        const int32_t w = static_cast<int32_t>(
            model::CeilDivide<int64_t>(model::Extent(item.z), slice_bytes));
        const tiles::LoopNest source = tiles::InitForPartialRowRepeat(
            positions, wide,
            static_cast<int32_t>(model::Extent(item.batch)) * w);
        const int32_t rows = wide.RequiredRows();
        const int64_t bytes =
            model::Extent(item.y) * model::Extent(item.batch) *
            model::Extent(item.x) * w * slice_bytes * wide.line_bytes;
        // The two halves cover all required rows even when their number is odd: 9 rows split into
        // 4 and 5. The byte count is narrowed to 32 bits here and has to fit.
        tiles::LoopNest destination = tiles::InitForCopy(
            tiles::SplitRows(wide, 0, rows / 2),
            tiles::SplitRows(wide, rows / 2, rows - rows / 2),
            static_cast<int32_t>(bytes));
        // The signal is placed anew on the loop that alternates between the halves, or at the end
        // of the nest when there is no such loop.
        destination.ClearAttribute(tiles::kSyncProduceKind);
        destination.MarkPosition(
            destination.FindAttributeLoop(tiles::kDoubleBufferKind)
                .value_or(destination.size()),
            tiles::kSyncProduceKind);
        const tiles::SyncFlagAccess previous_use =
            TileFlagWait(context.sync_flags(), kPreviousUseCounter, tile.y,
                         tile.x, j, -1, tiles::kDoubleBufferKind);
        isa::InstructionProto instruction;
        KORVEX_RETURN_IF_ERROR(context.instruction_emitter().NarrowToWide(
            "", source, std::nullopt, destination, {}, {&previous_use, 1}, j,
            instruction));
        emit::SetInstructionId(1, instruction);
        // All copies share group 0, kept apart by tile and work item.
        context.instruction_groups().Add(0, {{tile.y, tile.x}, j}, instruction);
        // The count goes into the delta alone; the context's own flags are not advanced here.
        delta.AddOnTiles(
            context.parallelism(), kMultiplierCounter, tile.y, tile.x, j,
            static_cast<int32_t>(destination.IterationsFromAttribute10()));
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
