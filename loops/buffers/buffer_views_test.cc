/*
 * Checks the derived views with small boxes whose addresses and intervals can be worked out by
 * hand. Box gives the intervals in the order z, x, y, batch, thread, and Placed adds an address, 0
 * unless stated, which the margins and the narrowing of a larger box need. Refused input ends the
 * process with code 1, so those cases use EXPECT_EXIT; it runs its statement in a child process,
 * and nothing changed there reaches the lines after it.
 */
#include "loops/buffers/buffer_views.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using model::kEmptyInterval;
using testing::Box;
using testing::Placed;
using testing::Sliced;

// With the slice equal to the allocation the margins before are {0, -1} and the margins after are
// {4, 3}, both empty. Narrowing stops at y, which keeps four indices, with an offset of 0.
TEST(BufferViewsTest, WholeSliceHasEmptyMargins) {
  const MemoryBuffer whole = Placed(Box({0, 7}, {0, 3}, {0, 3}));
  EXPECT_TRUE(MarginBeforeX(whole).slice().box.x.empty());
  EXPECT_TRUE(MarginAfterX(whole).slice().box.x.empty());
  EXPECT_TRUE(MarginAfterY(whole).slice().box.y.empty());
  EXPECT_TRUE(MarginBeforeY(whole).slice().box.y.empty());
  EXPECT_TRUE(whole.IsContiguousSlice());
  EXPECT_EQ(whole.SliceByteOffset(), 0);
  EXPECT_EQ(NarrowToSlice(whole).address(), 0);
}

// The areas add up to the 10 x 10 plane: 20 before x, 40 after x, 12 on each side of y and 16 in
// the slice.
TEST(BufferViewsTest, MarginsTileThePlane) {
  MemoryBuffer buffer = Placed(Box({0, 7}, {0, 9}, {0, 9}));
  buffer.SetSlice(Box({0, 7}, {2, 5}, {3, 6}));
  EXPECT_EQ(MarginBeforeX(buffer).slice().box.x, (Interval{0, 1}));
  EXPECT_EQ(MarginBeforeX(buffer).slice().box.y, (Interval{0, 9}));
  EXPECT_EQ(MarginAfterX(buffer).slice().box.x, (Interval{6, 9}));
  EXPECT_EQ(MarginAfterY(buffer).slice().box.x, (Interval{2, 5}));
  EXPECT_EQ(MarginAfterY(buffer).slice().box.y, (Interval{7, 9}));
  EXPECT_EQ(MarginBeforeY(buffer).slice().box.y, (Interval{0, 2}));
}

TEST(BufferViewsTest, NarrowToSliceWalksFromThreadInward) {
  MemoryBuffer buffer = Placed(Box({0, 31}, {0, 15}, {0, 7}, {0, 0}, {0, 3}));
  buffer.SetSlice(Box({0, 31}, {0, 15}, {3, 5}, {0, 0}, {2, 2}));
  const MemoryBuffer narrowed = NarrowToSlice(buffer);
  // One thread is 32 x 16 x 8 = 4096 bytes and one y is 32 x 16 = 512. Thread narrows to one
  // index, so the walk goes on; batch has extent 1 and is skipped; y keeps three indices and ends
  // it, which leaves x whole.
  EXPECT_EQ(narrowed.address(), 2 * 4096 + 3 * 512);
  EXPECT_EQ(narrowed.allocated().box.thread, (Interval{2, 2}));
  EXPECT_EQ(narrowed.allocated().box.y, (Interval{3, 5}));
  EXPECT_EQ(narrowed.allocated().box.x, (Interval{0, 15}));
}

TEST(BufferViewsTest, NarrowToSliceStopsAtTheFirstWideSlice) {
  // y narrows to one index, so x narrows too; x keeps two indices, so z is
  // left as it was.
  MemoryBuffer buffer = Placed(Box({0, 3}, {0, 3}, {0, 3}), 4, 0, 1000);
  buffer.SetSlice(Box({1, 3}, {1, 2}, {2, 2}));
  const MemoryBuffer narrowed = NarrowToSlice(buffer);
  // One y is 16 bytes and one x is 4, so the start moves to 1036. The z start of 1 is not added,
  // because z was never reached.
  EXPECT_EQ(narrowed.address(), 1000 + 2 * 16 + 1 * 4);
  EXPECT_EQ(narrowed.allocated().box.y, (Interval{2, 2}));
  EXPECT_EQ(narrowed.allocated().box.x, (Interval{1, 2}));
  EXPECT_EQ(narrowed.allocated().box.z, (Interval{0, 3}));
}

