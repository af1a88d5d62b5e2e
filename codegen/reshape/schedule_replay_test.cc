#include "codegen/reshape/schedule_replay.h"

#include <vector>

#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

MovementChunk Chunk(int32_t first, int32_t last) {
  return MovementChunk({{first, last}});
}

// One chunk of `size` elements from tile 5 to tile 9: it detours to tile 6
// at timestep 2, back to 5 at 3, and goes on to 9 at 4.
struct Detour {
  explicit Detour(int32_t size) : chunk(Chunk(0, size - 1)) {
    movements[{5, 9}] = {chunk};
    schedule.Place(5, 6, 2, chunk);
    schedule.Place(6, 5, 3, chunk);
    schedule.Place(5, 9, 4, chunk);
  }

  MovementChunk chunk;
  TileMovementMap movements;
  MovementSchedule schedule{6, {chunk}};
};

TEST(ScheduleReplayTest, ValidationFollowsEveryChunkToItsDestination) {
  Detour detour(8);
  EXPECT_TRUE(ValidateMovementSchedule(detour.movements, detour.schedule, 8));
  // Storage counts endpoint tiles too.
  EXPECT_FALSE(ValidateMovementSchedule(detour.movements, detour.schedule, 7));
  // A chunk that does not reach its destination.
  detour.schedule.ClearLink(5, 9, 4);
  EXPECT_FALSE(ValidateMovementSchedule(detour.movements, detour.schedule, 8));
}

TEST(ScheduleReplayTest, ValidationChecksEachMoveStartsWhereItsChunkIs) {
  Detour detour(8);
  // The chunk is on tile 5 at timestep 4, not on tile 10.
  detour.schedule.ClearLink(5, 9, 4);
  detour.schedule.Place(10, 9, 4, detour.chunk);
  EXPECT_FALSE(ValidateMovementSchedule(detour.movements, detour.schedule, 8));
  const int32_t occupied = detour.schedule.occupied();
  EXPECT_FALSE(
      PruneScheduleDetours(detour.movements, 0, 1, 8, detour.schedule));
  EXPECT_EQ(detour.schedule.occupied(), occupied);
}

TEST(ScheduleReplayTest, ValidationOfSingleStepsAndOverfullSources) {
  // Horizon 1: every chunk already home, within the capacity.
  TileMovementMap home;
  home[{3, 3}] = {Chunk(0, 3), Chunk(4, 7)};
  const MovementSchedule none(1, {Chunk(0, 3), Chunk(4, 7)});
  EXPECT_TRUE(ValidateMovementSchedule(home, none, 8));
  EXPECT_FALSE(ValidateMovementSchedule(home, none, 7));
  EXPECT_FALSE(ValidateMovementSchedule(home, MovementSchedule(0, {}), 8));

  // Two chunks leave tile 0 at once: they sum up there at timestep 0.
  TileMovementMap leaving;
  leaving[{0, 1}] = {Chunk(0, 3)};
  leaving[{0, 4}] = {Chunk(4, 7)};
  MovementSchedule moved(2, {Chunk(0, 3), Chunk(4, 7)});
  moved.Place(0, 1, 0, Chunk(0, 3));
  moved.Place(0, 4, 0, Chunk(4, 7));
  EXPECT_TRUE(ValidateMovementSchedule(leaving, moved, 8));
  EXPECT_FALSE(ValidateMovementSchedule(leaving, moved, 4));
}

TEST(ScheduleReplayTest, PruningCutsADetourWhenTheTileHasRoom) {
  Detour detour(8);
  ASSERT_TRUE(PruneScheduleDetours(detour.movements, 0, 1, 8, detour.schedule));
  EXPECT_EQ(detour.schedule.Slot(5, 1, 2), -1);
  EXPECT_EQ(detour.schedule.Slot(6, 0, 3), -1);
  EXPECT_EQ(detour.schedule.Slot(5, 3, 4), 0);
  EXPECT_EQ(detour.schedule.occupied(), 1);
  EXPECT_TRUE(ValidateMovementSchedule(detour.movements, detour.schedule, 8));
}

TEST(ScheduleReplayTest, PruningKeepsADetourWithoutRoom) {
  // Another chunk waits on tile 5 from timestep 3 on: no room for both.
  Detour detour(8);
  const MovementChunk other = Chunk(8, 15);
  detour.movements[{1, 5}] = {other};
  MovementSchedule schedule(6, {detour.chunk, other});
  schedule.Place(5, 6, 2, detour.chunk);
  schedule.Place(6, 5, 3, detour.chunk);
  schedule.Place(5, 9, 4, detour.chunk);
  schedule.Place(1, 5, 2, other);
  ASSERT_TRUE(PruneScheduleDetours(detour.movements, 0, 2, 12, schedule));
  EXPECT_EQ(schedule.occupied(), 4);
  ASSERT_TRUE(PruneScheduleDetours(detour.movements, 0, 2, 16, schedule));
  EXPECT_EQ(schedule.occupied(), 2);
}

TEST(ScheduleReplayTest, PruningAWaitingDetourMovesItsStorageHome) {
  // 5 -> 6 at 1, waits on 6 at 2, back to 5 at 3: after pruning the chunk
  // stays on 5, so a second chunk that passes tile 6 meanwhile fits a
  // capacity of one chunk there.
  const MovementChunk chunk = Chunk(0, 7);
  const MovementChunk passing = Chunk(8, 15);
  TileMovementMap movements;
  movements[{5, 9}] = {chunk};
  movements[{7, 2}] = {passing};
  MovementSchedule schedule(6, {chunk, passing});
  schedule.Place(5, 6, 1, chunk);
  schedule.Place(6, 5, 3, chunk);
  schedule.Place(5, 9, 4, chunk);
  schedule.Place(7, 6, 2, passing);
  schedule.Place(6, 2, 3, passing);
  EXPECT_FALSE(ValidateMovementSchedule(movements, schedule, 8));
  ASSERT_TRUE(PruneScheduleDetours(movements, 0, 2, 8, schedule));
  EXPECT_EQ(schedule.occupied(), 3);
  EXPECT_TRUE(ValidateMovementSchedule(movements, schedule, 8));
}

TEST(ScheduleReplayTest, ChunksWithoutMovesAreNotTouched) {
  TileMovementMap movements;
  movements[{2, 2}] = {Chunk(0, 3)};
  MovementSchedule schedule(4, {Chunk(0, 3)});
  ASSERT_TRUE(PruneScheduleDetours(movements, 0, 1, 4, schedule));
  EXPECT_EQ(schedule.occupied(), 0);
  // A chunk of the schedule that no movement places has no source.
  MovementSchedule stray(4, {Chunk(0, 3), Chunk(4, 7)});
  EXPECT_FALSE(PruneScheduleDetours(movements, 0, 2, 4, stray));
}

}  // namespace
}  // namespace korvex::codegen
