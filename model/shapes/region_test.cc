#include "model/shapes/region.h"

#include <vector>

#include "gtest/gtest.h"
#include "model/shapes/index_range.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

// batch [0:0], y [0:3], x [0:4], z [0:2] with its dense box.
Region BoxedRegion() {
  Region region = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 2});
  RegionUpdateBox(&region);
  return region;
}

TEST(RegionTest, DefaultRegionIsInvalid) {
  EXPECT_FALSE(RegionIsValid(Region()));
  EXPECT_EQ(RegionToString(Region()), "(INVALID)");
  Region repeated_zero = BoxedRegion();
  repeated_zero.y.multiplier = 0;
  EXPECT_EQ(RegionToString(repeated_zero), "(INVALID)");
}

TEST(RegionTest, TextForms) {
  const Region region = BoxedRegion();
  EXPECT_EQ(RegionToString(region),
            "[0:0][0:3][0:4][0:2]p i=[0:0][0:3][0:4][0:2],s=60/15/3/1,o=0");
  EXPECT_EQ(RegionShapeToString(region), "[1][4][5][3]");
  Region padded = region;
  padded.y = IndexRange{{{false, 0, 3}, {true, 4, 4}}, 1};
  EXPECT_EQ(RegionToString(padded),
            "{v[0:0]}{v[0:3]p[4:4]}{v[0:4]}{v[0:2]}? "
            "i=[0:0][0:3][0:4][0:2],s=60/15/3/1,o=0");
  EXPECT_EQ(RegionShapeToString(padded), "{v1}{v4p1}{v5}{v3}");
  EXPECT_EQ(JoinFourInts({1, -2, 3, 4}, " "), "1 -2 3 4");
}

TEST(RegionTest, ShiftToOriginMovesRangesAndBox) {
  Region region = RegionFromIntervals({0, 0}, {2, 5}, {0, 4}, {0, 2});
  RegionUpdateBox(&region);
  RegionShiftToOrigin(&region);
  EXPECT_EQ(IndexRangeToString(region.y), "{v[0:3]}");
  EXPECT_EQ(IntervalToString(region.box.intervals[1]), "[0:3]");
}

TEST(RegionTest, ContiguousHullWidensTheDimensionsInsideTheOutermostSpan) {
  const Region whole = RegionFromIntervals({0, 0}, {0, 2}, {0, 3}, {0, 9});
  struct Case {
    Region part;
    Region hull;
  };
  const std::vector<Case> cases = {
      // Rows of x that start inside a z row: z becomes whole.
      {RegionFromIntervals({0, 0}, {0, 0}, {0, 3}, {4, 9}),
       RegionFromIntervals({0, 0}, {0, 0}, {0, 3}, {0, 9})},
      // Two y rows of part of x: x and z become whole, y is kept.
      {RegionFromIntervals({0, 0}, {1, 2}, {1, 2}, {3, 5}),
       RegionFromIntervals({0, 0}, {1, 2}, {0, 3}, {0, 9})},
      // Already one run: part of a single z row, or whole rows.
      {RegionFromIntervals({0, 0}, {2, 2}, {1, 1}, {3, 5}),
       RegionFromIntervals({0, 0}, {2, 2}, {1, 1}, {3, 5})},
      {RegionFromIntervals({0, 0}, {1, 1}, {1, 2}, {0, 9}),
       RegionFromIntervals({0, 0}, {1, 1}, {1, 2}, {0, 9})},
  };
  const StridedBox box = MakeStridedBox(whole);
  for (const Case& c : cases) {
    const Region hull = ContiguousHull(whole, c.part);
    EXPECT_EQ(RegionToString(hull), RegionToString(c.hull));
    EXPECT_TRUE(StridedBoxCoversContiguously(box, hull));
  }
}

