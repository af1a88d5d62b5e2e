/*
 * Runs the distribution and region transforms on tiny grids whose results can be worked out by
 * hand, plus one random comparison of two ways to take regions out of a list. The grid cases put Z
 * pieces on the tiles of a Grid, apply one transform and read the outcome back through ZOf. Calls
 * that break a precondition are expected to end the process with code 1, which EXPECT_EXIT
 * observes in a child process. The cases share no state.
 */
#include "model/shapes/distribution_transforms.h"

#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

// Arguments go batch, y, x, z, so the piece is a single element wide everywhere but along z.
Region Z(int32_t first, int32_t last) {
  return RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {first, last});
}

Interval ZOf(const Region& region) { return RangeHullInterval(region.z); }

// The intervals include both ends, hence the - 1. Tiles start without pieces, and a test fills
// only those it needs.
TensorDistribution Grid(int32_t rows, int32_t columns) {
  return TensorDistribution(
      Region2DFromIntervals({0, rows - 1}, {0, columns - 1}));
}

// Random boxes taken away from random lists, some overlapping nothing left:
// the remainder is SubtractRegionFromList's list at every step, in order.
TEST(DistributionTransformsTest, RemainderFollowsSubtractRegionFromList) {
  // A fixed seed, so that a failing round comes back on the next run with the same standard
  // library.
  std::mt19937 random(5);
  auto pick = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  auto box = [&]() {
    auto interval = [&](int32_t extent) {
      const int32_t first = pick(0, extent - 1);
      // Drawing the end from first upwards keeps the interval from being empty.
      return Interval{first, pick(first, extent - 1)};
    };
    return RegionFromIntervals({0, pick(0, 1)}, interval(6), interval(6),
                               interval(40));
  };
  for (int round = 0; round < 200; ++round) {
    std::vector<Region> list;
    for (int i = pick(1, 3); i > 0; --i) list.push_back(box());
    RegionListRemainder remainder(list);
    for (int step = pick(1, 12); step > 0; --step) {
      const Region cut = box();
      // The list feeds its own result into the next step, while the remainder keeps its state
      // inside; both see the same cut, so they have to agree after each step and not just at the
      // end.
      list = SubtractRegionFromList(list, cut);
      remainder.Subtract(cut);
      ASSERT_EQ(remainder.regions(), list) << "round " << round;
      ASSERT_EQ(remainder.empty(), list.empty());
    }
  }
}

// Rows 0 and 1 form one group and rows 2 and 3 the next; in each, [0:7] and [8:15] join to [0:15]
// on the group's first row.
TEST(DistributionTransformsTest, BroadcastRows) {
  TensorDistribution d = Grid(4, 2);
  for (int32_t c = 0; c < 2; ++c) {
    d.pieces.At(0, c) = {Z(0, 7)};
    d.pieces.At(1, c) = {Z(8, 15)};
    d.pieces.At(2, c) = {Z(0, 7)};
    d.pieces.At(3, c) = {Z(8, 15)};
  }
  std::optional<TensorDistribution> merged = BroadcastDistributionRows(d, 2);
  ASSERT_TRUE(merged.has_value());
  for (int32_t c = 0; c < 2; ++c) {
    ASSERT_EQ(merged->pieces.At(0, c).size(), 1u);
    EXPECT_EQ(ZOf(merged->pieces.At(0, c)[0]), (Interval{0, 15}));
    EXPECT_TRUE(merged->pieces.At(1, c).empty());
    EXPECT_EQ(ZOf(merged->pieces.At(2, c)[0]), (Interval{0, 15}));
  }
  EXPECT_TRUE(DistributionIsDense(*merged));  // Offsets are repacked.

  std::optional<TensorDistribution> same = BroadcastDistributionRows(d, 1);
  ASSERT_TRUE(same.has_value());
  EXPECT_TRUE(DistributionsEqual(*same, d));

  // This piece lies at y 3 and x 3, so it forms no box with [0:7] at y 0 and x 0. One such group
  // is enough to leave the whole result without a value.
  d.pieces.At(1, 0) = {RegionFromIntervals({0, 0}, {3, 3}, {3, 3}, {8, 15})};
  EXPECT_FALSE(BroadcastDistributionRows(d, 2).has_value());
  // Four rows cannot be cut into groups of three.
  EXPECT_EXIT(BroadcastDistributionRows(d, 3), ExitedWithCode(1), "");
}

