/*
 * Works out the numbers behind a fully connected layer's synchronization and row layout, and emits
 * nothing itself. The waits are built in TileCounterWait, which reads the counter values held in
 * SyncFlags and fixes the awaited value at once. AdvanceOperationCounters moves those same
 * counters past an operation, so whether a wait is built before or after it changes the value
 * awaited. The SyncFlagRef builders read no counter and carry only a relative distance.
 */
#include "codegen/layers/fully_connected/fully_connected_tile_plan.h"

#include <cstdlib>
#include <optional>

#include "codegen/layers/parameters/work_item_parameters.h"
#include "loops/nests/loop_nest.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

// The loop of a parameter load's double buffer, where its waits attach;
// merged waits attach to a loop of their own.
constexpr int32_t kParameterLoopAttribute = tiles::kPosition2Kind;
constexpr int32_t kMergedWaitAttribute = tiles::kPosition7Kind;
// Both counters are kept per tile and work item.
constexpr int32_t kProgressCounter = 0;
constexpr int32_t kOperationDoneCounter = 1;

// Going through unsigned makes negative values wrap: -1 becomes tile_mask(), the value just below
// 0 in the counter's cycle.
int32_t Masked(const tiles::SyncFlags& flags, int64_t value) {
  return static_cast<int32_t>(static_cast<uint64_t>(value) & flags.tile_mask());
}

}  // namespace

tiles::SyncFlagAccess TileCounterWait(const tiles::SyncFlags& flags,
                                      int32_t counter,
                                      const emit::TileCoord& tile,
                                      std::optional<int32_t> index,
                                      int64_t delta, int32_t attribute) {
  // A wait reaches only so far from the counter's current value.
  KORVEX_CHECK(flags.tile_half_mask() >= std::abs(delta));
  tiles::SyncFlagAccess wait;
  wait.counter = counter;
  wait.bank = index;
  wait.kind = 1;
  // Without an index the value is read from bank 0, while the wait's own bank stays unset. A
  // counter at 5 with delta 3 gives 8, wrapped at the mask.
  wait.first_value =
      Masked(flags, int64_t{flags.tile_counters().At(
                        counter, tile.first, tile.second, index.value_or(0))} +
                        delta);
  wait.second_value = 1;
  wait.loop_attribute = attribute;
  return wait;
}

int32_t FullyConnectedParameterCounter(bool cached, bool in_plan) {
  // Cached wins over the plan: when both are true the result is still 13.
  if (cached) return kCachedParameterCounter;
  return in_plan ? kDeliveredParameterCounter : kStreamedParameterCounter;
}

std::vector<int32_t> ComputedWorkItems(const TileInfo& tile) {
  std::vector<int32_t> items;
  if (!tile.input_regions.has_value()) return items;
  for (size_t i = 0; i < tile.input_regions->size(); ++i) {
    if (HoldsData((*tile.input_regions)[i].buffer)) {
      // The list position is stored, not a running count, so items that are full, empty, full give
      // {0, 2}.
      items.push_back(static_cast<int32_t>(i));
    }
  }
  return items;
}

bool ComputesSeveralWorkItems(const LayerTileInfo& tiles) {
  for (const auto& row : tiles.rows) {
    for (const TileInfo& tile : row) {
      // The count is per tile: many tiles with one item each still give false.
      if (ComputedWorkItems(tile).size() > 1) return true;
    }
  }
  return false;
}

tiles::SyncFlagAccess ParameterArrivalWait(const tiles::SyncFlags& flags,
                                           int32_t counter,
                                           const emit::TileCoord& tile,
                                           int32_t index, int32_t pending) {
  // With the counter at 5 and 2 arrivals pending, the wait is for 8. Widening before the addition
  // keeps it from overflowing ahead of the reach check.
  return TileCounterWait(flags, counter, tile, index, int64_t{pending} + 1,
                         kParameterLoopAttribute);
}

tiles::SyncFlagAccess MergedParameterWait(const tiles::SyncFlags& flags,
                                          const emit::TileCoord& tile,
                                          int32_t loads) {
  // With the counter at 5, 3 loads give 3 and a single load gives 5.
  return TileCounterWait(flags, kStreamedParameterCounter, tile, std::nullopt,
                         -(int64_t{loads} - 1), kMergedWaitAttribute);
}

void MarkSyncPointAt(tiles::LoopNest& nest, int32_t position_kind) {
  // Clearing first keeps a mark set earlier from staying beside the new one.
  nest.ClearAttribute(tiles::kSyncProduceKind);
  const std::optional<int> loop = nest.FindAttributeLoop(position_kind);
  nest.MarkPosition(loop.value_or(nest.size()), tiles::kSyncProduceKind);
}