TEST(BufferViewsTest, MarginsStartAtTheSourceRow) {
  MemoryBuffer buffer = Placed(Box({0, 7}, {0, 9}, {0, 9}), 4, 0, 64);
  buffer.SetSlice(Box({0, 7}, {2, 5}, {3, 6}));
  for (const MemoryBuffer& margin :
       {MarginBeforeX(buffer), MarginAfterX(buffer), MarginAfterY(buffer),
        MarginBeforeY(buffer)}) {
    // A margin's address is that of the shared allocation, not of the margin's first element; the
    // slice alone says where it lies.
    EXPECT_EQ(margin.address(), 64);
    EXPECT_EQ(margin.allocated().box.x, (Interval{0, 9}));
  }
}

TEST(BufferViewsTest, CopiesAndShifts) {
  const MemoryBuffer source = Placed(Box({0, 7}, {0, 3}), 4, 0, 64);
  const MemoryBuffer copy = CopyMemoryBufferWithBox(source, 8, Box({0, 3}));
  EXPECT_EQ(copy.address(), 72);
  EXPECT_EQ(copy.allocated().box.z, (Interval{0, 3}));
  EXPECT_TRUE(copy.slice().box.z.empty());
  // 32 elements from byte 8 would end at byte 40, past the 32 bytes of the source.
  EXPECT_EXIT(CopyMemoryBufferWithBox(source, 8, Box({0, 31})),
              ::testing::ExitedWithCode(1), "");

  MemoryBuffer shifted = Sliced(source, Box({0, 7}, {1, 2}));
  // ShiftRange moves the allocation and the slice together, here dimension 1 (x) by 3, so the
  // slice keeps its place inside the allocation.
  shifted.ShiftRange(1, 3);
  EXPECT_EQ(shifted.allocated().box.x, (Interval{3, 6}));
  EXPECT_EQ(shifted.slice().box.x, (Interval{4, 5}));
  shifted.SetRange(1, {5, 5});
  EXPECT_EQ(shifted.slice().box.x, (Interval{5, 5}));
  // Widening the slice back to {4, 5} is fatal although the allocation is {3, 6}: after the call
  // above the slice holds just {5, 5}.
  EXPECT_EXIT(shifted.SetRange(1, {4, 5}), ::testing::ExitedWithCode(1), "");
}

TEST(BufferViewsTest, Contiguity) {
  MemoryBuffer x_only = Placed(Box({0, 7}, {0, 9}, {0, 0}, {0, 0}, {0, 0}));
  x_only.SetSlice(Box({0, 7}, {2, 5}));
  // Full z runs and a single y make the four x columns one block.
  EXPECT_TRUE(x_only.IsContiguousSlice());
  MemoryBuffer z_cut = Placed(Box({0, 7}, {0, 0}, {0, 3}));
  // Half of each z run is left out while two y indices are kept, so the slice falls into two
  // pieces.
  z_cut.SetSlice(Box({0, 3}, {0, 0}, {0, 1}));
  EXPECT_FALSE(z_cut.IsContiguousSlice());
}

TEST(BufferViewsTest, ByteOffsetsOfASlice) {
  MemoryBuffer buffer = Placed(Box({0, 31}, {0, 15}), 4, /*data_type=*/1);
  buffer.SetSlice(Box({4, 31}, {2, 15}));
  // Elements take 2 bytes: the whole offset adds 4 in z and 2 x runs of 32, the offset of
  // dimension 1 the x runs alone.
  EXPECT_EQ(buffer.SliceByteOffset(), (4 + 2 * 32) * 2);
  EXPECT_EQ(buffer.DimensionByteOffset(1), 2 * 32 * 2);
}

TEST(BufferViewsTest, RowSlices) {
  const MemoryBuffer two_byte = Placed(Box({0, 255}), 64, /*data_type=*/1);
  EXPECT_EQ(RowSlice(two_byte, 3, 2).slice().box.z, (Interval{96, 159}));
  const MemoryBuffer four_byte = Placed(Box({0, 255}), 64, /*data_type=*/2);
  EXPECT_EQ(RowSlice(four_byte, 1, 3).slice().box.z, (Interval{16, 63}));
  // Row 1 would begin at byte 6, inside a 4-byte element.
  const MemoryBuffer odd = Placed(Box({0, 255}), 6, /*data_type=*/2);
  EXPECT_EXIT(RowSlice(odd, 1, 1), ::testing::ExitedWithCode(1), "");
}

TEST(BufferViewsTest, ByteElements) {
  MemoryBuffer words = Placed(Box({2, 5}), 4, /*data_type=*/2);
  EXPECT_EQ(AsByteElements(words).allocated().box.z, (Interval{8, 23}));
  EXPECT_EQ(AsByteElements(words).element_bytes, 1);
  // This buffer has no address, which is accepted because byte elements are returned as they are.
  const MemoryBuffer bytes(4, 0, Box({2, 5}));
  EXPECT_FALSE(AsByteElements(bytes).has_address());
}

