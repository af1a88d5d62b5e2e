/*
 * Drives the movement steps over small hand-made distributions of one to three tiles and compares
 * the resulting intervals, strides and offsets. Piece() builds a region with its layout box,
 * TwoTiles() places two such pieces, and the tests feed distributions either through a transform
 * list or straight into a single step. The steps return new distributions, so a test can reuse its
 * input and compare against it afterwards. Broken expectations end the process, which the death
 * tests observe as exit code 1.
 */
#include "model/shapes/movement_distributions.h"

#include "gtest/gtest.h"
#include "model/shapes/region_2d.h"
#include "model/shapes/region_proto.h"

namespace korvex::model {
namespace {

// batch, y, x and z intervals.
Region Piece(Interval b, Interval y, Interval x, Interval z) {
  Region region = RegionFromIntervals(b, y, x, z);
  // Cutting a piece without a complete box is fatal, so the box is derived here, after the ranges
  // are set.
  region.box = MakeStridedBox(region);
  return region;
}

// Two tiles side by side, each holding one half of a 1 x 4 x 4 x 8 tensor
// split along x.
TensorDistribution TwoTiles() {
  TensorDistribution d(Region2DFromIntervals({0, 0}, {0, 1}));
  d.pieces.At(0, 0).push_back(Piece({0, 0}, {0, 3}, {0, 1}, {0, 7}));
  d.pieces.At(0, 1).push_back(Piece({0, 0}, {0, 3}, {2, 3}, {0, 7}));
  return d;
}

TEST(MovementDistributionsTest, EmptyListKeepsOffsetsAndIdentityRepacks) {
  TensorDistribution d = TwoTiles();
  // Packing puts the single piece of a tile at offset 0, so a 7 tells whether the offsets were
  // kept or rebuilt.
  d.pieces.At(0, 1).front().box.offset = 7;
  TensorMovementLayerParameters movement;
  EXPECT_EQ(DistributionThroughTransforms(movement, d), d);
  movement.add_transforms()->mutable_identity();
  const TensorDistribution repacked =
      DistributionThroughTransforms(movement, d);
  EXPECT_EQ(repacked.pieces.At(0, 1).front().box.offset, 0);
  // The box offsets now differ, 0 against 7, so this comparison does not depend on them; it shows
  // that repacking moved the piece without changing its ranges.
  EXPECT_TRUE(DistributionsEqual(repacked, d));
}

TEST(MovementDistributionsTest, ReverseLeavesThePieces) {
  TensorMovementLayerParameters movement;
  movement.add_transforms()->mutable_reverse();
  // The pieces are already packed, so the repacking after the step moves nothing and full equality
  // can be expected.
  EXPECT_EQ(DistributionThroughTransforms(movement, TwoTiles()), TwoTiles());
}

TEST(MovementDistributionsTest, PadAndUnpadSteps) {
  // Padding x by one on both sides extends the outer ends only.
  TensorMovementLayerParameters movement;
  *movement.add_transforms()->mutable_pad()->mutable_region() =
      RegionToProto(RegionFromIntervals({0, 0}, {0, 3}, {-1, 4}, {0, 7}));
  const TensorDistribution padded =
      DistributionThroughTransforms(movement, TwoTiles());
  // Tile 0 holds x [0:1]: its start lies on the lower bound 0 and moves to -1, while its end is an
  // inner edge and stays at 1.
  EXPECT_EQ(RangeHullInterval(padded.pieces.At(0, 0).front().x),
            (Interval{-1, 1}));
  EXPECT_EQ(RangeHullInterval(padded.pieces.At(0, 1).front().x),
            (Interval{2, 4}));
  // The padded region has the same y range as the tensor, so touching both y bounds adds nothing.
  EXPECT_EQ(RangeHullInterval(padded.pieces.At(0, 0).front().y),
            (Interval{0, 3}));

  // Two padding positions before the valid ones: [2:5] becomes [0:3].
  TensorDistribution d(Region2DFromIntervals({0, 0}, {0, 0}));
  d.pieces.At(0, 0).push_back(Piece({0, 0}, {0, 0}, {0, 0}, {2, 5}));
  Region unpad = RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 5});
  // The dense z from the line above is dropped first, because the appended segments must make up
  // the whole range: padding at 0 and 1, valid positions at 2 to 5.
  unpad.z = IndexRange();
  RangeAppend(&unpad.z, /*padding=*/true, 2);
  RangeAppend(&unpad.z, /*padding=*/false, 4);
  // No valid position comes before 2 and four come before 6, so V(2) = 0 and V(6) = 4, giving [0,
  // 4 - 1].
  EXPECT_EQ(
      RangeHullInterval(UnpadDistribution(unpad, d).pieces.At(0, 0).front().z),
      (Interval{0, 3}));
}

