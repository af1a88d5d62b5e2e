/*
 * Pins the bytes that die segments and partitions serialize to, and how they parse and merge.
 * Expected strings are put together record by record with Tag and Delimited and compared with the
 * real output, so a changed field number, wire type or presence rule breaks a test. The merge test
 * compares field values only.
 */
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "mlir/layer/options/die_partition.pb.h"
#include "mlir/layer/options/wire_fields_for_test.h"

namespace mlir::veltran_layer {
namespace {

using ::mlir::veltran_layer::wire_testing::Delimited;
using ::mlir::veltran_layer::wire_testing::Tag;
using ::testing::ElementsAre;

TEST(DiePartitionWireTest, EmptyMessagesWriteNothing) {
  DieSegment segment;
  // These scalars have no presence: an explicit 0 or empty string equals the default and takes no
  // bytes, so a reader cannot tell it from a field that was never set.
  segment.set_die_id(0);
  EXPECT_EQ(segment.ByteSizeLong(), 0u);
  DiePartition partition;
  partition.set_model_name("");
  EXPECT_EQ(partition.ByteSizeLong(), 0u);
}

TEST(DiePartitionWireTest, SegmentsRoundTripWithRepeatedOutputs) {
  DiePartition partition;
  partition.set_model_name("net");
  DieSegment* first = partition.add_segments();
  first->add_input_ops("in");
  first->add_output_ops("split");
  // The second "split" must survive in its place: the list keeps duplicates and order.
  first->add_output_ops("add");
  first->add_output_ops("split");
  partition.add_segments()->set_die_id(1);

  const std::string bytes = partition.SerializeAsString();
  // The die-0 segment writes no die id; the empty die-1 segment only it.
  EXPECT_EQ(bytes,
            Delimited(1, "net") +
                Delimited(2, Delimited(2, "in") + Delimited(3, "split") +
                                 Delimited(3, "add") + Delimited(3, "split")) +
                Delimited(2, Tag(1, 0) + "\x01"));
  DiePartition parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  ASSERT_EQ(parsed.segments_size(), 2);
  EXPECT_THAT(parsed.segments(0).output_ops(),
              ElementsAre("split", "add", "split"));
  EXPECT_EQ(parsed.segments(1).die_id(), 1);
}

TEST(DiePartitionWireTest, InvalidUtf8FailsTheSegmentAndThePartition) {
  // 0xff can never occur in UTF-8, and 0xc3 needs a continuation byte, which 0x28 is not.
  const std::string bad_segment = Delimited(2, "\xff");
  DieSegment segment;
  EXPECT_FALSE(segment.ParseFromString(bad_segment));
  EXPECT_FALSE(segment.ParseFromString(Delimited(3, "\xc3\x28")));
  DiePartition partition;
  EXPECT_FALSE(partition.ParseFromString(Delimited(1, "ok") +
                                         Delimited(2, bad_segment)));
  EXPECT_FALSE(partition.ParseFromString(Delimited(1, "\xff")));
}

TEST(DiePartitionWireTest, UnknownFieldsAreWrittenAfterTheKnownOnes) {
  const std::string unknown = Tag(9, 0) + "\x03";
  DieSegment segment;
  ASSERT_TRUE(segment.ParseFromString(unknown + Tag(1, 0) + "\x02"));
  EXPECT_EQ(segment.SerializeAsString(), Tag(1, 0) + "\x02" + unknown);

  const std::string segment_bytes = segment.SerializeAsString();
  DiePartition partition;
  // Each level keeps its own unknown field: the segment's stays inside its length-delimited
  // record, the partition's goes to the very end. The name arrives last but is written first.
  ASSERT_TRUE(partition.ParseFromString(unknown + Delimited(2, segment_bytes) +
                                        Delimited(1, "m")));
  EXPECT_EQ(partition.SerializeAsString(),
            Delimited(1, "m") + Delimited(2, segment_bytes) + unknown);
}

TEST(DiePartitionMergeTest, MergeAppendsListsAndKeepsUnsetScalars) {
  DieSegment into;
  into.set_die_id(2);
  into.add_input_ops("a");
  DieSegment from;
  from.add_input_ops("b");
  // The source never set its die id, so its 0 does not overwrite the 2.
  into.MergeFrom(from);
  EXPECT_EQ(into.die_id(), 2);
  EXPECT_THAT(into.input_ops(), ElementsAre("a", "b"));

  DiePartition whole;
  whole.set_model_name("kept");
  whole.add_segments()->set_die_id(0);
  DiePartition more;
  more.add_segments()->set_die_id(1);
  // Segments are appended, not matched up by die id.
  whole.MergeFrom(more);
  EXPECT_EQ(whole.model_name(), "kept");
  ASSERT_EQ(whole.segments_size(), 2);
  // A standalone copy of a segment outlives the partition it came from.
  DieSegment copy = whole.segments(1);
  whole.Clear();
  EXPECT_EQ(copy.die_id(), 1);
}

}  // namespace
}  // namespace mlir::veltran_layer
