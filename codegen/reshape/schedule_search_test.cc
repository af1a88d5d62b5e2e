#include "codegen/reshape/schedule_search.h"

#include <string>
#include <vector>

#include "codegen/reshape/schedule_replay.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

MovementChunk Chunk(int32_t first, int32_t last) {
  return MovementChunk({{first, last}});
}

// `count` chunks of four elements from element `first` on.
std::vector<MovementChunk> Chunks(int32_t count, int32_t first = 0) {
  // Intervals include both ends, so Chunks(2, 12) yields 12 to 15 and 16 to 19. Tests pass
  // different starts to keep the chunks of different pairs distinct.
  std::vector<MovementChunk> chunks;
  for (int32_t i = 0; i < count; ++i) {
    chunks.push_back(Chunk(first + 4 * i, first + 4 * i + 3));
  }
  return chunks;
}

ScheduleSearchOptions Options() {
  ScheduleSearchOptions options;
  // Room for sixteen chunks of four elements on a tile. The other options keep their defaults: a
  // first horizon of 3 x 2 = 6, batches of 4 and pruning after every routed batch.
  options.storage_capacity = 64;
  return options;
}

// A solver that records the horizons it is asked for and routes nothing
// (answers 1) until `succeed_at` calls.
struct FakeSolver {
  int32_t operator()(const ScheduleSearchContext& context,
                     const TileMovementMap& batch) {
    horizons.push_back(context.horizon);
    // The schedule must already have been resized when the solver is called, or a move placed near
    // the end of the horizon would have no timestep.
    EXPECT_EQ(context.schedule->horizon(), context.horizon);
    batches.push_back(batch);
    // The current call is already in `horizons`: with succeed_at = 3, calls 1 and 2 answer 1, and
    // the third and later ones answer 0.
    return static_cast<int32_t>(horizons.size()) < succeed_at ? 1 : 0;
  }

  int32_t succeed_at = 1;
  std::vector<int32_t> horizons;
  std::vector<TileMovementMap> batches;
};

// std::ref here and below makes the search call this very object, so that its recordings can be
// read afterwards.
TEST(ScheduleSearchTest, AnEmptyProblemNeedsNoSolver) {
  FakeSolver solver;
  const absl::StatusOr<MovementSchedule> schedule =
      SearchReshapeSchedule(std::ref(solver), Options(), {});
  ASSERT_TRUE(schedule.ok());
  EXPECT_EQ(schedule->horizon(), 6);
  EXPECT_TRUE(solver.horizons.empty());
}

TEST(ScheduleSearchTest, AdjacentPairsCrossTheirLinkOneChunkPerTimestep) {
  TileMovementMap movements;
  movements[{5, 6}] = Chunks(3);
  movements[{9, 5}] = Chunks(2, 12);
  FakeSolver solver;
  const absl::StatusOr<MovementSchedule> schedule =
      SearchReshapeSchedule(std::ref(solver), Options(), movements);
  ASSERT_TRUE(schedule.ok());
  EXPECT_TRUE(solver.horizons.empty());
  EXPECT_EQ(schedule->horizon(), 6);
  // Link slot 1 leads from tile 5 to tile 6, and chunks 0 to 2 cross it in order.
  for (int32_t k = 0; k < 3; ++k) EXPECT_EQ(schedule->Slot(5, 1, k), k);
  // Link slot 2 leads from tile 9 to tile 5. That pair holds chunks 3 and 4, and the second of
  // them crosses at timestep 1.
  EXPECT_EQ(schedule->Slot(9, 2, 1), 4);
  EXPECT_TRUE(ValidateMovementSchedule(movements, *schedule, 64));

  // Eight chunks on one link reach timestep 8: the horizon grows to 10.
  TileMovementMap many;
  many[{0, 1}] = Chunks(8);
  const absl::StatusOr<MovementSchedule> long_one =
      SearchReshapeSchedule(std::ref(solver), Options(), many);
  ASSERT_TRUE(long_one.ok());
  EXPECT_EQ(long_one->horizon(), 10);
  EXPECT_TRUE(ValidateMovementSchedule(many, *long_one, 64));
}