TEST(DistributionTransformsTest, TileByTileCombinations) {
  TensorDistribution a = Grid(1, 2), b = Grid(1, 2);
  a.pieces.At(0, 0) = {Z(0, 7)};
  a.pieces.At(0, 1) = {Z(0, 3), Z(8, 11)};
  b.pieces.At(0, 0) = {Z(4, 5)};
  b.pieces.At(0, 1) = {Z(2, 9)};
  EXPECT_TRUE(AllTilesEmpty(SubtractDistribution(a, a)));
  EXPECT_TRUE(DistributionsEqual(SubtractDistribution(a, Grid(1, 2)), a));
  // On tile (0, 0), [0:7] without [4:5] leaves a piece on each side of the hole.
  const TensorDistribution rest = SubtractDistribution(a, b);
  ASSERT_EQ(rest.pieces.At(0, 0).size(), 2u);
  EXPECT_EQ(ZOf(rest.pieces.At(0, 0)[0]), (Interval{0, 3}));
  EXPECT_EQ(ZOf(rest.pieces.At(0, 0)[1]), (Interval{6, 7}));

  // Each piece of a is cut on its own: [0:3] and [8:11] against [2:9] give [2:3] and [8:9], which
  // stay separate.
  const TensorDistribution both = IntersectDistributions(a, b);
  ASSERT_EQ(both.pieces.At(0, 1).size(), 2u);
  EXPECT_EQ(ZOf(both.pieces.At(0, 1)[0]), (Interval{2, 3}));
  EXPECT_EQ(ZOf(both.pieces.At(0, 1)[1]), (Interval{8, 9}));

  // Where one side has no piece, the hull is the other side's piece.
  EXPECT_EQ(ZOf(HullDistributions(b, Grid(1, 2)).pieces.At(0, 1)[0]),
            (Interval{2, 9}));
  // Tile (0, 1) of a holds two pieces here.
  EXPECT_EXIT(HullDistributions(a, b), ExitedWithCode(1), "");
  EXPECT_EXIT(SubtractDistribution(a, Grid(2, 2)), ExitedWithCode(1), "");
}

TEST(DistributionTransformsTest, BoundariesAndBlocks) {
  TensorDistribution d = Grid(1, 2);
  d.pieces.At(0, 0) = {Z(0, 4)};
  d.pieces.At(0, 1) = {Z(5, 9)};
  // The boundary between 4 and 5 moves up to the next multiple of 4, which is 8. The outer end at
  // 9 is no boundary between pieces and stays.
  const TensorDistribution aligned = AlignDimensionBoundaries(d, 0, 4);
  EXPECT_EQ(ZOf(aligned.pieces.At(0, 0)[0]), (Interval{0, 7}));
  EXPECT_EQ(ZOf(aligned.pieces.At(0, 1)[0]), (Interval{8, 9}));
  EXPECT_TRUE(DistributionIsValid(aligned));
  // With m 1 each boundary is already a multiple.
  const TensorDistribution unchanged = AlignDimensionBoundaries(d, 0, 1);
  EXPECT_TRUE(DistributionsEqual(unchanged, d));
  EXPECT_TRUE(DistributionIsValid(unchanged));

  const std::vector<Region> blocks =
      SplitIntoBlocks(DenseRegion(1, 4, 4, 8), DenseRegion(1, 2, 2, 8));
  ASSERT_EQ(blocks.size(), 4u);
  // x advances before y: block 1 is the next one along x, block 2 starts the second row of blocks.
  EXPECT_EQ(blocks[1], RegionFromIntervals({0, 0}, {0, 1}, {2, 3}, {0, 7}));
  EXPECT_EQ(blocks[2], RegionFromIntervals({0, 0}, {2, 3}, {0, 1}, {0, 7}));
  EXPECT_EXIT(SplitIntoBlocks(DenseRegion(1, 3, 4, 8), DenseRegion(1, 2, 2, 8)),
              ExitedWithCode(1), "");

  Region whole = DenseRegion(1, 1, 1, 8);
  whole.box = MakeStridedBox(whole);
  EXPECT_TRUE(PiecesFillBoxContiguously({Z(0, 3), Z(4, 7)}, whole.box));
  // Element 4 belongs to neither piece.
  EXPECT_FALSE(PiecesFillBoxContiguously({Z(0, 3), Z(5, 7)}, whole.box));
}