TEST(BufferViewsTest, ScalarBufferShapes) {
  ScalarMemoryBuffer scalar(32, 10);
  scalar.byte_address = 0;
  EXPECT_EQ(MakeBufferShape(scalar).row_width, 32);
  EXPECT_EQ(MakeBufferShape(scalar).rows, 10);
  scalar.alignment_b_bytes = 64;
  EXPECT_EQ(MakeBufferShape(scalar).row_width, 64);
  EXPECT_EQ(MakeBufferShape(scalar).rows, 5);
  scalar.alignment_b_bytes = 96;
  EXPECT_EXIT(MakeBufferShape(scalar), ::testing::ExitedWithCode(1), "");
  scalar.alignment_b_bytes = 64;
  // Row 2 of 32 bytes starts at byte 64. The 3 rows are padded to 4, which make 2 rows of 64.
  const RowMemoryBuffer part = MakePartialBufferShape(scalar, 2, 3);
  EXPECT_EQ(part.rows, 2);
  EXPECT_EQ(part.address(), 64);
}

// Each row holds 4 z_in per cell and 4 z_out of 4 cells; z_out {0, 11} therefore takes three
// groups.
model::ParameterTensorLayout ParameterLayout() {
  model::ParameterTensorLayout layout;
  layout.tensor = Box({0, 15}, {0, 0}, {0, 0}, {0, 11});
  layout.tensor.row = model::ParameterRowLayout{{0, 3}, {0, 3}, 4};
  layout.memory = model::ParameterMemoryLayout{{0, 15}, {0, 0}, {0, 0},
                                               {0, 11}, {0, 0}, {0, 0}};
  return layout;
}

TEST(BufferViewsTest, TensorBufferPrefixesAndRows) {
  TensorMemoryBuffer buffer(128, 0, 32, ParameterLayout());
  buffer.SetStartRow(2);
  const TensorMemoryBuffer prefix = ZOutPrefix(buffer, 384);
  EXPECT_EQ(prefix.layout.tensor.row.z_out, (Interval{0, 2}));
  EXPECT_EQ(prefix.StartRow(), 2);
  EXPECT_EXIT(ZOutPrefix(buffer, 200), ::testing::ExitedWithCode(1), "");
  // Two rows of 4 z_in give z_in {0, 7}, and row 1 counted from start row 2 is row 3.
  const TensorMemoryBuffer rows = SplitRows(buffer, 1, 2);
  EXPECT_EQ(rows.layout.memory.z_in, (Interval{0, 7}));
  EXPECT_EQ(rows.StartRow(), 3);
  EXPECT_EQ(ParameterLayoutToString(rows).substr(0, 16), "row address: 3, ");
}

TEST(BufferViewsTest, SliceRegions) {
  MemoryBuffer buffer = Placed(Box({0, 7}, {0, 9}, {0, 9}));
  model::TensorLayout slice = Box({0, 7}, {2, 5}, {3, 6});
  // The tail is indexed by dimension, 1 for x and 2 for y. Region 3 adds the y tail (4 + 2) but
  // leaves x at 4, region 2 adds the x tail (4 + 1), and region 1 shows y without its tail.
  slice.box.tail[2] = 2;
  slice.box.tail[1] = 1;
  buffer.SetSlice(slice);
  EXPECT_EQ(model::RangeSize(buffer.SliceRegion(1).y), 4);
  EXPECT_EQ(model::RangeSize(buffer.SliceRegion(3).y), 6);
  EXPECT_EQ(model::RangeSize(buffer.SliceRegion(3).x), 4);
  EXPECT_EQ(model::RangeSize(buffer.SliceRegion(2).x), 5);
  // An empty x interval makes the region invalid.
  buffer.SetSlice(Box({0, 7}, kEmptyInterval));
  EXPECT_FALSE(model::RegionIsValid(buffer.SliceRegion(2)));
}

TEST(BufferViewsTest, Text) {
  const MemoryBuffer buffer = Placed(Box({0, 7}));
  // The text lists the intervals from thread down to z, the reverse of the order Box takes them
  // in.
  EXPECT_EQ(MemoryBufferToString(buffer),
            "byte address: 0, data_type: , allocated: T[0:0], B[0:0], Y[0:0], "
            "X[0:0], Z[0:7], slice: T[0:0], B[0:0], Y[0:0], X[0:0], Z[0:7]");
}

}  // namespace
}  // namespace korvex::tiles