TEST(RegionTest, OffsetsAndPoints) {
  const StridedBox& box = BoxedRegion().box;
  EXPECT_EQ(StridedBoxOffsetOf(box, {0, 1, 2, 1}), 22);
  EXPECT_EQ(StridedBoxPointOf(box, 22).value(), (RegionPoint{0, 1, 2, 1}));
  EXPECT_TRUE(StridedBoxCoversContiguously(box, BoxedRegion()));

  // A gap after each row of x: offset 12 is y 0, x 4; offset 15 falls in the
  // gap, where no point of the box lies.
  StridedBox gapped = box;
  gapped.strides = {60, 16, 3, 1};
  EXPECT_EQ(StridedBoxPointOf(gapped, 12).value(), (RegionPoint{0, 0, 4, 0}));
  EXPECT_EQ(StridedBoxPointOf(gapped, 15).status().code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(StridedBoxPointOf(gapped, 16).value(), (RegionPoint{0, 1, 0, 0}));
  EXPECT_FALSE(StridedBoxCoversContiguously(gapped, BoxedRegion()));

  EXPECT_EXIT(StridedBoxOffsetOf(box, {0, 4, 0, 0}), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(StridedBoxOffsetOf(StridedBox(), {0, 0, 0, 0}), ExitedWithCode(1),
              "^Internal error");
}

TEST(RegionTest, AlignedStrides) {
  const Region region = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 2});
  const StridedBox box = MakeStridedBox(region, {{0, 4}, {1, 32}});
  EXPECT_EQ(box.strides, (std::array<int32_t, 4>{640, 160, 32, 4}));
  EXPECT_FALSE(box.is_dense());
}

TEST(RegionTest, BetweenPoints) {
  const Region region = BoxedRegion();
  const DenseRegion inner =
      RegionBetweenPoints(region, {0, 1, 2, 0}, {0, 1, 3, 2});
  EXPECT_EQ(IndexRangeToString(inner.y), "{v[1:1]}");
  EXPECT_EQ(IndexRangeToString(inner.x), "{v[2:3]}");
  EXPECT_EQ(IndexRangeToString(inner.z), "{v[0:2]}");
  const DenseRegion rows =
      RegionBetweenPoints(region, {0, 1, 2, 0}, {0, 2, 0, 0});
  EXPECT_EQ(IndexRangeToString(rows.y), "{v[1:2]}");
  EXPECT_EQ(IndexRangeToString(rows.x), "{v[0:4]}");
  EXPECT_EXIT(RegionBetweenPoints(region, {0, 2, 0, 0}, {0, 1, 0, 0}),
              ExitedWithCode(1), "^Internal error");
  const DenseRegion by_offsets = RegionOfOffsetRange(region, 15, 29);
  EXPECT_EQ(IndexRangeToString(by_offsets.y), "{v[1:1]}");
  EXPECT_EQ(IndexRangeToString(by_offsets.x), "{v[0:4]}");
}

TEST(RegionTest, SubtractAndUnion) {
  const Region a = BoxedRegion();
  Region b = a;
  b.SetDimension(0, {1, 1});
  const std::vector<Region> pieces = RegionSubtract(a, b);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(IndexRangeToString(pieces[0].z), "{v[0:0]}");
  EXPECT_EQ(IndexRangeToString(pieces[1].z), "{v[2:2]}");
  EXPECT_TRUE(RegionSubtract(a, a).empty());

  Region low = a;
  low.SetDimension(0, {0, 1});
  Region high = a;
  high.SetDimension(0, {2, 2});
  const std::vector<Region> joined = RegionUnion(low, high);
  ASSERT_EQ(joined.size(), 1u);
  EXPECT_EQ(IndexRangeToString(joined[0].z), "{v[0:2]}");

  Region first = a;
  first.SetDimension(2, {0, 0});
  first.SetDimension(1, {0, 1});
  Region second = a;
  second.SetDimension(2, {2, 3});
  second.SetDimension(1, {3, 4});
  EXPECT_EQ(RegionUnion(first, second).size(), 2u);
  EXPECT_EQ(RegionUnion(Region(), a).size(), 1u);
}

TEST(RegionTest, MergeDimensions) {
  Region region = BoxedRegion();
  ASSERT_TRUE(RegionCanMergeDimensions(region, 1, 2));
  RegionMergeDimensions(&region, 1, 2);
  EXPECT_EQ(IndexRangeToString(region.x), "{v[0:19]}");
  EXPECT_EQ(IndexRangeToString(region.y), "{v[0:0]}");
  EXPECT_EQ(IntervalToString(region.box.intervals[2]), "[0:19]");
  EXPECT_EQ(IntervalToString(region.box.intervals[1]), "[0:0]");
  EXPECT_EQ(region.box.strides[1], 60);
  EXPECT_EXIT(RegionCanMergeDimensions(region, 2, 1), ExitedWithCode(1),
              "^Internal error");
}