model::MemoryBuffer SharedInputBuffer(const Layer& layer,
                                      const LayerTileInfo& tiles) {
  const TileInfo& first = tiles.rows.at(0).at(0);
  const auto merged =
      first.narrow_buffers.find(NarrowMemoryBufferKind::kMergedInputBuffer);
  // The lambda returns by value, so the new slice below changes a copy and leaves the tile's
  // buffer as it was.
  model::MemoryBuffer input = [&] {
    if (merged != first.narrow_buffers.end()) return merged->second;
    KORVEX_CHECK(!first.input_buffers.empty());
    return first.input_buffers.front();
  }();
  // The slice is cut from the whole allocated box, replacing whatever slice the buffer carried.
  input.SetSlice(model::ClampBoxToLayer(
      layer.layer_proto(), layer.InputShape(0), input.allocated()));
  return input;
}

std::optional<model::TensorMemoryBuffer> SharedScaleBiasBuffer(
    const LayerTileInfo& tiles) {
  const TileInfo& first = tiles.rows.at(0).at(0);
  const auto found =
      first.wide_buffers.find(WideMemoryBufferKind::kScaleBiasZeroPoint);
  // An entry with an empty list counts as no buffer, which also keeps front() off an empty list.
  if (found == first.wide_buffers.end() || found->second.empty()) {
    return std::nullopt;
  }
  return found->second.front();
}

void AdvanceOperationCounters(tiles::SyncFlags& flags, const TileInfo& tile,
                              int32_t item, int32_t loads, int32_t trips) {
  auto& counters = flags.mutable_tile_counters();
  const Parallelism& parallelism = flags.parallelism();
  for (int32_t gy = 0; gy < parallelism.groups_y(); ++gy) {
    for (int32_t gx = 0; gx < parallelism.groups_x(); ++gx) {
      // The tile's coordinates are offsets within a group: with 2 rows per group, tile row 1 in
      // group row 1 is row 3 of the chip. A copy left out here would give later waits on that tile
      // a stale starting value.
      const int32_t row = gy * parallelism.group_tile_rows() + tile.y;
      const int32_t column = gx * parallelism.group_tile_columns() + tile.x;
      int32_t& progress = counters.At(kProgressCounter, row, column, item);
      progress = Masked(flags, int64_t{progress} + loads);
      int32_t& done = counters.At(kOperationDoneCounter, row, column, item);
      done = Masked(flags, int64_t{done} + trips);
    }
  }
}

tiles::SyncFlagAccess ParameterReadWait(const tiles::SyncFlags& flags,
                                        const emit::TileCoord& tile,
                                        int32_t index, int32_t delta) {
  // With the done counter at 3, a delta of -1 waits for 2.
  return TileCounterWait(flags, kOperationDoneCounter, tile, index, delta,
                         kParameterLoopAttribute);
}

tiles::SyncFlagRef ParameterReadReference(int32_t index, int32_t delta) {
  return tiles::SyncFlagRef{kOperationDoneCounter, index, delta, 1,
                            kParameterLoopAttribute};
}

tiles::SyncFlagRef OperationFinishedReference(int32_t index) {
  // A count of 0 keeps the wait where it is on every pass.
  return tiles::SyncFlagRef{kProgressCounter, index, 0, 0,
                            kParameterLoopAttribute};
}

InPlaceRegionLayout LayOutInPlaceRegion(int32_t first_row, int32_t region_rows,
                                        int32_t operands, int32_t input_z,
                                        int32_t element_bytes,
                                        int32_t row_bytes, int32_t output_z,
                                        int32_t block) {
  KORVEX_CHECK(row_bytes > 0 && block > 0);
  InPlaceRegionLayout layout;
  // Rounds up to whole rows: 24 one-byte elements in 16-byte rows take (24 + 15) / 16 = 2.
  layout.rows_per_z = static_cast<int32_t>(
      (int64_t{input_z} * element_bytes + row_bytes - 1) / row_bytes);
  const int32_t per_block = operands + layout.rows_per_z;
  // The sign test comes first because the remainder divides by per_block. One operand row and 2
  // parameter rows make 3 per block, so 9 rows pass and 10 are fatal.
  KORVEX_CHECK(per_block > 0 && region_rows % per_block == 0);
  layout.blocks = region_rows / per_block;
  // The last block may be partly filled: 40 channels in blocks of 16 need 3 blocks, matching 9 /
  // 3.
  KORVEX_CHECK(layout.blocks == (output_z + block - 1) / block);
  layout.operand_rows = layout.blocks * operands;
  // The operand rows of all blocks precede the matrix: from row 100, 3 blocks of one operand row
  // put it at 103.
  layout.matrix_first_row = first_row + layout.operand_rows;
  return layout;
}

}  // namespace korvex::codegen
