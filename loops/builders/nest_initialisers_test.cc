/*
 * Builds nests from small buffers and compares base, loop order, bounds, trip counts and
 * attributes with values worked out by hand, so a change in a builder behind an initialiser shows
 * up here too. The cases share no buffers and can run in any order. Broken preconditions are
 * tested as process exits, which gtest runs in a child process so that the other tests carry on.
 */
#include "loops/builders/nest_initialisers.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::tiles {
namespace {

using testing::Box;
using testing::Parameters;
using testing::Placed;
using testing::Sliced;

// An absent attribute makes value() throw, so it fails the test instead of reading as zero.
AttributeValuePair Attribute16(const LoopNest& nest) {
  return nest.AttributeValue(kAccessBytesKind).value();
}

TEST(NestInitialisersTest, ElementLoopsTakeTheRowWidthOnRequest) {
  // Box bounds are inclusive: z {0, 7} is 8 one-byte elements, which fill one 8-byte row. The last
  // argument, 16, is the byte address expected as the base.
  const MemoryBuffer buffer = Placed(Box({0, 7}, {0, 2}), 8, 0, 16);
  const TensorMemoryBuffer parameters = Parameters(16, 4, 16, 4, 4, 4, 1);
  const MarkingSplitLoopNest with = InitElementLoops(buffer, parameters, true);
  EXPECT_EQ(with.base, 16);
  EXPECT_TRUE(with.loops[0].attributes.Has(kAccessBytesKind));
  EXPECT_EQ(Attribute16(with).value, 8);
  EXPECT_EQ(with.loops.back().name, "zz");
  const MarkingSplitLoopNest without =
      InitElementLoops(buffer, parameters, false);
  EXPECT_FALSE(without.AttributeValue(kAccessBytesKind).has_value());
  // The flag may change widths and attributes, but not the number of loops.
  EXPECT_EQ(without.size(), with.size());
}

TEST(NestInitialisersTest, RowNestsCountFromTheStartRow) {
  // Rows of 4 bytes from byte 32 (row 8); 6 z bytes take 2 rows.
  const MemoryBuffer buffer = Placed(Box({0, 5}, {0, 2}), 4, 0, 32);
  const LoopNest nest = InitFromBufferRows(buffer);
  EXPECT_EQ(nest.base, 8);
  EXPECT_EQ(nest.address_mode, 2);
  EXPECT_EQ(nest.loops[0].ToString(), "(z = 0; z < 2; z += 1)");
  // Each x position takes the 2 rows of its z line, so x steps by 2 and its 3 positions end at 6.
  EXPECT_EQ(nest.loops[1].ToString(), "(x = 0; x < 6; x += 2)");
  EXPECT_FALSE(nest.nest_attributes.Has(kAccessBytesKind));
}

TEST(NestInitialisersTest, CopyNestsWalkTheLowerBuffer) {
  TensorMemoryBuffer low = Parameters(16, 4, 16, 4, 4, 4, 1);
  TensorMemoryBuffer high = low;
  low.SetStartRow(3);
  high.SetStartRow(7);
  // A slice of 64 bytes: four rows of 4 z_out x 4 bytes.
  const MemoryBuffer slice = Placed(Box({0, 63}), 4);
  // Both argument orders must give the same nest: base at the lower start row, 3, and an offset of
  // 7 - 3 = 4.
  for (const RowAccessLoopNest& nest :
       {InitDoubleBufferedSliceCopy(low, high, slice, false),
        InitDoubleBufferedSliceCopy(high, low, slice, false)}) {
    EXPECT_EQ(nest.base, 3);
    EXPECT_EQ(nest.double_buffer_offset, 4);
    EXPECT_EQ(nest.row_access_bytes, 16);
    EXPECT_EQ(nest.loops[1].name, "double_buffer");
    // The slice fills the buffer's four rows exactly once, which leaves this loop a single trip.
    EXPECT_EQ(nest.loops[1].Trip(), 1);
  }
  // On a tie the second buffer walks.
  TensorMemoryBuffer twin = low;
  // The two buffers now differ only in row width, so the width of the nest tells which one was
  // walked.
  twin.row_width = 32;
  EXPECT_EQ(InitDoubleBufferedSliceCopy(low, twin, slice, false).row_width, 32);
  EXPECT_EQ(InitForCopy(low, twin, 64).row_access_bytes, 16);

  const RowAccessLoopNest xyb =
      InitDoubleBufferedSliceCopy(low, high, Placed(Box({0, 31}), 4), true);
  EXPECT_EQ(xyb.loops[0].name, "z");
  EXPECT_EQ(xyb.loops[2].name, "x_y_b");
}

TEST(NestInitialisersTest, DoubleBufferedHalvesAlternateBetweenRowHalves) {
  // Two copies of 4 rows (16 z_in in cells of 4) from row 3.
  TensorMemoryBuffer buffer = Parameters(16, 4, 16, 4, 4, 4, 1, 2);
  buffer.SetStartRow(3);
  ASSERT_EQ(buffer.RequiredRows(), 8);
  const RowAccessLoopNest halves =
      InitDoubleBufferedHalves(buffer, Placed(Box({0, 63}), 4), false);
  // The eight rows are cut at row 3 + 4 = 7, so the first half is the lower one and the offset is
  // the size of a half.
  EXPECT_EQ(halves.base, 3);
  EXPECT_EQ(halves.double_buffer_offset, 4);
  EXPECT_EQ(halves.loops[1].name, "double_buffer");

  // Three rows cannot be halved.
  const TensorMemoryBuffer odd = Parameters(16, 4, 12, 4, 4, 4, 1);
  // 12 z_in in cells of 4 make 3 rows, and 3 % 2 fails the check that guards the split.
  ASSERT_EQ(odd.RequiredRows(), 3);
  EXPECT_DEATH(InitDoubleBufferedHalves(odd, Placed(Box({0, 63}), 4), false),
               "");
}

TEST(NestInitialisersTest, OuterRowCopyInBlocks) {
  TensorMemoryBuffer source = Parameters(16, 4, 16, 4, 4, 4, 1);
  source.SetStartRow(5);
  // Four rows do not fit in a block of 3, so an outer loop is needed.
  const RowAccessLoopNest blocks = InitOuterRowCopy(source, 3);
  EXPECT_EQ(blocks.base, 5);
  EXPECT_EQ(blocks.address_mode, 2);
  ASSERT_EQ(blocks.size(), 2);
  EXPECT_EQ(blocks.loops[1].name, "outer");
  const RowAccessLoopNest whole = InitOuterRowCopy(source, 64);
  // A block of 64 rows holds all four, so there is no outer loop, and the position mark is
  // expected on the nest itself.
  ASSERT_EQ(whole.size(), 1);
  EXPECT_TRUE(whole.nest_attributes.Has(kPosition2Kind));
}

// A cached region of narrow memory sent in z-out blocks of wide rows of 16
// bytes (4 narrow rows each): 2 rows of scale and bias and 3 parameter
// rows a block, 5 blocks, loaded twice, 2 narrow rows a send. The scale
// and bias rows are the prologue of each block; without them there is no
// prologue, and with one load no "xy_out" loop.
TEST(NestInitialisersTest, NarrowCachedBlocksInWideRows) {
  // Byte 160 in rows of 4 bytes is row 40, the base expected below.
  const MemoryBuffer region = Placed(Box({0, 3}, {0, 99}), 4, 0, 40 * 4);
  const struct {
    // The braces below fill this in order: prologue rows, parameter rows, rows per block, blocks,
    // repeats.
    CachedBlockWalk walk;
    int32_t loops;
    bool prologue;
  } cases[] = {
      {{2, 3, 1, 5, 2}, 3, true},
      {{0, 3, 1, 5, 2}, 3, false},
      {{2, 3, 1, 5, 1}, 2, true},
  };
  for (const auto& c : cases) {
    // Gives each case its own trace number: 22, 2 and 21.
    SCOPED_TRACE(c.walk.prologue_rows * 10 + c.walk.repeats);
    const LoopNest nest = InitXYOutZZOutCopyB(region, c.walk, 16, 2);
    EXPECT_EQ(nest.base, 40);
    ASSERT_EQ(nest.size(), c.loops);
    // With 4 narrow rows to a wide one, the 2 prologue rows take 8 and the 3 parameter rows 12, so
    // a block is 20 narrow rows, or 12 without a prologue.
    const int32_t before = c.walk.prologue_rows * 4;
    const int32_t block = before + 3 * 4;
    EXPECT_EQ(nest.loops[0].name, "innermost");
    EXPECT_EQ(nest.loops[0].begin, before);
    EXPECT_EQ(nest.loops[0].end, block);
    EXPECT_EQ(nest.loops[0].step, 2);
    EXPECT_EQ(nest.loops.back().name, "zz_out");
    EXPECT_EQ(nest.loops.back().end, 5 * block);
    EXPECT_EQ(nest.loops.back().step, block);
    EXPECT_EQ(Attribute16(nest).value, 8);
    EXPECT_EQ(nest.prologue.has_value(), c.prologue);
    if (c.prologue) {
      // The size counts sends, not rows: 8 narrow rows at 2 a send are 4.
      EXPECT_EQ(nest.prologue->size, 4);
      EXPECT_EQ(nest.prologue->stride, block);
      // One past the last row of the region: 40 + 5 x 20 = 140.
      EXPECT_EQ(nest.prologue->outer_limit_row_address, 40 + 5 * block);
      // The mark sits on "xy_out" when the region is loaded more than once, and on "innermost"
      // when that loop is missing.
      EXPECT_TRUE(
          nest.loops[c.loops == 3 ? 1 : 0].attributes.Has(kPrologueKind));
    }
  }
}

TEST(NestInitialisersTest, InnerOuterBufferWalksRowsThenAlternatesHalves) {
  TensorMemoryBuffer doubled = Parameters(16, 4, 4, 4, 4, 4, 1, 2);
  ASSERT_EQ(doubled.RowsPerBuffer(), 1);
  doubled.byte_address = 64;
  const LoopNest nest = InitInnerOuterBuffer(doubled, 3, 5);
  EXPECT_EQ(nest.base, 64);
  EXPECT_EQ(nest.address_mode, 1);
  EXPECT_EQ(nest.row_width, 16);
  ASSERT_EQ(nest.size(), 2);
  EXPECT_EQ(nest.loops[0].name, "inner");
  EXPECT_EQ(nest.TripCount(0), 3);
  EXPECT_EQ(nest.loops[1].name, "outer");
  EXPECT_EQ(nest.TripCount(1), 5);
  EXPECT_TRUE(nest.loops[1].attributes.Has(kDoubleBufferKind));
  EXPECT_TRUE(nest.loops[1].attributes.Has(kPosition2Kind));
  EXPECT_EQ(nest.double_buffer_offset, 4);

  TensorMemoryBuffer unplaced = doubled;
  // reset() takes the address away, which is not the same as an address of 0.
  unplaced.byte_address.reset();
  EXPECT_EXIT(InitInnerOuterBuffer(unplaced, 3, 5),
              ::testing::ExitedWithCode(1), "");
}

TEST(NestInitialisersTest, InnerOuterCountsPassesOfZRowsAndPositions) {
  const TensorMemoryBuffer parameters = Parameters(16, 8, 4, 4, 4, 4, 1);
  // 10 two-byte elements in 16-byte rows: 2 rows; 3 x 2 positions in each
  // of two batches.
  MemoryBuffer data(16, 0, Box({0, 9}, {0, 2}, {0, 1}, {0, 1}));
  data.element_bytes = 2;
  // The initialiser measures the slice and not the allocation, so the slice is set to the whole
  // buffer.
  data.SetSlice(data.allocated());
  struct Case {
    int32_t len, n, inner;
  };
  // The inner trips are n / len passes of 2 rows: 1 x 2, 3 x 2 and 1 x 2. The outer trips stay at
  // 3 x 2 x 2 = 12, whatever `len` and `n` are.
  for (const Case& c : {Case{4, 4, 2}, Case{2, 6, 6}, Case{1, 1, 2}}) {
    const LoopNest nest = InitInnerOuter(parameters, data, c.len, c.n);
    EXPECT_EQ(nest.address_mode, 3);
    EXPECT_EQ(nest.base, 0);
    ASSERT_EQ(nest.size(), 2);
    EXPECT_EQ(nest.TripCount(0), c.inner) << c.len << " " << c.n;
    EXPECT_EQ(nest.TripCount(1), 12);
    EXPECT_FALSE(nest.loops[0].addressed);
    // With no buffer to alternate over, the offset is the `line_bytes` of `parameters`.
    EXPECT_EQ(nest.double_buffer_offset, 8);
  }
  // Two does not divide 3; in the call after it, a `len` of 4 exceeds an `n` of 2.
  EXPECT_EXIT(InitInnerOuter(parameters, data, 2, 3),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(InitInnerOuter(parameters, data, 4, 2),
              ::testing::ExitedWithCode(1), "");
}

TEST(NestInitialisersTest, IterationAttributesHoldTheLastStepAndLine) {
  // 32-byte lines of 4-byte lanes, 16 elements a step.
  struct Case {
    // `z_end` is inclusive, so 39 means 40 elements. Kinds 0, 1 and 2 have elements of 1, 2 and 4
    // bytes.
    int32_t z_end, element_kind;
    // In each pair the first number is the regular amount and the second that of the last step or
    // line, which equals the first when nothing is left over.
    AttributeValuePair step, lanes;
    int32_t trips;
  };
  for (const Case& c : {
           Case{39, 0, {16, 8}, {8, 2}, 3},   // 40 bytes: 8 past a line
           Case{31, 0, {16, 16}, {8, 8}, 2},  // whole steps, whole lines
           Case{39, 1, {16, 8}, {8, 4}, 3},   // 80 bytes of 2-byte elements
           Case{7, 2, {16, 8}, {8, 8}, 1},    // 32 bytes of 4-byte elements
       }) {
    const LoopNest nest = InitIterWithAttributes(32, 4, c.element_kind,
                                                 Box({0, c.z_end}).box, 16);
    const AttributeValuePair step =
        nest.AttributeValue(kTensorOperationPositionKind).value();
    const AttributeValuePair lanes =
        nest.AttributeValue(kTensorOperationValueMaskKind).value();
    EXPECT_EQ(step.value, c.step.value) << c.z_end << " " << c.element_kind;
    EXPECT_EQ(step.alternate_value, c.step.alternate_value) << c.z_end;
    EXPECT_EQ(lanes.value, c.lanes.value) << c.z_end;
    EXPECT_EQ(lanes.alternate_value, c.lanes.alternate_value)
        << c.z_end << " " << c.element_kind;
    EXPECT_EQ(nest.address_mode, 3);
    EXPECT_EQ(nest.base, 0);
    ASSERT_EQ(nest.size(), 1);
    EXPECT_EQ(nest.loops[0].name, "iter");
    EXPECT_FALSE(nest.loops[0].addressed);
    // Trips round up: 40 elements at 16 a step take 3, and 8 elements still take 1.
    EXPECT_EQ(nest.TripCount(0), c.trips);
  }
  // Lanes that do not divide the line, or the bytes of the last line.
  EXPECT_EXIT(InitIterWithAttributes(32, 12, 0, Box({0, 39}).box, 16),
              ::testing::ExitedWithCode(1), "");
  // 42 bytes leave 10 past the first line, which 4-byte lanes cannot cover evenly. The call above
  // stops earlier, as 32 % 12 is not zero.
  EXPECT_EXIT(InitIterWithAttributes(32, 4, 0, Box({0, 41}).box, 16),
              ::testing::ExitedWithCode(1), "");
}

TEST(NestInitialisersTest, ByteIterationStartsAtTheBufferAddress) {
  // 10 x 3 one-byte elements read 16 bytes at a time from byte 64.
  const MemoryBuffer buffer =
      Sliced(Placed(Box({0, 9}, {0, 2}), 16, 0, 64), Box({0, 9}, {0, 2}));
  const LoopNest nest = InitIterB(buffer, 16);
  EXPECT_EQ(nest.base, 64);
  EXPECT_EQ(nest.address_mode, 1);
  ASSERT_EQ(nest.size(), 1);
  EXPECT_EQ(nest.loops[0].name, "iter");
  // The x positions are counted without padding each to a row: 3 x 10 = 30 bytes make 2 steps of
  // 16, where a row for each x would need 3.
  EXPECT_EQ(nest.TripCount(0), 2);
  MemoryBuffer unplaced = buffer;
  unplaced.byte_address.reset();
  EXPECT_EXIT(InitIterB(unplaced, 16), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