TEST(RegionTest, EqualityAndDenseConstruction) {
  EXPECT_EQ(DenseRegion(1, 4, 5, 3),
            RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 2}));
  EXPECT_NE(BoxedRegion(), RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 2}));
  Region padded = BoxedRegion();
  padded.z = IndexRange{{{true, 0, 0}, {false, 1, 2}}, 2};
  const DenseRegion dense(padded);
  EXPECT_EQ(IndexRangeToString(dense.z), "{v[0:5]}");
  EXPECT_TRUE(dense.box.is_set());
  EXPECT_EXIT(DenseRegion{Region{}}, ExitedWithCode(1), "^Internal error");
  EXPECT_TRUE(RegionIsValid(DenseRegion(1, 1, 1, 1)));
  EXPECT_FALSE(RegionIsValid(DenseRegion(1, 0, 1, 1)));
}

TEST(RegionTest, BoxEqualityAndDenseRanges) {
  StridedBox a = MakeStridedBox(DenseRegion(1, 2, 3, 4));
  StridedBox b = a;
  a.intervals[3] = {5, 4};
  b.intervals[3] = {0, -1};
  EXPECT_EQ(a, b);  // Both z intervals empty.
  b.offset = 1;
  EXPECT_NE(a, b);

  Region region = DenseRegion(1, 1, 1, 1);
  region.z = IndexRange{{{false, 2, 5}}, 3};
  region.y = IndexRange{};
  MakeDenseRanges(&region);
  EXPECT_EQ(IndexRangeToString(region.z), "{v[2:13]}");
  EXPECT_EQ(region.z.multiplier, 1);
  EXPECT_EQ(region.y.segments.size(), 1u);
  EXPECT_TRUE(region.y.segments[0].interval().empty());
}

TEST(RegionTest, EqualityComparesOnlyValidBoxesAndIgnoresEmptyBounds) {
  const Region plain = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 2});
  // Two different unset boxes: one with a zero stride, one with an empty
  // interval. Neither is compared.
  Region a = plain;
  a.box = MakeStridedBox(plain);
  a.box.strides[1] = 0;
  Region b = plain;
  b.box = MakeStridedBox(plain);
  b.box.intervals[2] = {3, 1};
  b.box.offset = 9;
  EXPECT_EQ(a, b);
  // One valid box against an unset one differs.
  Region boxed = plain;
  boxed.box = MakeStridedBox(plain);
  EXPECT_NE(boxed, a);
  EXPECT_NE(a, boxed);
  Region shifted = boxed;
  shifted.box.offset = 1;
  EXPECT_NE(boxed, shifted);

  // Ranges of one empty segment each compare equal whatever their bounds,
  // but not across padding flags or multipliers.
  Region empty_a = plain;
  empty_a.z = IndexRange{{{false, 0, -1}}, 1};
  Region empty_b = plain;
  empty_b.z = IndexRange{{{false, 7, 2}}, 1};
  EXPECT_EQ(empty_a, empty_b);
  empty_b.z.segments[0].padding = true;
  EXPECT_NE(empty_a, empty_b);
  empty_b.z = IndexRange{{{false, 7, 2}}, 2};
  EXPECT_NE(empty_a, empty_b);
}

