#include "codegen/reshape/batch_model.h"

#include <vector>

#include "codegen/reshape/schedule_replay.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

MovementChunk Chunk(int32_t first, int32_t last) {
  return MovementChunk({{first, last}});
}

// A search's state over the chunks of `movements`.
struct Search {
  Search(const TileMovementMap& problem, int32_t horizon, int64_t capacity)
      : movements(problem),
        all_chunks(FlattenMovements(problem)),
        schedule(horizon, ChunksOf(all_chunks)) {
    context.horizon = horizon;
    context.storage_capacity = capacity;
    context.schedule = &schedule;
    context.held = &held;
    context.all_chunks = &all_chunks;
  }

  static std::vector<MovementChunk> ChunksOf(
      const std::vector<FlatMovement>& flat) {
    std::vector<MovementChunk> chunks;
    for (const FlatMovement& movement : flat) chunks.push_back(movement.chunk);
    return chunks;
  }

  TileMovementMap movements;
  std::vector<FlatMovement> all_chunks;
  MovementSchedule schedule;
  HeldHopSet held;
  ScheduleSearchContext context;
};

TEST(BatchModelTest, TheHorizonBoundsTheRoute) {
  // Tile 0 to tile 15 takes six moves: they cannot arrive by timestep 5.
  TileMovementMap corner;
  corner[{0, 15}] = {Chunk(0, 15)};
  Search short_search(corner, 6, 64);
  EXPECT_EQ(SolveReshapeBatch(short_search.context, corner), 1);
  EXPECT_EQ(short_search.schedule.occupied(), 0);
  EXPECT_TRUE(short_search.held.empty());

  Search search(corner, 8, 64);
  ASSERT_EQ(SolveReshapeBatch(search.context, corner), 0);
  EXPECT_EQ(search.schedule.occupied(), 6);
  // One wait over the eight timesteps, held for the batches after.
  EXPECT_EQ(search.held.size(), 1u);
  EXPECT_TRUE(ValidateMovementSchedule(search.movements, search.schedule, 64));
}

TEST(BatchModelTest, OneChunkPerLinkAndStorageWithinCapacity) {
  // Two chunks from tile 0 to tile 2 must both cross tile 1, one link at a
  // time; tile 1 can hold only one of them at once.
  TileMovementMap pair;
  pair[{0, 2}] = {Chunk(0, 7), Chunk(8, 15)};
  Search search(pair, 6, 8);
  ASSERT_EQ(SolveReshapeBatch(search.context, pair), 0);
  // Four moves on four distinct links or timesteps: none overwrote another.
  int32_t used = 0;
  for (int32_t t = 0; t < 6; ++t) {
    for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
      for (int32_t slot = 0; slot < kLinkSlots; ++slot) {
        used += search.schedule.Slot(tile, slot, t) >= 0 ? 1 : 0;
      }
    }
  }
  EXPECT_EQ(search.schedule.occupied(), 4);
  EXPECT_EQ(used, 4);
  // Validation counts the endpoints too: both start on tile 0.
  EXPECT_TRUE(ValidateMovementSchedule(search.movements, search.schedule, 16));

  // Less room on tile 1 than one chunk: no routing at all.
  Search cramped(pair, 8, 4);
  EXPECT_EQ(SolveReshapeBatch(cramped.context, pair), 1);
}

TEST(BatchModelTest, EarlierLinksAreClosedToTheBatch) {
  // An earlier chunk holds the link 1 -> 2 at the first `busy` timesteps;
  // a chunk from 1 to 2 has no way around it inside its bounding box.
  const MovementChunk early = Chunk(0, 3);
  const MovementChunk late = Chunk(4, 7);
  TileMovementMap problem;
  problem[{1, 2}] = {late};
  problem[{5, 6}] = {early};
  TileMovementMap batch;
  batch[{1, 2}] = {late};
  for (const int32_t busy : {4, 5}) {
    Search search(problem, 6, 64);
    for (int32_t t = 0; t < busy; ++t) search.schedule.Place(1, 2, t, early);
    const int32_t routed = SolveReshapeBatch(search.context, batch);
    if (busy == 4) {
      ASSERT_EQ(routed, 0);
      EXPECT_EQ(search.schedule.Slot(1, 1, 4), search.schedule.IndexOf(late));
    } else {
      EXPECT_EQ(routed, 1);
    }
  }
}

TEST(BatchModelTest, AnEarlierChunkWeighsOnTheTileItLeaves) {
  // An earlier chunk leaves tile 1 downwards at every timestep, so tile 1
  // never has room for it and a chunk from 0 to 2 passing by, unless it
  // holds both.
  const MovementChunk early = Chunk(0, 3);
  const MovementChunk late = Chunk(4, 7);
  TileMovementMap problem;
  problem[{0, 2}] = {late};
  problem[{13, 12}] = {early};
  TileMovementMap batch;
  batch[{0, 2}] = {late};
  for (const int64_t capacity : {4, 8}) {
    Search search(problem, 6, capacity);
    for (int32_t t = 0; t < 5; ++t) search.schedule.Place(1, 5, t, early);
    EXPECT_EQ(SolveReshapeBatch(search.context, batch), capacity == 4 ? 1 : 0)
        << capacity;
  }
}

TEST(BatchModelTest, EmptyBatchesAndChunksAtHome) {
  TileMovementMap none;
  Search search(none, 6, 8);
  EXPECT_EQ(SolveReshapeBatch(search.context, none), 0);

  // A chunk whose source is its destination only waits, and weighs nothing
  // on its own tile.
  TileMovementMap home;
  home[{6, 6}] = {Chunk(0, 63)};
  Search at_home(home, 6, 8);
  ASSERT_EQ(SolveReshapeBatch(at_home.context, home), 0);
  EXPECT_EQ(at_home.schedule.occupied(), 0);
  EXPECT_EQ(at_home.held.size(), 5u);
}

TEST(BatchModelTest, TheSameProblemGetsTheSameRoutes) {
  TileMovementMap problem;
  problem[{0, 10}] = {Chunk(0, 7)};
  problem[{3, 12}] = {Chunk(8, 15)};
  problem[{15, 4}] = {Chunk(16, 23)};
  Search first(problem, 10, 16);
  Search second(problem, 10, 16);
  ASSERT_EQ(SolveReshapeBatch(first.context, problem), 0);
  ASSERT_EQ(SolveReshapeBatch(second.context, problem), 0);
  for (int32_t t = 0; t < 10; ++t) {
    for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
      for (int32_t slot = 0; slot < kLinkSlots; ++slot) {
        EXPECT_EQ(first.schedule.Slot(tile, slot, t),
                  second.schedule.Slot(tile, slot, t));
      }
    }
  }
  EXPECT_TRUE(ValidateMovementSchedule(problem, first.schedule, 16));
}

}  // namespace
}  // namespace korvex::codegen
