/*
 * Emits the copies that lay out an element-wise layer's non-broadcast input in a narrow scratch
 * whose two x positions serve as the halves of a double buffer. One path copies straight from
 * narrow memory to the scratch. The other goes work item by work item, first into a wide scratch
 * and then out of it into the two x positions. Per-tile sync counters pace the copies against each
 * other and against the operations that read the scratch. The wide path applies a work item's
 * counts before the next item's copies are built, because those take their waits from the totals.
 */
#include "codegen/layers/elementwise/broadcast_input_reshaping.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "codegen/core/work_item_sync.h"
#include "codegen/layers/parameters/work_item_parameters.h"
#include "codegen/subgen/narrow_to_narrow_interface.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "codegen/subgen/tile_callbacks.h"
#include "emit/split_factor.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Per-tile counters: the operations' output written, the copy out of wide
// memory, the copy into it.
constexpr int32_t kOperationCounter = 0;
// The three counters form a ring: the copy into wide memory waits on this one, and the copy out
// waits on the copy in and on the operations' output.
constexpr int32_t kOutOfWideCounter = 11;
constexpr int32_t kIntoWideCounter = 13;
// Both copies wait at the loop that alternates between the halves.
constexpr int32_t kHalvesAttribute = tiles::kDoubleBufferKind;

// These are interval indices for model::BoxInterval and SetRange, so they have to follow the order
// of the box's intervals, z and x first.
constexpr int kZ = 0;
constexpr int kX = 1;
constexpr int kY = 2;
constexpr int kBatch = 3;
constexpr int kThread = 4;

// Measures the slice, not the allocation, so a view narrowed with SetRange yields its narrowed
// extent.
int64_t Extent(const model::MemoryBuffer& buffer, int dimension) {
  return model::Extent(model::BoxInterval(buffer.slice().box, dimension));
}

// Returns null when the tile's list is shorter than `item`, so one loop over work items can serve
// tiles with fewer of them. A tile with no list at all is fatal instead.
const TileInputRegion* WorkItem(const TileInfo& tile, int32_t item) {
  KORVEX_CHECK(tile.input_regions.has_value());
  if (item >= static_cast<int32_t>(tile.input_regions->size())) return nullptr;
  return &(*tile.input_regions)[item];
}

// The index is an operand number here, `broadcast` or `other`, so 0 or 1. An item that lists too
// few inputs is fatal.
const model::MemoryBuffer& ItemInput(const TileInputRegion& item,
                                     int32_t index) {
  KORVEX_CHECK(index < static_cast<int32_t>(item.buffers.size()));
  return item.buffers[index];
}

// What the copies' callbacks return for a tile with nothing to move for the current work item.
model::MemoryBuffer EmptyBuffer() {
  return model::MemoryBuffer(0, 0, model::TensorLayout());
}

// The tile's narrow scratch for work item `item`, shaped as the broadcast
// input `shape`: its thread, batch and z; x one position of it.
model::MemoryBuffer ScratchView(const TileInfo& tile, int32_t item,
                                const model::MemoryBuffer& shape,
                                std::optional<bool> last_x) {
  // The view is a copy, so the ranges set below leave the tile's own scratch buffer as it was.
  model::MemoryBuffer view =
      NarrowBuffer(tile, NarrowMemoryBufferKind::kVectorBroadcastScratch);
  view.SetRange(kThread, {item, item});
  view.SetRange(kBatch, shape.slice().box.batch);
  // False picks the shape's first x and true its last: for x {0, 1} the views sit at {0, 0} and
  // {1, 1}, one per half. Without a value the scratch keeps its whole x range.
  if (last_x.has_value()) {
    const model::Interval& x = shape.slice().box.x;
    const int32_t at = *last_x ? x.last : x.first;
    view.SetRange(kX, {at, at});
  }
  view.SetRange(kZ, shape.slice().box.z);
  return view;
}