TEST(RegionTest, RegionFromShape) {
  EXPECT_EQ(MakeRegionFromShape({1, 3, 3, 8}),
            RegionFromIntervals({0, 0}, {0, 2}, {0, 2}, {0, 7}));
  EXPECT_EXIT(MakeRegionFromShape({3, 3, 8}), ExitedWithCode(1), "");
  EXPECT_EXIT(MakeRegionFromShape({1, 0, 3, 8}), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::model

namespace korvex::model {
namespace {

// z [0:7], x [0:3], y [0:1], batch [0:0], dense.
Region DenseFourDimensions() {
  Region region = RegionFromIntervals({0, 0}, {0, 1}, {0, 3}, {0, 7});
  region.box = MakeStridedBox(region);
  return region;
}

TEST(StridedBoxTest, RaiseStrideRepacksTheOuterDimensions) {
  Region region = DenseFourDimensions();
  EXPECT_EQ(region.box.strides, (std::array<int32_t, 4>{64, 32, 8, 1}));
  EXPECT_TRUE(region.MatchesStridedBox());
  region.box.RaiseStride(2, 40);
  EXPECT_EQ(region.box.strides, (std::array<int32_t, 4>{80, 40, 8, 1}));
  EXPECT_FALSE(region.MatchesStridedBox());

  StridedBox shrink = DenseFourDimensions().box;
  EXPECT_EXIT(shrink.RaiseStride(2, 16), ::testing::ExitedWithCode(1), "");
  // y is not the dense product of x's extent and stride: fatal before
  // anything changes.
  StridedBox loose = DenseFourDimensions().box;
  loose.strides = {80, 40, 8, 1};
  EXPECT_EXIT(loose.RaiseStride(1, 16), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(loose.RaiseStride(4, 16), ::testing::ExitedWithCode(1), "");
}

TEST(StridedBoxTest, SameBoundsIgnoreSegmentsAndEmptyRangesAgree) {
  Region a = RegionFromIntervals(kEmptyInterval, {0, 1}, {0, 3}, {0, 7});
  Region b = a;
  EXPECT_TRUE(RegionSameBounds(a, b));
  // Padding segments with the same outer bounds compare equal.
  b.z = IndexRange();
  RangeAppend(&b.z, true, 2);
  RangeAppend(&b.z, false, 6);
  EXPECT_TRUE(RegionSameBounds(a, b));
  // An empty z range and [0:0] differ.
  Region empty_z = a;
  empty_z.z = IndexRange();
  Region one_z = RegionFromIntervals(kEmptyInterval, {0, 1}, {0, 3}, {0, 0});
  EXPECT_FALSE(RegionSameBounds(empty_z, one_z));
}

TEST(RegionTest, HullWidensEachRangeToOneSegment) {
  Region target = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 7});
  Region other = RegionFromIntervals({0, 0}, {2, 5}, {1, 1}, {8, 15});
  RegionHull(&target, other);
  EXPECT_EQ(target, RegionFromIntervals({0, 0}, {0, 5}, {0, 4}, {0, 15}));
  EXPECT_EQ(target.z.multiplier, 1);

  // A range without segments leaves the other's hull.
  Region no_z = other;
  no_z.z = IndexRange();
  RegionHull(&target, no_z);
  EXPECT_EQ(target.z, RegionFromIntervals({0, 0}, {0, 0}, {0, 0}, {0, 15}).z);
  Region both_empty = no_z;
  RegionHull(&both_empty, no_z);
  EXPECT_TRUE(both_empty.z.segments.empty());
}

TEST(StridedBoxTest, OffsetsAwayFromTheOrigin) {
  // y starts at 2 and the box at offset 7: a point's offset counts from the
  // box's first point.
  Region region = RegionFromIntervals({0, 0}, {2, 5}, {0, 4}, {0, 2});
  RegionUpdateBox(&region);
  region.box.offset = 7;
  EXPECT_EQ(StridedBoxOffsetOf(region.box, {0, 3, 1, 2}), 7 + 15 + 3 + 2);

  // x runs backwards: its last index sits at the lowest offset.
  StridedBox reversed = BoxedRegion().box;
  reversed.strides = {60, 15, -3, 1};
  reversed.offset = 12;
  EXPECT_EQ(StridedBoxOffsetRange(reversed, BoxedRegion()), (Interval{0, 59}));

  // Equal strides (y holds one element): the outer dimension takes the
  // quotient, and y keeps its only index 3.
  Region one_row = RegionFromIntervals({0, 1}, {3, 3}, {0, 4}, {0, 2});
  RegionUpdateBox(&one_row);
  ASSERT_EQ(one_row.box.strides, (std::array<int32_t, 4>{15, 15, 3, 1}));
  EXPECT_EQ(StridedBoxPointOf(one_row.box, 20).value(),
            (RegionPoint{1, 3, 1, 2}));

  // A repeated z range strides x by its whole size.
  Region repeated = RegionFromIntervals({0, 0}, {0, 1}, {0, 1}, {0, 0});
  repeated.z = IndexRange{{{false, 0, 1}, {true, 2, 2}}, 2};
  EXPECT_EQ(MakeStridedBox(repeated).strides,
            (std::array<int32_t, 4>{24, 12, 6, 1}));
}

TEST(RegionTest, ContainsAndSameBoundsSeeEveryDimension) {
  const Region one = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 2});
  const Region two = RegionFromIntervals({0, 1}, {0, 3}, {0, 4}, {0, 2});
  EXPECT_TRUE(RegionContains(two, one));
  EXPECT_FALSE(RegionContains(one, two));
  EXPECT_FALSE(RegionSameBounds(one, two));

  Region cut = two;
  RegionIntersect(&cut, RegionFromIntervals({1, 2}, {2, 5}, {0, 4}, {1, 1}));
  EXPECT_EQ(cut, RegionFromIntervals({1, 1}, {2, 3}, {0, 4}, {1, 1}));
}

TEST(RegionTest, SubtractAcrossTwoDimensions) {
  const Region a = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 2});
  // b cuts one z plane and a run of x inside it: z pieces take all of x,
  // the x pieces only the plane b leaves.
  const std::vector<Region> pieces =
      RegionSubtract(a, RegionFromIntervals({0, 0}, {0, 3}, {1, 2}, {1, 1}));
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0], RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 0}));
  EXPECT_EQ(pieces[1], RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {2, 2}));
  EXPECT_EQ(pieces[2], RegionFromIntervals({0, 0}, {0, 3}, {0, 0}, {1, 1}));
  EXPECT_EQ(pieces[3], RegionFromIntervals({0, 0}, {0, 3}, {3, 4}, {1, 1}));

  // Disjoint in z (and different in x): a stays whole, in one piece.
  const std::vector<Region> apart =
      RegionSubtract(a, RegionFromIntervals({0, 0}, {0, 3}, {3, 9}, {5, 6}));
  ASSERT_EQ(apart.size(), 1u);
  EXPECT_EQ(apart[0], a);
}

