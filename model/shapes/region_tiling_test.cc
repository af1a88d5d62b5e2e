#include "model/shapes/region_tiling.h"

#include <vector>

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

// Rows [first, last] of an 8 x 4 x 4 tensor (batch 1).
Region Rows(int32_t first, int32_t last) {
  return RegionFromIntervals({0, 0}, {first, last}, {0, 3}, {0, 3});
}

TEST(RegionTilingTest, IntervalsAndContainment) {
  Region region = Rows(2, 5);
  region.batch = IndexRange();
  const std::array<Interval, 4> intervals = RegionToIntervals(region);
  EXPECT_EQ(intervals[0].first, 0);
  EXPECT_EQ(intervals[0].last, -1);
  EXPECT_EQ(intervals[1].first, 2);
  EXPECT_EQ(intervals[1].last, 5);
  const StridedBox box = MakeStridedBox(Rows(0, 7));
  EXPECT_TRUE(BoxContainsRegion(box, region));
  EXPECT_FALSE(BoxContainsRegion(box, Rows(6, 8)));
}

TEST(RegionTilingTest, TilesThatFollowEachOtherMerge) {
  const Region output = Rows(0, 7);
  // 64 bytes each: one slice of rows 0-7.
  std::vector<Region> halves = {Rows(0, 3), Rows(4, 7)};
  MergeTileRegions(output, 4, 1, halves);
  ASSERT_EQ(halves.size(), 1u);
  EXPECT_EQ(RegionToIntervals(halves[0])[1].last, 7);

  // A first piece whose bytes are not whole granules stays apart.
  std::vector<Region> ragged = {
      RegionFromIntervals({0, 0}, {0, 0}, {0, 2}, {0, 1}),
      RegionFromIntervals({0, 0}, {0, 0}, {3, 3}, {0, 1})};
  MergeTileRegions(RegionFromIntervals({0, 0}, {0, 0}, {0, 3}, {0, 1}), 4, 1,
                   ragged);
  EXPECT_EQ(ragged.size(), 2u);

  // A gap, an order that does not start at the beginning, or a piece
  // outside the reference stay apart too.
  for (std::vector<Region> apart :
       {std::vector<Region>{Rows(0, 2), Rows(4, 7)},
        std::vector<Region>{Rows(4, 7), Rows(0, 3)},
        std::vector<Region>{Rows(0, 3), Rows(4, 8)}}) {
    const size_t n = apart.size();
    MergeTileRegions(output, 4, 1, apart);
    EXPECT_EQ(apart.size(), n);
  }
}

TEST(RegionTilingTest, AZOnlyReferenceCutsTheLastPiece) {
  // z 0-9 over tiles of 4: the last tile's 4 reach past the end.
  const Region reference = RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 9});
  std::vector<Region> tiles;
  for (int32_t first : {0, 4, 8}) {
    tiles.push_back(
        RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {first, first + 3}));
  }
  MergeTileRegions(reference, 4, 1, tiles);
  ASSERT_EQ(tiles.size(), 1u);
  EXPECT_EQ(RegionToIntervals(tiles[0])[3].last, 9);
}

}  // namespace
}  // namespace korvex::model