// The narrow-to-narrow form: each tile's other input copied by DMA through
// the scratch's two x positions as the halves of a double buffer. The
// operations count the filled halves on flag 20; each pass of the copy
// waits (flag 0, one behind) for the operation to have written the output
// of the pass two before it, the last to read that half.
absl::Status EmitNarrowToNarrowBroadcast(ModelCodeGenerator& context,
                                         const std::string& name,
                                         const LayerTileInfo& tiles,
                                         int32_t other) {
  NarrowToNarrowCodeGeneratorInterface* narrow_to_narrow =
      context.narrow_to_narrow_code_generator();
  KORVEX_CHECK(narrow_to_narrow != nullptr);
  const auto tile_of = [&tiles](const TileCoord& position) -> const TileInfo& {
    return tiles.rows.at(position.first).at(position.second);
  };
  const tiles::SyncFlagRef released{.flag = kOperationCounter,
                                    .bank = 0,
                                    .delta = -1,
                                    .count = 1,
                                    .loop_attribute = kHalvesAttribute};
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta filled,
      narrow_to_narrow->CopyToDoubleBuffer(
          name + "::NarrowToNarrowBroadcast",
          [&](const TileCoord& position) {
            const TileInfo& tile = tile_of(position);
            KORVEX_CHECK(other <
                         static_cast<int32_t>(tile.input_buffers.size()));
            return tile.input_buffers[other];
          },
          [&](const TileCoord& position) {
            return NarrowBuffer(
                tile_of(position),
                NarrowMemoryBufferKind::kVectorBroadcastScratch);
          },
          /*producer_attribute=*/0, {}, {&released, 1},
          context.current_program()));
  // Reached only if the copy was emitted; on failure the macro above returns and the counters stay
  // untouched.
  context.sync_flags().Apply(filled);
  return absl::OkStatus();
}

}  // namespace

// Starts from the smaller of the two row counts, at least 1, and halves it until it divides
// `rows`. With 8, 16 and 12 rows, 8 leaves a remainder of 4, so the result is 4. This is not a
// greatest common divisor: 6, 6 and 4 go 6, 3, 1. Zero rows divide evenly at once and keep the
// starting value.
int32_t ScratchCopyRows(int32_t first_x_rows, int32_t last_x_rows,
                        int64_t rows) {
  int32_t g = std::max(std::min(first_x_rows, last_x_rows), 1);
  while (g > 1 && rows % g != 0) g /= 2;
  return g;
}

// The direct copy needs both the chip variant and a single thread per tile, since it moves the
// tile's whole input buffer and does not split it by work item.
bool ReshapesThroughWideMemory(const ModelCodeGenerator& context) {
  const TileArrayConfig& tile = context.config().tile_config();
  return !(tile.narrow_to_narrow_variant() && tile.threads_per_tile() == 1);
}