TEST(DistributionTransformsTest, Reversal) {
  const ReverseTransform reverse(DenseRegion(1, 1, 1, 8), {0});
  Region piece = Z(2, 5);
  piece.box = MakeStridedBox(piece);
  piece.box.offset = 40;
  // With size 8, index i goes to 7 - i, so [2:5] maps onto itself with its ends swapped. The
  // layout now starts at the element that was last, three after offset 40, and runs backwards with
  // stride -1.
  const Region mirrored = ReversePieceLayout(reverse, piece);
  EXPECT_EQ(ZOf(mirrored), (Interval{2, 5}));
  EXPECT_EQ(mirrored.box.intervals[3], (Interval{2, 5}));
  EXPECT_EQ(mirrored.box.strides[3], -1);
  EXPECT_EQ(mirrored.box.offset, 43);

  const Region needed = ReverseRegion(reverse, Z(0, 2), 4);
  EXPECT_EQ(ZOf(needed), (Interval{4, 7}));  // Mirror [5:7], widened to 4.

  TensorDistribution d = Grid(1, 1);
  d.pieces.At(0, 0) = {mirrored};
  EXPECT_TRUE(DistributionHasReversedLayout(d));

  // Four valid, two padding and two valid elements: the padding lies between valid ones, which the
  // constructor refuses.
  Region fragmented = DenseRegion(1, 1, 1, 4);
  RangeAppend(&fragmented.z, true, 2);
  RangeAppend(&fragmented.z, false, 2);
  EXPECT_EXIT(ReverseTransform(fragmented, {0}), ExitedWithCode(1), "");
}

TEST(DistributionTransformsTest, ColumnGroupsAndReversalAwayFromZ) {
  // Two rows of four columns; pairs of columns merge into their first.
  TensorDistribution d = Grid(2, 4);
  for (int32_t r = 0; r < 2; ++r) {
    d.pieces.At(r, 0) = {Z(0, 7)};
    d.pieces.At(r, 1) = {Z(8, 15)};
    d.pieces.At(r, 2) = {Z(0, 7)};
    d.pieces.At(r, 3) = {Z(8, 15)};
  }
  std::optional<TensorDistribution> merged = BroadcastDistribution(d, 2);
  ASSERT_TRUE(merged.has_value());
  for (int32_t r = 0; r < 2; ++r) {
    ASSERT_EQ(merged->pieces.At(r, 0).size(), 1u) << r;
    EXPECT_EQ(ZOf(merged->pieces.At(r, 0)[0]), (Interval{0, 15}));
    EXPECT_TRUE(merged->pieces.At(r, 1).empty());
    ASSERT_EQ(merged->pieces.At(r, 2).size(), 1u) << r;
    EXPECT_TRUE(merged->pieces.At(r, 3).empty());
  }

  // Reversing x: the z alignment does not widen it.
  const ReverseTransform along_x(DenseRegion(1, 1, 8, 1), {1});
  const Region needed = ReverseRegion(
      along_x, RegionFromIntervals({0, 0}, {0, 0}, {0, 2}, {0, 0}), 4);
  EXPECT_EQ(RangeHullInterval(needed.x), (Interval{5, 7}));

  // Trailing padding is not mirrored.
  Region padded = DenseRegion(1, 1, 1, 6);
  RangeAppend(&padded.z, true, 2);
  const ReverseTransform along_z(padded, {0});
  // The valid size is 6, so index 5 goes to 6 - 1 - 5 = 0, while 6 lies in the padding and maps to
  // itself.
  EXPECT_EQ(along_z.Mirror(0, 5), 0);
  EXPECT_EQ(along_z.Mirror(0, 6), 6);
}

}  // namespace
}  // namespace korvex::model
