#include "model/shapes/distribute_tensor.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

const Region2D kFourByFour = Region2DFromIntervals({0, 3}, {0, 3});

Region Shape(int32_t batch, int32_t y, int32_t x, int32_t z) {
  return DenseRegion(batch, y, x, z);
}

std::string Pieces(const TensorDistribution& d) {
  std::string text;
  for (const TilePosition& p : d.pieces.Positions()) {
    text += d.pieces.At(p).empty() ? "." : RegionToString(d.pieces.At(p)[0]);
    text += " ";
  }
  return text;
}

TEST(DistributeTensorTest, AlignedFourByFourExample) {
  TensorDistribution d =
      BuildAlignedDistribution(Shape(1, 8, 8, 64), kFourByFour, 8);
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      ASSERT_EQ(d.pieces.At(r, c).size(), 1u);
      const int32_t y = 2 * r + c / 2;
      const Interval x = c % 2 == 0 ? Interval{0, 3} : Interval{4, 7};
      EXPECT_EQ(d.pieces.At(r, c)[0],
                RegionFromIntervals({0, 0}, {y, y}, x, {0, 63}))
          << r << ", " << c;
    }
  }
  EXPECT_FALSE(DistributionIsValid(d));  // No layouts yet.
  EXPECT_EQ(d.memory_offsets.At(3, 3), 0);
}

TEST(DistributeTensorTest, AlignedEdgeCases) {
  // One tile: no block, the tile holds everything.
  const Region2D one = Region2DFromIntervals({0, 0}, {0, 0});
  EXPECT_EQ(BuildAlignedDistribution(Shape(2, 3, 4, 5), one, 8).pieces.At(0, 0),
            std::vector<Region>{Shape(2, 3, 4, 5)});

  // Only z: no group count fits the alignment, z goes in chunks of 64.
  TensorDistribution z_only =
      BuildAlignedDistribution(Shape(1, 1, 1, 1000), kFourByFour, 64);
  EXPECT_EQ(z_only.pieces.At(0, 0)[0].z, DenseRegion(1, 1, 1, 64).z);
  EXPECT_EQ(RangeHullInterval(z_only.pieces.At(3, 3)[0].z),
            (Interval{960, 999}));

  // Batch 2, y 3, x 5: some tiles stay empty.
  TensorDistribution mixed =
      BuildAlignedDistribution(Shape(2, 3, 5, 32), kFourByFour, 8);
  for (TilePosition empty :
       std::vector<TilePosition>{{1, 2}, {1, 3}, {3, 2}, {3, 3}}) {
    EXPECT_TRUE(mixed.pieces.At(empty).empty());
  }
  EXPECT_EQ(mixed.pieces.At(2, 1)[0],
            RegionFromIntervals({1, 1}, {0, 0}, {3, 4}, {0, 31}));
  EXPECT_EQ(mixed.pieces.At(1, 0)[0],
            RegionFromIntervals({0, 0}, {2, 2}, {0, 2}, {0, 31}));

  // y of 5 on 2 x 2 with alignment 16: everything in tile (0, 0).
  const Region2D two = Region2DFromIntervals({0, 1}, {0, 1});
  EXPECT_EQ(Pieces(BuildAlignedDistribution(Shape(1, 5, 1, 16), two, 16)),
            "[0:0][0:4][0:0][0:15] . . . ");
}

TEST(DistributeTensorTest, DuplicationAndBadPlans) {
  const Region2D two = Region2DFromIntervals({0, 1}, {0, 1});
  TileAllocation duplicate(two, Shape(1, 2, 2, 2));
  duplicate.blocks.push_back(
      {std::nullopt, Region2DFromIntervals({0, 0}, {0, 0}), 1});
  TensorDistribution copies = DistributeTensor(duplicate);
  for (const TilePosition& p : copies.pieces.Positions()) {
    EXPECT_EQ(copies.pieces.At(p), std::vector<Region>{Shape(1, 2, 2, 2)});
  }

  Region padded = Shape(1, 1, 1, 4);
  RangeAppend(&padded.z, true, 4);
  EXPECT_EXIT(DistributeTensor(TileAllocation(two, padded)),
              testing::ExitedWithCode(1), "");
  // A plan that leaves tiles without cells is refused.
  EXPECT_EXIT(DistributeTensor(TileAllocation(two, Shape(1, 1, 1, 4))),
              testing::ExitedWithCode(1), "");
}