absl::Status EmitNonBroadcastInputReshaping(ModelCodeGenerator& context,
                                            const std::string& name,
                                            const LayerTileInfo& tiles,
                                            int32_t broadcast,
                                            int32_t work_items) {
  KORVEX_CHECK(broadcast == 0 || broadcast == 1);
  const int32_t other = 1 - broadcast;
  // The direct path returns here, before `work_items` and the scratch dimensions are looked at.
  if (!ReshapesThroughWideMemory(context)) {
    return EmitNarrowToNarrowBroadcast(context, name, tiles, other);
  }
  const TileArrayConfig& config = context.config().tile_config();
  const int32_t lanes = context.lane_count();
  const int32_t width = config.narrow_transfer_bytes();
  // The division below must be exact, as the quotient becomes part of the split factor that sizes
  // each half's copy.
  KORVEX_CHECK(lanes > 0 && width % lanes == 0);
  const emit::SplitFactor pair{width / lanes, config.narrow_wide_parallelism()};
  KORVEX_CHECK(!tiles.rows.empty() && !tiles.rows[0].empty());
  const model::MemoryBuffer& first_scratch = NarrowBuffer(
      tiles.rows[0][0], NarrowMemoryBufferKind::kVectorBroadcastScratch);
  // The x extent must be 2 because each position is one half. The y extent must be 1 because
  // ScratchView never narrows y, so a larger one would make a view cover several positions.
  if (Extent(first_scratch, kX) != 2 || Extent(first_scratch, kY) != 1) {
    return absl::InvalidArgumentError(
        "Unexpected dimension for scratch buffer");
  }
  NarrowWideCodeGenerator* narrow_wide = context.narrow_wide_code_generator();
  KORVEX_CHECK(narrow_wide != nullptr);
  tiles::SyncFlags& flags = context.sync_flags();
  const auto tile_of = [&tiles](const TileCoord& position) -> const TileInfo& {
    return tiles.rows.at(position.first).at(position.second);
  };
  // Both copies use this same callback, so the second reads exactly the buffer the first fills.
  const auto wide_scratch = [&](const TileCoord& position) {
    return WideBuffer(tile_of(position),
                      WideMemoryBufferKind::kVectorBroadcastScratch);
  };
  // The work item number doubles as the scratch's thread index and as the bank of the flags.
  KORVEX_CHECK(work_items <= config.threads_per_tile());
  for (int32_t i = 0; i < work_items; ++i) {
    // Into wide memory: each half once the copy out has read it.
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta into_wide,
        narrow_wide->NarrowToWideDoubleBuffer(
            name + "::ReshapingNonBroadcastInput",
            [&](const TileCoord& position) {
              const TileInputRegion* item = WorkItem(tile_of(position), i);
              return item == nullptr ? EmptyBuffer() : ItemInput(*item, other);
            },
            std::nullopt, wide_scratch, {},
            [&](const TileCoord& position, int32_t bank) {
              const TileInfo& tile = tile_of(position);
              const TileInputRegion* item = WorkItem(tile, bank);
              KORVEX_CHECK(item != nullptr);
              const model::MemoryBuffer& shape = ItemInput(*item, broadcast);
              const int32_t first =
                  pair.Select(ScratchView(tile, bank, shape, false));
              const int32_t last =
                  pair.Select(ScratchView(tile, bank, shape, true));
              const model::MemoryBuffer& source = ItemInput(*item, other);
              KORVEX_CHECK(source.row_width > 0);
              // Rows the source takes up, with z rounded up to whole rows at each position. For 20
              // elements of 2 bytes in rows of 16 bytes, (40 + 15) / 16 gives 3 rows; with x 2,
              // batch 4 and the other extents 1 that makes 24.
              const int64_t rows = Extent(source, kX) * Extent(source, kY) *
                                   Extent(source, kBatch) *
                                   Extent(source, kThread) *
                                   ((Extent(source, kZ) * source.element_bytes +
                                     source.row_width - 1) /
                                    source.row_width);
              const int32_t g = ScratchCopyRows(first, last, rows);
              KORVEX_CHECK(config.cells_per_tile() % g == 0);
              // The wait below runs k counts behind the copy out and advances by k. With 16 cells
              // per tile and g = 4, k is 4; the check above keeps the division exact.
              const int32_t k = config.cells_per_tile() / g;
              std::vector<tiles::SyncFlagAccess> waits = {
                  TileFlagWait(flags, kOutOfWideCounter, position.first,
                               position.second, bank, -k, kHalvesAttribute, k)};
              // The threads share the wide scratch: the thread before has
              // read all of it first.
              if (bank > 0) {
                // The offset of 0 relies on the previous thread's counts having been applied at
                // the end of its loop pass. Otherwise this would wait for a total that leaves out
                // that thread's reads.
                waits.push_back(TileFlagWait(flags, kOutOfWideCounter,
                                             position.first, position.second,
                                             bank - 1, 0, kHalvesAttribute, 0));
              }
              return waits;
            },
            i, context.current_program()));
    // Out of wide memory into the scratch's two x positions.
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta out_of_wide,
        narrow_wide->WideDoubleBufferToNarrowPair(
            name + "::ReshapingNonBroadcastInputWideToNarrow",
            [&](const TileCoord& position) -> int32_t {
              const TileInputRegion* item = WorkItem(tile_of(position), i);
              if (item == nullptr) return 0;
              const model::MemoryBuffer& source = ItemInput(*item, other);
              // Unlike the row count above, this is the plain byte size without rounding to rows:
              // the same 20 by 2 by 4 elements of 2 bytes give 320. A tile without this work item
              // reports 0.
              const int64_t elements = Extent(source, kZ) * Extent(source, kX) *
                                       Extent(source, kY) *
                                       Extent(source, kBatch);
              return static_cast<int32_t>(source.element_bytes *
                                          Extent(source, kThread) * elements);
            },
            wide_scratch,
            [&](const TileCoord& position) {
              const TileInputRegion* item = WorkItem(tile_of(position), i);
              // The scratch views take their shape from the broadcast input, so an item where that
              // input holds no data gets an empty destination.
              if (item == nullptr || !HoldsData(ItemInput(*item, broadcast))) {
                return EmptyBuffer();
              }
              return ScratchView(tile_of(position), i,
                                 ItemInput(*item, broadcast), false);
            },
            [&](const TileCoord& position) {
              const TileInputRegion* item = WorkItem(tile_of(position), i);
              if (item == nullptr || !HoldsData(ItemInput(*item, broadcast))) {
                return EmptyBuffer();
              }
              return ScratchView(tile_of(position), i,
                                 ItemInput(*item, broadcast), true);
            },
            [&](const TileCoord& position, int32_t bank) {
              // Each pass waits for one more half than the totals held before this thread's
              // copies, so it reads a half only after it has been filled.
              return std::vector<tiles::SyncFlagAccess>{
                  TileFlagWait(flags, kIntoWideCounter, position.first,
                               position.second, bank, 1, kHalvesAttribute)};
            },
            [&](const TileCoord& position, int32_t bank) {
              // One behind, as in the direct copy: a half may be refilled only after the operation
              // that last read it has written its output.
              return std::vector<tiles::SyncFlagAccess>{
                  TileFlagWait(flags, kOperationCounter, position.first,
                               position.second, bank, -1, kHalvesAttribute)};
            },
            i, context.current_program()));
    // The next thread's copy waits for this one's reads.
    flags.Apply(into_wide);
    // Both deltas are applied only after both copies are built, because the copy out's offsets
    // count from the totals without this thread's own fills.
    flags.Apply(out_of_wide);
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
