/*
 * Turns a schedule into per-tile buffer addresses for chunks in transit. PlanReshapeStaging
 * collects the stays of all tiles, allocates each tile separately and stores the plans in the
 * context, where Find looks addresses up. A stay's position in its tile's interval list ties the
 * steps together: it names the allocator block, selects the address entry and is what the plan's
 * index stores. InitReshapeStagingContext empties the plans, so it belongs before planning.
 */
#include "codegen/reshape/staging_allocation.h"

#include <algorithm>
#include <string>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "codegen/reshape/movement_problem.h"
#include "memory/buffer_lifetime.h"
#include "support/check.h"
#include "tiles/wide_memory/block_allocator.h"

namespace korvex::codegen {

TileStagingPlan::TileStagingPlan(const std::vector<StagingInterval>& intervals,
                                 std::vector<StagingAddress> addresses)
    : addresses_(std::move(addresses)) {
  // Reads the member because the parameter has already been moved from.
  KORVEX_CHECK(intervals.size() == addresses_.size());
  for (size_t i = 0; i < intervals.size(); ++i) {
    std::vector<std::pair<int32_t, int32_t>>& stays =
        index_[intervals[i].chunk];
    const int32_t arrival = intervals[i].arrival;
    // The first stay (latest first) that arrived at or before this one.
    auto at = std::find_if(stays.begin(), stays.end(), [&](const auto& stay) {
      return stay.first <= arrival;
    });
    // Inserting before the first stay that is not later keeps the list latest first: arrivals 1
    // and then 5 give (5, 1), (1, 0). The iterator is taken from insert because the vector may
    // reallocate.
    if (at == stays.end() || at->first < arrival) {
      at = stays.insert(at, {arrival, 0});
    }
    // Stores a position, not a pointer, so a copied plan resolves it in its own addresses_.
    at->second = static_cast<int32_t>(i);
  }
}

absl::StatusOr<StagingAddress> TileStagingPlan::Find(int32_t timestep,
                                                     int32_t chunk) const {
  const auto stays = index_.find(chunk);
  if (stays != index_.end()) {
    // With the latest arrival first, the first match is the answer. Departures are not consulted:
    // for stays 1 to 2 and 5 to 6, timestep 4 still finds the first.
    for (const auto& [arrival, address] : stays->second) {
      if (arrival <= timestep) return addresses_[address];
    }
  }
  return absl::InternalError(absl::StrCat(
      "chunk ", chunk, " rests on no tile at timestep ", timestep));
}

TileStagingIntervals CollectStagingIntervals(const MovementSchedule& schedule) {
  TileStagingIntervals intervals;
  // Per tile, the chunks resting there: chunk -> arrival.
  std::array<absl::flat_hash_map<int32_t, int32_t>, kMeshTiles> resting;
  for (int32_t t = 0; t + 1 < schedule.horizon(); ++t) {
    for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
      for (int32_t slot : kLinkVisitOrder) {
        const int32_t c = schedule.Slot(tile, slot, t);
        if (c < 0) continue;
        const auto here = resting[tile].find(c);
        // A chunk leaving the tile it started on has no entry here, so that hop records no stay.
        if (here != resting[tile].end()) {
          intervals[tile].push_back({c, here->second, t});
          // Once erased, a chunk that returns to this tile begins a separate stay with its own
          // arrival.
          resting[tile].erase(here);
        }
        resting[MovementSchedule::NeighbourOf(tile, slot)][c] = t;
      }
    }
  }
  return intervals;
}

absl::StatusOr<TileStagingPlan> AllocateTileStaging(
    const MovementSchedule& schedule,
    const std::vector<StagingInterval>& intervals, int32_t storage_capacity) {
  tiles::BlockAllocator allocator(storage_capacity);
  for (size_t i = 0; i < intervals.size(); ++i) {
    memory::BufferLifetime block;
    // The id is the interval's index as text, which lets the results be matched back whatever
    // order the map yields them in.
    block.id = absl::StrCat(i);
    block.first_step = intervals[i].arrival;
    block.last_step = intervals[i].departure;
    block.rows = schedule.ChunkAt(intervals[i].chunk).size;
    block.alignment = 1;
    allocator.AddBlock(block);
  }
  memory::AllocationMap placed;
  const absl::StatusOr<int32_t> used = allocator.Allocate(&placed);
  if (!used.ok()) return used.status();
  std::vector<StagingAddress> addresses(intervals.size());
  for (const auto& [name, address] : placed) {
    size_t i = 0;
    KORVEX_CHECK(absl::SimpleAtoi(name, &i) && i < intervals.size());
    addresses[i] = {intervals[i].chunk, address};
  }
  return TileStagingPlan(intervals, std::move(addresses));
}

void InitReshapeStagingContext(ReshapeStagingContext& context,
                               const Layer& layer, int32_t columns) {
  context.columns = columns;
  context.dense_input = DenseReshapeRegion(layer.InputShape(0));
  context.dense_output = DenseReshapeRegion(layer.output_region());
  // Plans and schedule left from an earlier reshape would not match the new regions.
  context.plans.clear();
  context.schedule = nullptr;
}

absl::Status PlanReshapeStaging(ReshapeStagingContext& context,
                                const MovementSchedule& schedule,
                                int32_t storage_capacity) {
  const TileStagingIntervals intervals = CollectStagingIntervals(schedule);
  // Built aside so that a tile that fails leaves the context as it was.
  std::vector<TileStagingPlan> plans;
  for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
    absl::StatusOr<TileStagingPlan> plan =
        AllocateTileStaging(schedule, intervals[tile], storage_capacity);
    if (!plan.ok()) return plan.status();
    plans.push_back(*std::move(plan));
  }
  context.plans = std::move(plans);
  // Only the pointer is kept, so the schedule must outlive its use through the context.
  context.schedule = &schedule;
  return absl::OkStatus();
}

}  // namespace korvex::codegen