TEST(RegionTest, UnionForms) {
  const Region base = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 3});
  Region low = base;
  low.SetDimension(0, {0, 1}).SetDimension(1, {0, 1});
  Region diagonal = base;
  diagonal.SetDimension(0, {2, 3}).SetDimension(1, {2, 3});
  EXPECT_FALSE(RegionsAdjacentInOneDimension(low, diagonal));
  Region beside = low;
  beside.SetDimension(0, {2, 3});
  EXPECT_TRUE(RegionsAdjacentInOneDimension(low, beside));
  EXPECT_TRUE(RegionsAdjacentInOneDimension(beside, low));

  // b contains a: b.
  EXPECT_EQ(RegionUnion(low, base), (std::vector<Region>{base}));

  // Overlapping and different in y and z: a, then b's pieces outside a.
  Region a = base;
  a.SetDimension(2, {0, 1}).SetDimension(0, {0, 1});
  Region b = base;
  b.SetDimension(2, {1, 2}).SetDimension(0, {1, 2});
  const std::vector<Region> united = RegionUnion(a, b);
  ASSERT_EQ(united.size(), 3u);
  EXPECT_EQ(united[0], a);
  EXPECT_EQ(united[1], RegionFromIntervals({0, 0}, {1, 2}, {0, 4}, {2, 2}));
  EXPECT_EQ(united[2], RegionFromIntervals({0, 0}, {2, 2}, {0, 4}, {1, 1}));
}

TEST(RegionTest, MergeRefusals) {
  const Region plain = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 2});
  Region off_origin = plain;
  off_origin.SetDimension(1, {1, 5});
  Region padded = plain;
  padded.z = IndexRange{{{false, 0, 1}, {true, 2, 2}}, 1};
  Region gapped = plain;
  gapped.box = MakeStridedBox(plain, {{2, 16}});  // y stride 16, not 15.
  const struct {
    const char* name;
    const Region& region;
    int inner;
    int outer;
    bool expected;
  } cases[] = {
      {"z into x", plain, 0, 1, true},
      {"z into y over five x", plain, 0, 2, false},
      {"x off the origin", off_origin, 1, 2, false},
      {"padding", padded, 1, 2, false},
      {"y stride beyond x", gapped, 1, 2, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RegionCanMergeDimensions(c.region, c.inner, c.outer), c.expected)
        << c.name;
  }
}

TEST(RegionDeathTest, HullNeedsAgreeingBoxes) {
  // Boxes that are both unset but differ in their offset disagree.
  Region target = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 7});
  Region other = target;
  other.box.offset = 4;
  EXPECT_EXIT(RegionHull(&target, other), ::testing::ExitedWithCode(1), "");
  // So do a set box and an unset one.
  Region boxed = BoxedRegion();
  Region unboxed = RegionFromIntervals({0, 0}, {0, 3}, {0, 4}, {0, 2});
  EXPECT_EXIT(RegionHull(&boxed, unboxed), ::testing::ExitedWithCode(1), "");
  // And padding has no hull.
  Region padded = unboxed;
  padded.z = IndexRange();
  RangeAppend(&padded.z, true, 1);
  RangeAppend(&padded.z, false, 2);
  EXPECT_EXIT(RegionHull(&padded, unboxed), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::model
