/*
 * Checks the split of a 4 by 4 tile array into groups: the default of one group, the numbering of
 * groups and of the tiles inside them, and the counts that end the process.
 */
#include "tiles/sync/parallelism.h"

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::tiles {
namespace {

using Tile = Parallelism::Tile;

Parallelism Groups(int32_t x, int32_t y) {
  ParallelismOptions options;
  options.set_column_groups(x);
  options.set_row_groups(y);
  return Parallelism(isa::testing::FirstGenerationChip(), options);
}

TEST(ParallelismTest, DefaultIsOneGroupOfAllTiles) {
  const Parallelism one(isa::testing::FirstGenerationChip(),
                        ParallelismOptions());
  EXPECT_EQ(one.group_tile_columns(), 4);
  EXPECT_EQ(one.group_tile_rows(), 4);
  const std::vector<Tile> tiles = one.TileIds(0);
  ASSERT_EQ(tiles.size(), 16);
  // Row-major order puts four tiles of row 0 first, so index 4 opens row 1.
  EXPECT_EQ(tiles[4], Tile(1, 0));
  EXPECT_EQ(tiles[15], Tile(3, 3));
}

TEST(ParallelismTest, GroupsAreNumberedRowMajor) {
  EXPECT_EQ(Groups(2, 2).TileIds(1),
            (std::vector<Tile>{{0, 2}, {0, 3}, {1, 2}, {1, 3}}));
  // Group 2 is the first of the second row of groups, so it starts at row 2, column 0.
  EXPECT_EQ(Groups(2, 2).TileIds(2),
            (std::vector<Tile>{{2, 0}, {2, 1}, {3, 0}, {3, 1}}));
  // Four groups side by side are each one column wide and keep all four rows.
  EXPECT_EQ(Groups(4, 1).TileIds(3),
            (std::vector<Tile>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  const std::vector<Tile> lower = Groups(1, 2).TileIds(1);
  ASSERT_EQ(lower.size(), 8);
  EXPECT_EQ(lower.front(), Tile(2, 0));
  EXPECT_EQ(lower.back(), Tile(3, 3));
}

TEST(ParallelismDeathTest, CountsMustDivideTheArray) {
  EXPECT_EXIT(Groups(3, 1), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Groups(1, 3), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Groups(0, 1), ::testing::ExitedWithCode(1), "");
  // 4 % -2 is 0, so only the lower bound rejects this count.
  EXPECT_EXIT(Groups(1, -2), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
