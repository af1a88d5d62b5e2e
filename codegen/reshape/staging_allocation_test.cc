/*
 * Tests the staging code in three steps: collecting stays from placed hops, allocating addresses
 * under a capacity, and finding a stay by chunk and timestep. The allocation and lookup tests
 * write their intervals by hand, so they do not depend on the collection step.
 */
#include "codegen/reshape/staging_allocation.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::codegen {

// Stays outside the unnamed namespace so that the vector comparison in EXPECT_EQ finds it by
// argument-dependent lookup.
bool operator==(const StagingInterval& a, const StagingInterval& b) {
  return a.chunk == b.chunk && a.arrival == b.arrival &&
         a.departure == b.departure;
}

namespace {

using ::testing::HasSubstr;

// Both ends are included: Chunk(0, 63) takes 64 elements.
MovementChunk Chunk(int32_t first, int32_t last) {
  return MovementChunk({{first, last}});
}

TEST(StagingAllocationTest, StaysLieBetweenArrivalAndDeparture) {
  const MovementChunk c = Chunk(0, 7);
  MovementSchedule schedule(5, {c});
  schedule.Place(0, 1, 0, c);
  schedule.Place(1, 2, 2, c);
  schedule.Place(2, 3, 3, c);
  const TileStagingIntervals intervals = CollectStagingIntervals(schedule);
  // Tile 1 receives the chunk at timestep 0 and passes it on at 2. Tile 0 only sends it and tile 3
  // only receives it, so neither has a stay.
  EXPECT_EQ(intervals[1], (std::vector<StagingInterval>{{0, 0, 2}}));
  EXPECT_EQ(intervals[2], (std::vector<StagingInterval>{{0, 2, 3}}));
  EXPECT_TRUE(intervals[0].empty());
  EXPECT_TRUE(intervals[3].empty());

  // Direct hops stage nothing.
  MovementSchedule direct(3, {c});
  direct.Place(6, 7, 1, c);
  for (const auto& tile : CollectStagingIntervals(direct)) {
    EXPECT_TRUE(tile.empty());
  }
  ReshapeStagingContext context;
  ASSERT_TRUE(PlanReshapeStaging(context, direct, 64).ok());
  // Tiles without stays still get a plan, which keeps plans indexable by tile.
  ASSERT_EQ(context.plans.size(), 16u);
  EXPECT_TRUE(context.plans[7].addresses().empty());
}

TEST(StagingAllocationTest, OverlappingStaysMustFitTheCapacity) {
  const std::vector<MovementChunk> chunks = {Chunk(0, 63), Chunk(64, 95)};
  // No moves are placed, since allocation reads only chunk sizes from the schedule.
  const MovementSchedule schedule(8, chunks);
  // Both chunks rest from timestep 2 to 4, so they need 64 + 32 = 96 elements at once: 80 must
  // fail and 96 just suffices.
  const std::vector<StagingInterval> stays = {{0, 1, 4}, {1, 2, 5}};
  const absl::StatusOr<TileStagingPlan> cramped =
      AllocateTileStaging(schedule, stays, 80);
  EXPECT_EQ(cramped.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_THAT(cramped.status().message(),
              HasSubstr("Not enough memory (actual: "));
  const absl::StatusOr<TileStagingPlan> plan =
      AllocateTileStaging(schedule, stays, 96);
  ASSERT_TRUE(plan.ok()) << plan.status();
  // In interval order, disjoint inside [0, 95].
  const std::vector<StagingAddress>& at = plan->addresses();
  ASSERT_EQ(at.size(), 2u);
  EXPECT_EQ(at[0].chunk, 0);
  EXPECT_EQ(at[1].chunk, 1);
  // Accepts either chunk at the lower address, so the test does not fix the allocator's placement
  // order.
  const bool apart = at[0].address + 64 <= at[1].address ||
                     at[1].address + 32 <= at[0].address;
  EXPECT_TRUE(apart);
  EXPECT_LE(std::max(at[0].address + 64, at[1].address + 32), 96);
}

TEST(StagingAllocationTest, StaysOfOneChunkAreFoundByArrival) {
  // Chunk 0 rests twice on the tile: from 1 to 2 and from 5 to 6.
  const TileStagingPlan plan({{0, 1, 2}, {0, 5, 6}, {1, 3, 4}},
                             {{0, 10}, {0, 20}, {1, 30}});
  EXPECT_EQ(plan.Find(1, 0)->address, 10);
  // Timestep 4 lies after the first stay's departure but before the second arrival, so the first
  // address is still returned.
  EXPECT_EQ(plan.Find(4, 0)->address, 10);
  EXPECT_EQ(plan.Find(5, 0)->address, 20);
  EXPECT_EQ(plan.Find(3, 1)->address, 30);
  // Chunk 0 first arrives at 1, so timestep 0 has no stay; chunk 7 below is not in the plan at
  // all.
  EXPECT_EQ(plan.Find(0, 0).status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(plan.Find(3, 7).status().code(), absl::StatusCode::kInternal);
  // Equal arrivals keep one stay: the later interval's.
  const TileStagingPlan twice({{2, 4, 5}, {2, 4, 6}}, {{2, 0}, {2, 8}});
  EXPECT_EQ(twice.Find(4, 2)->address, 8);
  // A copy finds the same stays.
  const TileStagingPlan copy = plan;
  EXPECT_EQ(copy.Find(6, 0)->address, 20);
}

}  // namespace
}  // namespace korvex::codegen
