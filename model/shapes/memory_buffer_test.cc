/*
 * Checks the row and byte arithmetic, the address handling, the slice containment and the copying
 * of memory buffers against small hand-computed layouts. Most tests build boxes through one helper
 * whose unnamed dimensions default to a single position, so only the listed intervals matter. The
 * death tests expect exit status 1 with nothing written to stderr.
 */
#include "model/shapes/memory_buffer.h"

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

TensorLayout Box(Interval z, Interval x = {0, 0}, Interval y = {0, 0},
                 Interval batch = {0, 0}, Interval thread = {0, 0}) {
  TensorLayout layout;
  layout.box = TensorBox{z, x, y, batch, thread};
  return layout;
}

TEST(MemoryBufferTest, RowsPackOnlyZ) {
  // Ten one-byte elements take ceil(10 / 4) = 3 rows, while the byte count stays 10 and isn't
  // padded to 12.
  MemoryBuffer buffer(4, 0, Box({0, 9}));
  EXPECT_EQ(buffer.RequiredBytes(), 10);
  EXPECT_EQ(buffer.RequiredRows(), 3);
  // Each x position starts on a new row: 8 bytes of z fill 2 rows, times 3 positions gives 6.
  buffer = MemoryBuffer(4, 0, Box({0, 7}, {0, 2}));
  EXPECT_EQ(buffer.RequiredRows(), 6);
  EXPECT_EQ(buffer.RequiredBytes(), 24);
  // A 2-byte kind doubles the z bytes.
  EXPECT_EQ(MemoryBuffer(4, 1, Box({0, 9})).RequiredRows(), 5);
  buffer = MemoryBuffer(4, 0, Box(kEmptyInterval, {0, 2}));
  EXPECT_EQ(buffer.RequiredRows(), 0);
  EXPECT_EQ(buffer.RequiredBytes(), 0);
}

TEST(MemoryBufferTest, StartRowUsesTheAddressUnit) {
  MemoryBuffer plain(64, 0, Box({0, 0}));
  plain.SetStartRow(5);
  EXPECT_EQ(*plain.byte_address, 320);
  EXPECT_EQ(plain.StartRow(), 5);
  // The tensor buffer counts rows in lines of 4 bytes, not in its row width of 256, so row 5 is
  // byte 20.
  TensorMemoryBuffer lines(256, 0, 4, ParameterTensorLayout());
  lines.SetStartRow(5);
  EXPECT_EQ(*lines.byte_address, 20);
  EXPECT_EQ(lines.StartRow(), 5);
}

TEST(MemoryBufferDeathTest, StartRowNeedsAWholeRowAddress) {
  MemoryBuffer buffer(64, 0, Box({0, 0}));
  EXPECT_EXIT(buffer.StartRow(), ::testing::ExitedWithCode(1), "^$");
  // The first exit came from the unset address; this one comes from 65 not being a multiple of 64.
  buffer.byte_address = 65;
  EXPECT_EXIT(buffer.StartRow(), ::testing::ExitedWithCode(1), "^$");
}

TEST(MemoryBufferTest, SliceChecksSkipThreadAndEmptyIntervals) {
  MemoryBuffer buffer(4, 0, Box({0, 7}, {0, 3}));
  // Thread 5..6 lies outside the allocated 0..0 but passes, as only z, x, y and batch are
  // compared.
  buffer.SetSlice(Box({2, 3}, {0, 1}, {0, 0}, {0, 0}, {5, 6}));
  EXPECT_EQ(buffer.slice.box.thread.first, 5);
  buffer.SetSlice(Box({0, 7}, kEmptyInterval));
  MemoryBuffer empty(4, 0, Box(kEmptyInterval));
  // An allocation with an empty interval turns the containment check off.
  empty.SetSlice(Box({0, 100}));
}

TEST(MemoryBufferDeathTest, SliceOutsideTheAllocationIsFatal) {
  MemoryBuffer buffer(4, 0, Box({0, 7}));
  EXPECT_EXIT(buffer.SetSlice(Box({0, 8})), ::testing::ExitedWithCode(1), "^$");
}

TEST(TensorMemoryBufferTest, RowsOfAPackedLayout) {
  ParameterTensorLayout layout;
  layout.tensor.box = TensorBox{{0, 9}, {0, 0}, {0, 0}, {0, 63}, {0, 0}};
  // Two z elements per line and one line per row: 10 / 2 = 5 rows.
  layout.tensor.row.z_in_per_cell = {0, 1};
  layout.tensor.row.z_out = {0, 63};
  layout.tensor.row.cells_per_z_out = 1;
  layout.memory =
      ParameterMemoryLayout{{0, 9}, {0, 0}, {0, 0}, {0, 63}, {0, 0}, {0, 0}};
  EXPECT_EQ(TensorMemoryBuffer(256, 0, 4, layout).RequiredRows(), 5);
  layout.memory.buffer = {0, 1};
  TensorMemoryBuffer doubled(256, 0, 4, layout);
  EXPECT_EQ(doubled.RequiredRows(), 10);
  EXPECT_EQ(doubled.RequiredBytes(), 2560);
  layout.tensor.row.z_out = kEmptyInterval;
  EXPECT_EQ(TensorMemoryBuffer(256, 0, 4, layout).RequiredRows(), 0);
}

TEST(MemoryBufferTest, CopyWithRegionMovesTheAddress) {
  MemoryBuffer source(4, 1, Box({0, 7}, {0, 3}));
  source.byte_address = 100;
  const MemoryBuffer copy = CopyMemoryBufferWithRegion(
      source, 16, TensorBox{{0, 7}, {0, 1}, {0, 0}, {0, 0}, {0, 0}});
  EXPECT_EQ(*copy.byte_address, 116);
  EXPECT_EQ(copy.element_bytes, 2);
  EXPECT_TRUE(copy.slice.box.empty());
  EXPECT_EQ(MemoryBufferToString(copy),
            "byte address: 116, data_type: 1, allocated: T[0:0], B[0:0], "
            "Y[0:0], X[0:1], Z[0:7], slice: T[0:-1], B[0:-1], Y[0:-1], "
            "X[0:-1], Z[0:-1]");
}

TEST(MemoryBufferDeathTest, CopyBeyondTheSourceIsFatal) {
  MemoryBuffer source(4, 0, Box({0, 7}));
  EXPECT_EXIT(CopyMemoryBufferWithRegion(source, 0, Box({0, 7}).box),
              ::testing::ExitedWithCode(1), "^$");
  source.byte_address = 0;
  // Eight bytes from offset 4 end at 12, past the 8 allocated.
  EXPECT_EXIT(CopyMemoryBufferWithRegion(source, 4, Box({0, 7}).box),
              ::testing::ExitedWithCode(1), "^$");
}

}  // namespace
}  // namespace korvex::model