TEST(DistributeTensorTest, RowAndColumnBlocksNarrowTheCurrentTile) {
  TileAllocation allocation(kFourByFour, Shape(1, 8, 8, 64));
  allocation.DistributeRows(2, 2, 1).DistributeColumns(1, 2, 1);
  ASSERT_EQ(allocation.blocks.size(), 2u);
  EXPECT_EQ(allocation.blocks[0].tile, Region2DFromIntervals({0, 1}, {0, 3}));
  EXPECT_EQ(allocation.blocks[1].tile, Region2DFromIntervals({0, 1}, {0, 1}));
  EXPECT_EQ(allocation.blocks[1].dimension, 1);
  // Asking for the current tile again adds nothing.
  allocation.DistributeColumns(0, 2, 1);
  EXPECT_EQ(allocation.blocks.size(), 2u);
  // Two columns do not split into three.
  EXPECT_EXIT(allocation.DistributeColumns(1, 3, 1), testing::ExitedWithCode(1),
              "");
  // An empty block is refused rather than divided by.
  EXPECT_EXIT(allocation.DistributeRows(2, 0, 1), testing::ExitedWithCode(1),
              "");
}

TEST(DistributeTensorTest, WideArraysAndUnevenCounts) {
  // Two rows of four columns: a row block spans all four columns.
  TileAllocation rows(Region2DFromIntervals({0, 1}, {0, 3}), Shape(1, 2, 8, 8));
  rows.DistributeRows(2, 1, 1);
  ASSERT_EQ(rows.blocks.size(), 1u);
  EXPECT_EQ(rows.blocks[0].tile, Region2DFromIntervals({0, 0}, {0, 3}));

  // A split into three puts a third in the first part, then halves the rest.
  EXPECT_EQ(SplitIntervalBalanced({0, 9}, 3, 1),
            (std::vector<Interval>{{0, 3}, {4, 6}, {7, 9}}));

  // y over one row of four tiles is split by halves, not in equal chunks.
  TileAllocation columns(Region2DFromIntervals({0, 0}, {0, 3}),
                         Shape(1, 10, 1, 8));
  columns.Distribute(2, Region2DFromIntervals({0, 0}, {0, 0}), 1);
  EXPECT_EQ(Pieces(DistributeTensor(columns)),
            "[0:0][0:2][0:0][0:7] [0:0][3:4][0:0][0:7] "
            "[0:0][5:7][0:0][0:7] [0:0][8:9][0:0][0:7] ");
}

TEST(DistributeTensorTest, IntervalSplits) {
  const std::vector<Interval> even = SplitIntervalEven({0, 999}, 16, 64);
  ASSERT_EQ(even.size(), 16u);
  EXPECT_EQ(even[0], (Interval{0, 63}));
  EXPECT_EQ(even[14], (Interval{896, 959}));
  EXPECT_EQ(even[15], (Interval{960, 999}));
  const std::vector<Interval> trailing = SplitIntervalEven({0, 2}, 4, 1);
  ASSERT_EQ(trailing.size(), 4u);
  EXPECT_TRUE(trailing[3].empty());
  EXPECT_EXIT(SplitIntervalEven(kEmptyInterval, 2, 1),
              testing::ExitedWithCode(1), "");

  EXPECT_EQ(SplitIntervalBalanced({0, 2}, 4, 1),
            (std::vector<Interval>{{0, 0}, {1, 1}, {2, 2}, kEmptyInterval}));
  EXPECT_EQ(SplitIntervalBalanced({0, 9}, 4, 3),
            (std::vector<Interval>{{0, 2}, {3, 5}, {6, 8}, {9, 9}}));
  EXPECT_TRUE(SplitIntervalBalanced(kEmptyInterval, 1, 1)[0].empty());
}

}  // namespace
}  // namespace korvex::model