TEST(ScheduleSearchTest, BatchesDrainTheNearestPairFromItsBack) {
  TileMovementMap movements;
  movements[{0, 10}] = Chunks(6);
  movements[{0, 15}] = Chunks(1, 100);
  FakeSolver solver;
  ASSERT_TRUE(
      SearchReshapeSchedule(std::ref(solver), Options(), movements).ok());
  // Seven chunks in batches of at most four make two batches, of 4 and of 3.
  ASSERT_EQ(solver.batches.size(), 2u);
  const std::vector<MovementChunk> chunks = Chunks(6);
  EXPECT_EQ(
      solver.batches[0].at({0, 10}),
      (std::vector<MovementChunk>{chunks[5], chunks[4], chunks[3], chunks[2]}));
  EXPECT_EQ(solver.batches[1].at({0, 10}),
            (std::vector<MovementChunk>{chunks[1], chunks[0]}));
  // The farther pair fills the second batch.
  EXPECT_EQ(solver.batches[1].at({0, 15}), Chunks(1, 100));
}

TEST(ScheduleSearchTest, AGrownHorizonStaysForTheNextBatch) {
  TileMovementMap movements;
  movements[{0, 10}] = Chunks(5);
  FakeSolver solver;
  solver.succeed_at = 3;
  const absl::StatusOr<MovementSchedule> schedule =
      SearchReshapeSchedule(std::ref(solver), Options(), movements);
  ASSERT_TRUE(schedule.ok());
  // The first batch fails at 6 and 8 and is routed at 10. The fifth chunk, alone in the second
  // batch, starts at 10 rather than at 6.
  EXPECT_EQ(solver.horizons, (std::vector<int32_t>{6, 8, 10, 10}));
  EXPECT_EQ(schedule->horizon(), 10);
}

TEST(ScheduleSearchTest, EachRoutedBatchLosesItsDetours) {
  // The solver routes 5 -> 7 by way of a return to 5: 5 -> 6, 6 -> 5,
  // 5 -> 6, 6 -> 7. The chunk waits on 6 instead.
  TileMovementMap movements;
  movements[{5, 7}] = Chunks(1);
  const auto detour = [](const ScheduleSearchContext& context,
                         const TileMovementMap& batch) {
    const MovementChunk& chunk = batch.at({5, 7}).front();
    // The positions become 5, 6, 5, 6, 7, 7. Tile 6 is first reached at timestep 1 and again at 3,
    // so the moves at timesteps 1 and 2 are cut and those at 0 and 3 remain.
    context.schedule->Place(5, 6, 0, chunk);
    context.schedule->Place(6, 5, 1, chunk);
    context.schedule->Place(5, 6, 2, chunk);
    context.schedule->Place(6, 7, 3, chunk);
    return 0;
  };
  const absl::StatusOr<MovementSchedule> schedule =
      SearchReshapeSchedule(detour, Options(), movements);
  ASSERT_TRUE(schedule.ok());
  EXPECT_EQ(schedule->occupied(), 2);
  EXPECT_EQ(schedule->Slot(5, 1, 0), 0);
  EXPECT_EQ(schedule->Slot(6, 1, 3), 0);
  EXPECT_TRUE(ValidateMovementSchedule(movements, *schedule, 64));

  // Cut before the next batch is solved: that batch finds the links free.
  movements[{0, 15}] = Chunks(1, 100);
  ScheduleSearchOptions one_at_a_time = Options();
  // One chunk per batch puts 5 -> 7, the nearer pair, in the first solver call and 0 -> 15 in the
  // second.
  one_at_a_time.batch_size = 1;
  std::vector<int32_t> seen_on_the_detour;
  const auto detour_then_look = [&](const ScheduleSearchContext& context,
                                    const TileMovementMap& batch) {
    if (batch.count({5, 7}) > 0) return detour(context, batch);
    // Link slot 0 leads from tile 6 back to tile 5, which the detour used at timestep 1. A value
    // of -1 means the link is free again.
    seen_on_the_detour.push_back(context.schedule->Slot(6, 0, 1));
    return 0;
  };
  ASSERT_TRUE(
      SearchReshapeSchedule(detour_then_look, one_at_a_time, movements).ok());
  EXPECT_EQ(seen_on_the_detour, std::vector<int32_t>{-1});
}

