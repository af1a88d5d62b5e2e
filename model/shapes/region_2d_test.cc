#include "model/shapes/region_2d.h"

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

Region2D Boxed(int32_t y_stride) {
  Region2D region = DenseRegion2D({0, 3}, {0, 7});
  region.box.intervals = {Interval{0, 3}, Interval{0, 7}};
  region.box.strides = {y_stride, 1};
  return region;
}

TEST(Region2DTest, TextForms) {
  EXPECT_EQ(Region2DToString(Region2D()), "(INVALID)");
  EXPECT_EQ(Region2DToString(DenseRegion2D({0, 3}, {0, 7})), "[0:3][0:7]");
  EXPECT_EQ(Region2DToString(Boxed(8)), "[0:3][0:7]p i=[0:3][0:7],s=8/1,o=0");
  EXPECT_EQ(Region2DToString(Boxed(16)), "[0:3][0:7]? i=[0:3][0:7],s=16/1,o=0");
  Region2D padded = DenseRegion2D({0, 1}, {0, 1});
  RangeAppend(&padded.x, true, 2);
  EXPECT_EQ(Region2DToString(padded), "{v[0:1]}{v[0:1]p[2:3]}");
}

TEST(Region2DTest, ContainmentAndEquality) {
  const DenseRegion2D block({0, 3}, {0, 7});
  EXPECT_TRUE(Region2DContains(block, 3, 7));
  EXPECT_FALSE(Region2DContains(block, 4, 0));
  EXPECT_FALSE(Region2DContains(Region2D(), 0, 0));
  EXPECT_EQ(Region2DHeight(block), 4);
  EXPECT_EQ(Region2DWidth(block), 8);
  EXPECT_EQ(Region2DHeight(Region2D()), 0);
  // An unset box compares equal whatever its stale fields.
  Region2D stale = block;
  stale.box.strides = {8, 0};
  EXPECT_EQ(stale, block);
  EXPECT_NE(Boxed(8), Boxed(16));
  EXPECT_NE(Boxed(8), static_cast<const Region2D&>(block));
  EXPECT_TRUE(Region2DSameBounds(Boxed(16), block));
}

TEST(Region2DTest, IntersectInPlaceNeedsAgreeingBoxes) {
  Region2D a = DenseRegion2D({0, 3}, {0, 3});
  a.IntersectInPlace(DenseRegion2D({2, 5}, {1, 1}));
  EXPECT_EQ(a, Region2DFromIntervals({2, 3}, {1, 1}));
  Region2D boxed = Boxed(8);
  EXPECT_EXIT(boxed.IntersectInPlace(Boxed(16)), testing::ExitedWithCode(1),
              "");
}

RelayoutRecord Record(int first_non_unit) {
  std::array<Interval, kRelayoutRank> intervals;
  for (int k = 0; k < kRelayoutRank; ++k) {
    intervals[k] = k < first_non_unit ? Interval{0, 0} : Interval{0, k};
  }
  return RelayoutRecordFromIntervals(intervals);
}

TEST(RelayoutRecordTest, PrintRankAndText) {
  EXPECT_EQ(Region10DToString(RelayoutRecord()), "(INVALID)");
  RelayoutRecord record = Record(kRelayoutRank);
  EXPECT_EQ(RelayoutRecordPrintRank(record), 5);
  EXPECT_EQ(Region10DToString(record), "[0:0][0:0][0:0][0:0][0:0]");
  RelayoutRecord deeper = Record(2);
  EXPECT_EQ(RelayoutRecordPrintRank(deeper), 2);
  deeper.box = MakeStridedBoxND(deeper);
  EXPECT_TRUE(deeper.MatchesStridedBox());
  EXPECT_EQ(Region10DToString(deeper),
            "[0:2][0:3][0:4][0:5][0:6][0:7][0:8][0:9]p "
            "i=[0:2][0:3][0:4][0:5][0:6][0:7][0:8][0:9],"
            "s=604800/151200/30240/5040/720/90/10/1,o=0");
  // All ten intervals [0:0] still print five dimensions.
  StridedBoxND unit;
  unit.intervals.fill(Interval{0, 0});
  EXPECT_EQ(StridedBoxNDToString(unit),
            "i=[0:0][0:0][0:0][0:0][0:0],s=0/0/0/0/0,o=0");
}

TEST(RelayoutRecordTest, AssignAllRangesKeepsTheBox) {
  RelayoutRecord record;
  EXPECT_FALSE(StridedBoxNDIsSet(record.box));
  record.box.offset = 7;
  const IndexRange range{{{false, 0, 1}, {true, 2, 3}}, 3};
  record.AssignAllRanges(range);
  for (const IndexRange& r : record.ranges) EXPECT_EQ(r, range);
  EXPECT_EQ(record.box.offset, 7);
}

TEST(RelayoutRecordTest, StridesHonourAlignments) {
  RelayoutRecord record = Record(8);  // Ranges 8 and 9: sizes 9 and 10.
  StridedBoxND box = MakeStridedBoxND(record, {{1, 16}});  // Range 8.
  EXPECT_EQ(box.strides[9], 1);
  EXPECT_EQ(box.strides[8], 16);
  EXPECT_EQ(box.strides[7], 144);
  EXPECT_FALSE(StridedBoxNDIsDense(box));
  EXPECT_EXIT(MakeStridedBoxND(RelayoutRecord()), testing::ExitedWithCode(1),
              "");
}

TEST(Region2DTest, BoxesOfOtherBoundsDoNotMatch) {
  // Away from the origin: the corner and the far edges.
  const DenseRegion2D block({2, 5}, {3, 9});
  EXPECT_TRUE(Region2DContains(block, 2, 3));
  EXPECT_TRUE(Region2DContains(block, 5, 9));
  EXPECT_FALSE(Region2DContains(block, 2, 2));
  EXPECT_FALSE(Region2DContains(block, 1, 3));

  // A dense box one column off the region.
  Region2D shifted = Boxed(8);
  shifted.box.intervals[1] = Interval{1, 8};
  EXPECT_FALSE(shifted.MatchesStridedBox());

  RelayoutRecord record = Record(8);
  record.box = MakeStridedBoxND(record);
  ASSERT_TRUE(record.MatchesStridedBox());
  record.ranges[9] = IndexRange{{{false, 1, 10}}, 1};
  EXPECT_FALSE(record.MatchesStridedBox());
}

}  // namespace
}  // namespace korvex::model
