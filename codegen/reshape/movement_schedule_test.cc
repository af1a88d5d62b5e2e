/*
 * Checks chunk arithmetic and equality, the schedule's link bookkeeping and the order of flattened
 * movements. Most tests place a small chunk and read it back both as a raw slot value and as a
 * chunk, so the index and the link tables are checked together. The death test covers the
 * arguments the schedule refuses.
 */
#include "codegen/reshape/movement_schedule.h"

#include <sstream>
#include <vector>

#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

MovementChunk Chunk(std::vector<model::Interval> intervals) {
  return MovementChunk(std::move(intervals));
}

TEST(MovementChunkTest, SizesOffsetsAndEquality) {
  EXPECT_EQ(MovementChunk().size, 0);
  const MovementChunk runs = Chunk({{0, 3}, {5, 4}, {8, 9}});
  // 4 + 0 + 2 elements; the empty middle interval adds nothing, so the last two share offset 4.
  EXPECT_EQ(runs.size, 6);
  EXPECT_EQ(runs.offsets, (std::vector<int32_t>{0, 4, 4}));
  // Empty intervals are equal whatever their bounds; offsets are not
  // compared.
  EXPECT_EQ(runs, Chunk({{0, 3}, {9, 1}, {8, 9}}));
  // Both sides carry 6 elements, so only the extra empty interval tells them apart.
  EXPECT_NE(runs, Chunk({{0, 3}, {8, 9}}));
  MovementChunk shifted = runs;
  shifted.offsets = {1, 2, 3};
  EXPECT_EQ(runs, shifted);
  std::ostringstream text;
  PrintIntervalList(text, runs);
  EXPECT_EQ(text.str(), "[0:3], [5:4], [8:9]");
}

TEST(MovementScheduleTest, EqualChunksShareTheFirstIndex) {
  const MovementSchedule schedule(
      2, {Chunk({{0, 3}}), Chunk({{4, 7}}), Chunk({{0, 3}})});
  EXPECT_EQ(schedule.IndexOf(Chunk({{0, 3}})), 0);
  EXPECT_EQ(schedule.IndexOf(Chunk({{4, 7}})), 1);
  EXPECT_EQ(schedule.chunks().size(), 3u);
}

TEST(MovementScheduleTest, LinksFollowTheIndexDifference) {
  const MovementChunk a = Chunk({{0, 3}});
  MovementSchedule schedule(3, {a});
  // Tile 3 to tile 4 is slot 1 of tile 3: the difference alone decides.
  schedule.Place(3, 4, 0, a);
  // The 0 is the index of the chunk, not a free slot, which would read -1.
  EXPECT_EQ(schedule.Slot(3, 1, 0), 0);
  // 5 - 9 = -4, so the chunk sits in slot 2 of tile 9.
  schedule.Place(9, 5, 1, a);
  EXPECT_EQ(schedule.Slot(9, 2, 1), 0);
  EXPECT_EQ(schedule.occupied(), 2);
  EXPECT_EQ(schedule.ChunkOnLink(9, 5, 1), a);
  // The same link one timestep earlier is still free, as each timestep has its own table.
  EXPECT_EQ(schedule.ChunkOnLink(9, 5, 0).size, 0);
  EXPECT_EQ(schedule.ChunkOnLink(5, 5, 1).intervals.size(), 0u);
  schedule.ClearLink(9, 5, 1);
  EXPECT_EQ(schedule.Slot(9, 2, 1), -1);
  EXPECT_EQ(schedule.occupied(), 1);
}

TEST(MovementScheduleTest, ResizeOnlyGrows) {
  const MovementChunk a = Chunk({{0, 3}});
  MovementSchedule schedule(2, {a});
  // Uses the last timestep of the first horizon, so both Resize calls must leave it in place.
  schedule.Place(0, 1, 1, a);
  schedule.Resize(1);
  EXPECT_EQ(schedule.horizon(), 2);
  schedule.Resize(4);
  EXPECT_EQ(schedule.horizon(), 4);
  EXPECT_EQ(schedule.Slot(0, 1, 1), 0);
  for (int32_t tile = 0; tile < kMeshTiles; ++tile) {
    for (int32_t slot = 0; slot < kLinkSlots; ++slot) {
      EXPECT_EQ(schedule.Slot(tile, slot, 3), -1);
    }
  }
}

TEST(MovementScheduleDeathTest, TimestepsAndLinksOffTheTablesAreFatal) {
  const MovementChunk a = Chunk({{0, 3}});
  MovementSchedule schedule(2, {a});
  // Each statement runs in a child process, so the schedule here stays unchanged from one
  // expectation to the next. Timestep 2 is the first one past a horizon of 2.
  EXPECT_EXIT(schedule.Place(0, 1, 2, a), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(schedule.ClearLink(0, 1, -1), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(schedule.ChunkOnLink(0, 1, 5), ::testing::ExitedWithCode(1), "");
  // The timestep is valid, but a difference of 2 matches no link.
  EXPECT_EXIT(schedule.Place(0, 2, 0, a), ::testing::ExitedWithCode(1), "");
  // The link is valid, but this chunk was never given to the schedule, so IndexOf stops it.
  EXPECT_EXIT(schedule.Place(0, 1, 0, Chunk({{4, 7}})),
              ::testing::ExitedWithCode(1), "");
}

TEST(MovementScheduleTest, FlatteningKeepsPairAndChunkOrder) {
  TileMovementMap movements;
  // Inserted first but sorted after (0, 3), so its chunk must come out last, at flat index 2.
  movements[{5, 1}] = {Chunk({{8, 11}})};
  movements[{0, 3}] = {Chunk({{0, 3}}), Chunk({{4, 7}})};
  const std::vector<FlatMovement> flat = FlattenMovements(movements);
  ASSERT_EQ(flat.size(), 3u);
  EXPECT_EQ(flat[0].source, 0);
  EXPECT_EQ(flat[1].chunk, Chunk({{4, 7}}));
  EXPECT_EQ(flat[2].destination, 1);
  // Opposite corners, (0, 0) and (3, 3): 3 columns plus 3 rows.
  EXPECT_EQ(TileDistance(0, 15), 6);
  EXPECT_EQ(TileDistance(3, 4), 4);
}

}  // namespace
}  // namespace korvex::codegen