TEST(ScheduleSearchTest, GivesUpAfterTenTries) {
  TileMovementMap movements;
  movements[{0, 15}] = Chunks(1);
  FakeSolver solver;
  // More calls than max_tries allows, so the solver does not succeed within the limit.
  solver.succeed_at = 1000;
  const absl::StatusOr<MovementSchedule> schedule =
      SearchReshapeSchedule(std::ref(solver), Options(), movements);
  ASSERT_FALSE(schedule.ok());
  EXPECT_EQ(schedule.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(schedule.status().message(), "Too many tries, giving up");
  // Ten tries with factors 3 to 12 and a step of 2.
  EXPECT_EQ(solver.horizons,
            (std::vector<int32_t>{6, 8, 10, 12, 14, 16, 18, 20, 22, 24}));
}

TEST(ScheduleSearchTest, MergingFillsChunksUpToTheCapacity) {
  TileMovementMap movements;
  movements[{0, 5}] = Chunks(3);
  movements[{2, 2}] = Chunks(3);
  // A chunk larger than the capacity stands alone between smaller ones.
  movements[{3, 7}] = {Chunk(0, 3), Chunk(8, 23), Chunk(40, 43)};
  // Capacity 8 holds two chunks of four. In {3, 7} the 16 elements in the middle do not fit beside
  // the first 4, which closes that run; the last 4 then start a new one. Pair {2, 2} keeps its
  // three chunks because source and destination are the same tile.
  MergeMovementChunks(8, movements);
  const std::vector<MovementChunk>& merged = movements.at({0, 5});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].size, 8);
  EXPECT_EQ(merged[0].intervals,
            (std::vector<model::Interval>{{0, 3}, {4, 7}}));
  EXPECT_EQ(merged[1], Chunk(8, 11));
  EXPECT_EQ(movements.at({2, 2}).size(), 3u);
  EXPECT_EQ(
      movements.at({3, 7}),
      (std::vector<MovementChunk>{Chunk(0, 3), Chunk(8, 23), Chunk(40, 43)}));
}

TEST(ScheduleSearchTest, BatchBuildersDropEmptyPairs) {
  TileMovementMap remaining;
  remaining[{0, 1}] = {};
  remaining[{0, 2}] = Chunks(1);
  remaining[{0, 15}] = Chunks(1, 4);
  // Four chunks are asked for and two exist, so the loop runs until no pair is left and drops the
  // empty one on its way.
  const TileMovementMap batch = TakeNearestBatch(remaining, 4);
  EXPECT_EQ(batch.size(), 2u);
  EXPECT_TRUE(remaining.empty());
  TileMovementMap random;
  random[{0, 1}] = {};
  random[{3, 2}] = Chunks(2);
  // The outcome does not depend on the draws: with only two chunks to take, drawing goes on until
  // both pairs are gone, in whichever order they come up.
  const TileMovementMap drawn = TakeRandomBatch(random, 4);
  EXPECT_EQ(drawn.at({3, 2}).size(), 2u);
  EXPECT_TRUE(random.empty());
}

TEST(ScheduleSearchTest, SortingKeepsTheOrderOfEqualDistances) {
  TileMovementMap movements;
  movements[{0, 1}] = Chunks(1);
  movements[{0, 4}] = Chunks(1);
  movements[{0, 15}] = Chunks(1);
  movements[{5, 6}] = Chunks(1);
  std::vector<TileMovementMap::iterator> entries;
  for (auto it = movements.begin(); it != movements.end(); ++it) {
    entries.push_back(it);
  }
  SortPairsByDistance(entries);
  std::vector<TilePair> order;
  for (const auto& entry : entries) order.push_back(entry->first);
  // The map iterates {0, 1}, {0, 4}, {0, 15}, {5, 6}. Only {0, 15} moves to the front; the three
  // adjacent pairs stay in map order.
  EXPECT_EQ(order, (std::vector<TilePair>{{0, 15}, {0, 1}, {0, 4}, {5, 6}}));
}

TEST(ScheduleSearchTest, TheBatchModelRoutesAWholeProblem) {
  TileMovementMap movements;
  movements[{0, 15}] = Chunks(2);
  movements[{12, 3}] = Chunks(2, 8);
  movements[{5, 6}] = Chunks(1, 16);
  movements[{10, 8}] = Chunks(3, 20);
  // The direct phase takes 5 -> 6, and the other seven chunks reach the solver in two batches. The
  // test replays the result instead of comparing routes, so any valid routing passes.
  const absl::StatusOr<MovementSchedule> schedule =
      SearchReshapeSchedule(SolveReshapeBatch, Options(), movements);
  ASSERT_TRUE(schedule.ok()) << schedule.status();
  EXPECT_TRUE(ValidateMovementSchedule(movements, *schedule, 64));
}

}  // namespace
}  // namespace korvex::codegen