// Of three neighbours along x, the middle one touches neither bound and must not grow, or it would
// overlap the others. The last one, [4:5], ends on bound 5 and grows to 7 on that side alone.
TEST(MovementDistributionsTest, PieceInsideTheBoundsKeepsItsInterval) {
  TensorDistribution d(Region2DFromIntervals({0, 0}, {0, 2}));
  d.pieces.At(0, 0).push_back(Piece({0, 0}, {0, 0}, {0, 1}, {0, 0}));
  d.pieces.At(0, 1).push_back(Piece({0, 0}, {0, 0}, {2, 3}, {0, 0}));
  d.pieces.At(0, 2).push_back(Piece({0, 0}, {0, 0}, {4, 5}, {0, 0}));
  const TensorDistribution padded =
      PadDistribution(RegionFromIntervals({0, 0}, {0, 0}, {0, 5}, {0, 0}),
                      RegionFromIntervals({0, 0}, {0, 0}, {-2, 7}, {0, 0}), d);
  EXPECT_EQ(RangeHullInterval(padded.pieces.At(0, 1).front().x),
            (Interval{2, 3}));
  EXPECT_EQ(RangeHullInterval(padded.pieces.At(0, 2).front().x),
            (Interval{4, 7}));
  // A piece spanning the whole bounds grows at both ends.
  TensorDistribution whole(Region2DFromIntervals({0, 0}, {0, 0}));
  whole.pieces.At(0, 0).push_back(Piece({0, 0}, {0, 0}, {0, 5}, {0, 0}));
  EXPECT_EQ(RangeHullInterval(
                PadDistribution(
                    RegionFromIntervals({0, 0}, {0, 0}, {0, 5}, {0, 0}),
                    RegionFromIntervals({0, 0}, {0, 0}, {-2, 7}, {0, 0}), whole)
                    .pieces.At(0, 0)
                    .front()
                    .x),
            (Interval{-2, 7}));
}

TEST(MovementDistributionsTest, DuplicateTakesTheTransformRange) {
  TensorDistribution d(Region2DFromIntervals({0, 0}, {0, 0}));
  d.pieces.At(0, 0).push_back(Piece({0, 0}, {0, 0}, {0, 0}, {0, 7}));
  TensorTransformProto transform;
  *transform.mutable_duplicate()->mutable_region() =
      RegionToProto(RegionFromIntervals({0, 0}, {0, 3}, {0, 0}, {0, 7}));
  // Only y is marked, so the other ranges of the transform's region are not taken over.
  transform.mutable_duplicate()->add_dimensions(DIMENSION_Y);
  const Region piece = DuplicateDistribution(transform, d).pieces.At(0, 0)[0];
  EXPECT_EQ(RangeHullInterval(piece.y), (Interval{0, 3}));
  // Stride 1 belongs to y: a row is one x position of 8 z elements.
  EXPECT_EQ(piece.box.strides[1], 8);
  // Duplicated along x, the rows of the layout grow to four pixels.
  TensorTransformProto along_x;
  *along_x.mutable_duplicate()->mutable_region() =
      RegionToProto(RegionFromIntervals({0, 0}, {0, 0}, {0, 3}, {0, 7}));
  along_x.mutable_duplicate()->add_dimensions(DIMENSION_X);
  const Region wide = DuplicateDistribution(along_x, d).pieces.At(0, 0)[0];
  EXPECT_EQ(RangeHullInterval(wide.x), (Interval{0, 3}));
  EXPECT_EQ(wide.box.intervals[2], (Interval{0, 3}));
  // A row is now 4 x positions of 8 elements, 4 * 8 = 32. The box lists batch, y, x, z, the
  // reverse of the dimension numbers.
  EXPECT_EQ(wide.box.strides[1], 32);
}

TEST(MovementDistributionsDeathTest, DuplicateOutsideItsRegionIsFatal) {
  TensorDistribution d(Region2DFromIntervals({0, 0}, {0, 0}));
  d.pieces.At(0, 0).push_back(Piece({0, 0}, {0, 5}, {0, 0}, {0, 7}));
  // The flags follow the dimension numbers, so the third one marks y, where the piece's [0:5]
  // reaches past the region's [0:3]. EXPECT_EXIT runs the statement in a child process and matches
  // its error output.
  EXPECT_EXIT(DuplicateTransformToDistribution(
                  RegionFromIntervals({0, 0}, {0, 3}, {0, 0}, {0, 7}),
                  {false, false, true, false}, d),
              ::testing::ExitedWithCode(1), "^Internal error");
}

TEST(MovementDistributionsTest, IntersectionKeepsOffsetsOfEmptiedTiles) {
  TensorDistribution d = TwoTiles();
  // A nonzero offset on the tile that is about to lose its piece, so that a reset to 0 would show.
  d.memory_offsets.At(0, 1) = 64;
  const TensorDistribution cut = DistributionIntersectRegion(
      RegionFromIntervals({0, 0}, {0, 3}, {0, 0}, {0, 7}), d);
  EXPECT_EQ(RangeHullInterval(cut.pieces.At(0, 0).front().x), (Interval{0, 0}));
  // The cut piece keeps the layout of the piece it was cut from.
  EXPECT_EQ(cut.pieces.At(0, 0).front().box, d.pieces.At(0, 0).front().box);
  EXPECT_TRUE(cut.pieces.At(0, 1).empty());
  EXPECT_EQ(cut.memory_offsets.At(0, 1), 64);
}

TEST(MovementDistributionsTest, EqualityComparesAllocationIds) {
  TensorDistribution a = TwoTiles();
  TensorDistribution b = TwoTiles();
  EXPECT_EQ(a, b);
  b.allocation_id = 3;
  EXPECT_NE(a, b);
  // The ids match again, so the inequality expected below can come only from the memory offset.
  a.allocation_id = 3;
  a.memory_offsets.At(0, 0) = 1;
  EXPECT_NE(a, b);
}

TEST(MovementDistributionsDeathTest, TransformWithoutAKindIsFatal) {
  TensorMovementLayerParameters movement;
  // The transform is added with no member of its oneof set.
  movement.add_transforms();
  EXPECT_EXIT(DistributionThroughTransforms(movement, TwoTiles()),
              ::testing::ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex::model
