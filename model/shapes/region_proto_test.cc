/*
 * Checks that a Region survives the trip to its message and back, and how the reader treats
 * messages that differ from what was written: gaps, split runs, a cleared multiplier, a dropped
 * range. WithYSegments starts from a valid written message and replaces only y, so the other three
 * ranges cannot affect a result. The last test feeds built output layers to OutputLayerRegionSize.
 * Fatal cases run under EXPECT_EXIT, which evaluates the call in a child process, so the test
 * itself carries on.
 */
#include "model/shapes/region_proto.h"

#include <string>

#include "gtest/gtest.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"

namespace korvex::model {
namespace {

using ::testing::ExitedWithCode;

// A region message of four ranges whose y range holds the given segments.
RegionProto WithYSegments(std::initializer_list<IndexSegment> segments,
                          int multiplier) {
  RegionProto message = RegionToProto(DenseRegion(1, 1, 1, 1));
  IndexRangeProto* y = message.mutable_ranges(1);
  // The written y already holds [0:0]; left in place, it would come first and set the start index
  // for reading.
  y->clear_segments();
  for (const IndexSegment& segment : segments) {
    IndexSegmentProto* s = y->add_segments();
    s->set_padding(segment.padding);
    s->set_first(segment.first);
    s->set_last(segment.last);
  }
  y->set_multiplier(multiplier);
  return message;
}

TEST(RegionProtoTest, RangesAreWrittenBatchFirst) {
  const RegionProto message = RegionToProto(DenseRegion(1, 8, 16, 32));
  ASSERT_EQ(message.ranges_size(), 4);
  EXPECT_EQ(message.ranges(0).segments(0).last(), 0);
  EXPECT_EQ(message.ranges(1).segments(0).last(), 7);
  EXPECT_EQ(message.ranges(2).segments(0).last(), 15);
  EXPECT_EQ(message.ranges(3).segments(0).last(), 31);
  // Padding false and multiplier 1 are written, not left out.
  EXPECT_TRUE(message.ranges(3).segments(0).has_padding());
  EXPECT_TRUE(message.ranges(3).has_multiplier());
}

TEST(RegionProtoTest, PaddedRepeatedRangesRoundTripWithoutTheBox) {
  Region region = DenseRegion(1, 4, 5, 3);
  RegionUpdateBox(&region);
  region.y = IndexRange{{{true, 0, 1}, {false, 2, 5}}, 2};
  const DenseRegion back = RegionFromProto(RegionToProto(region));
  EXPECT_EQ(IndexRangeToString(back.y), "{p[0:1]v[2:5]}x2");
  EXPECT_FALSE(back.box.is_set());
  // A set box and an unset one compare unequal, so the copy drops its box before the comparison.
  Region unboxed = region;
  unboxed.box = StridedBox();
  EXPECT_EQ(back, unboxed);
}

TEST(RegionProtoTest, ReadingUsesLengthsAndTheFirstStart) {
  struct Case {
    RegionProto message;
    const char* y;
  };
  // In the first case the lengths are 2 and 4, laid out from 5: padding takes 5 to 6, values 7 to
  // 10, and the stored 9 is ignored.
  const Case cases[] = {
      // A gap between segments closes.
      {WithYSegments({{true, 5, 6}, {false, 9, 12}}, 1), "{p[5:6]v[7:10]}"},
      // Neighbouring segments of one kind merge.
      {WithYSegments({{false, 0, 1}, {false, 2, 3}}, 1), "{v[0:3]}"},
      // A negative start is kept.
      {WithYSegments({{false, -3, 0}}, 1), "{v[-3:0]}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IndexRangeToString(RegionFromProto(c.message).y), c.y);
  }
  // A cleared multiplier reads as 0, not as 1, and is not fatal here.
  RegionProto no_multiplier = WithYSegments({{false, 0, 3}}, 1);
  no_multiplier.mutable_ranges(1)->clear_multiplier();
  EXPECT_EQ(RegionFromProto(no_multiplier).y.multiplier, 0);
}

TEST(RegionProtoTest, NegativeFirstIsATenByteVarint) {
  const RegionProto message = WithYSegments({{false, -3, 0}}, 1);
  IndexSegmentProto segment = message.ranges(1).segments(0);
  // Tags of three fields, one-byte padding and last, ten-byte first.
  EXPECT_EQ(segment.ByteSizeLong(), 3u + 1u + 10u + 1u);
}

TEST(RegionProtoTest, RangeWithoutSegmentsReadsAsEmpty) {
  Region region = DenseRegion(1, 2, 2, 2);
  region.x = IndexRange();
  const DenseRegion back = RegionFromProto(RegionToProto(region));
  EXPECT_TRUE(back.x.segments.empty());
  EXPECT_EQ(back.x.multiplier, 1);
}

TEST(RegionProtoDeathTest, MalformedMessagesAreFatal) {
  EXPECT_EXIT(RegionFromProto(RegionProto()), ExitedWithCode(1),
              "^Internal error");
  RegionProto three = RegionToProto(DenseRegion(1, 1, 1, 1));
  three.mutable_ranges()->RemoveLast();
  EXPECT_EXIT(RegionFromProto(three), ExitedWithCode(1), "^Internal error");
  // [4:2] has length 2 - 4 + 1 = -1.
  EXPECT_EXIT(RegionFromProto(WithYSegments({{false, 4, 2}}, 1)),
              ExitedWithCode(1), "^Internal error");
}

TEST(OutputLayerRegionSizeTest, FlatAndFourRangeForms) {
  EXPECT_EQ(OutputLayerRegionSize(MakeOutputLayer("o", 100, "in")), 100);
  Region region = DenseRegion(1, 2, 2, 16);
  // Repeats count towards the size: 16 indices twice give 32.
  region.z.multiplier = 2;
  EXPECT_EQ(OutputLayerRegionSize(MakeOutputLayerForRegion("o", region, "in")),
            32);
  LayerProto shifted = MakeOutputLayer("o", 100, "in");
  IndexSegmentProto* segment = shifted.mutable_output()
                                   ->mutable_output_region()
                                   ->mutable_ranges(0)
                                   ->mutable_segments(0);
  // [1:100] still holds 100 elements, but the flat form must start at 0.
  segment->set_first(1);
  segment->set_last(100);
  EXPECT_EXIT(OutputLayerRegionSize(shifted), ExitedWithCode(1),
              "^Internal error");
  LayerProto identity;
  identity.mutable_identity();
  EXPECT_EXIT(OutputLayerRegionSize(identity), ExitedWithCode(1),
              "^Internal error");
}

}  // namespace
}  // namespace korvex::model
