/*
 * Checks the split on a default ChipConfig, which the expected values take as a 4 by 4 tile array,
 * for whole-array, square, column and row groups and for counts that do not divide.
 */
#include "loops/sync/parallelism.h"

#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace korvex {
namespace {

using Tiles = std::vector<std::pair<int32_t, int32_t>>;

// Rows come first, so Groups(1, 4) means four groups side by side, one column each.
ParallelismOptions Groups(int32_t rows, int32_t columns) {
  ParallelismOptions options;
  options.set_row_groups(rows);
  options.set_column_groups(columns);
  return options;
}

TEST(ParallelismTest, DefaultOptionsGiveOneGroupOfTheWholeArray) {
  const Parallelism parallelism{ChipConfig(), ParallelismOptions()};
  EXPECT_EQ(parallelism.group_count(), 1);
  EXPECT_EQ(parallelism.group_tile_rows(), 4);
  EXPECT_EQ(parallelism.group_tile_columns(), 4);
  const Tiles tiles = parallelism.TileIds(0);
  ASSERT_EQ(tiles.size(), 16u);
  // Row-major order puts index 5 at row 5 / 4 = 1, column 5 % 4 = 1.
  EXPECT_EQ(tiles[5], std::make_pair(1, 1));
}

TEST(ParallelismTest, GroupsAreNumberedRowMajor) {
  EXPECT_EQ(Parallelism(ChipConfig(), Groups(2, 2)).TileIds(1),
            (Tiles{{0, 2}, {0, 3}, {1, 2}, {1, 3}}));
  EXPECT_EQ(Parallelism(ChipConfig(), Groups(1, 4)).TileIds(3),
            (Tiles{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  EXPECT_EQ(Parallelism(ChipConfig(), Groups(2, 1)).TileIds(1).front(),
            std::make_pair(2, 0));
}

TEST(ParallelismDeathTest, GroupCountMustDivideTheTiles) {
  // 4 % 3 is 1, so the constructor ends the process; EXPECT_EXIT runs it in a child.
  EXPECT_EXIT(Parallelism(ChipConfig(), Groups(1, 3)),
              ::testing::ExitedWithCode(1), "^Internal error");
  EXPECT_EXIT(Parallelism(ChipConfig(), Groups(3, 1)),
              ::testing::ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex
