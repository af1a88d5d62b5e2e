/*
 * Checks the row widths read from a chip configuration and the size, placement and slicing rules
 * of the buffer types that other views build on. Plain buffers are measured in bytes and in padded
 * rows. Parameter buffers are measured through their row layout, which sets how many z_in and
 * z_out a row holds, and through their memory layout, which sets how much is kept and how many
 * times. Calls that must be refused are expected to exit with code 1.
 */
#include "loops/buffers/memory_buffer.h"

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using testing::Box;
using testing::Placed;

TEST(MemoryGeometryTest, EmbeddedConfiguration) {
  const MemoryGeometry g(isa::testing::FirstGenerationChip());
  EXPECT_EQ(g.narrow_row_bytes, 4);
  EXPECT_EQ(g.line_bytes, 4);
  EXPECT_EQ(g.line_row_bytes, 256);
  EXPECT_EQ(g.scalar_row_bytes, 4);
  EXPECT_EQ(g.memory_a_row_bytes, 8);
  EXPECT_EQ(g.memory_a_rows, 32768);
  EXPECT_EQ(g.memory_b_row_bytes, 64);
  EXPECT_EQ(g.memory_b_rows, 2048);
  // 256 bytes of wide row, doubled and split over 8 segments, give the 64 rows of memory c.
  EXPECT_EQ(g.memory_c_row_bytes, 8);
  EXPECT_EQ(g.memory_c_rows, 64);
  // This configuration does not use unified memory, so the width of memory d is 0 and both extra
  // widths are unset; its row count is still computed.
  EXPECT_EQ(g.memory_d_row_bytes, 0);
  EXPECT_FALSE(g.extra_row_bytes_a.has_value());
  EXPECT_FALSE(g.extra_row_bytes_b.has_value());
  EXPECT_EQ(g.memory_d_rows, 32768);
  // Types 7 and 8 agree here by their values alone: one is the interconnect's width, the other the
  // wide-memory row.
  EXPECT_EQ(g.RowBytes(7), 256);
  EXPECT_EQ(g.RowBytes(8), 256);
  EXPECT_EQ(g.RowBytes(9), 4);
  EXPECT_EQ(g.RowBytes(14), 4);
  // Type 4 has no case in RowBytes and ends in its fatal default.
  EXPECT_EXIT(g.RowBytes(4), ::testing::ExitedWithCode(1), "");
}

TEST(MemoryBufferTest, PlainSizes) {
  // Bytes are counted without padding and rows with it: 10 bytes in rows of 4 take 3 rows.
  EXPECT_EQ(MemoryBuffer(4, 0, Box({0, 9})).RequiredBytes(), 10);
  EXPECT_EQ(MemoryBuffer(4, 0, Box({0, 9})).RequiredRows(), 3);
  const MemoryBuffer planes(4, 0, Box({0, 7}, {0, 2}));
  // Each x starts on a new row: 8 bytes are 2 rows, times 3.
  EXPECT_EQ(planes.RequiredRows(), 6);
  EXPECT_EQ(planes.RequiredBytes(), 24);
  // Two-byte elements over two threads: 5 elements of z take 10 bytes, two
  // rows of 8, for each x and each thread.
  const MemoryBuffer threads(8, 1, Box({0, 4}, {0, 1}, {0, 0}, {0, 0}, {0, 1}));
  EXPECT_EQ(threads.RequiredRows(), 8);
  EXPECT_EQ(threads.RequiredBytes(), 40);
  const MemoryBuffer empty(4, 0, Box(model::kEmptyInterval));
  EXPECT_EQ(empty.RequiredRows(), 0);
  EXPECT_EQ(empty.RequiredBytes(), 0);
}

TEST(MemoryBufferTest, StartRows) {
  MemoryBuffer plain(64, 0, Box({0, 63}));
  plain.SetStartRow(5);
  // The same start row 5 gives byte 320 here and byte 20 for the tensor buffer below, because a
  // plain row advances the address by row_width and a tensor row by line_bytes.
  EXPECT_EQ(plain.address(), 320);
  EXPECT_EQ(plain.StartRow(), 5);
  model::ParameterTensorLayout layout;
  TensorMemoryBuffer tensor(64, 0, 4, layout);
  tensor.SetStartRow(5);
  EXPECT_EQ(tensor.address(), 20);
  EXPECT_EQ(tensor.StartRow(), 5);
}

TEST(MemoryBufferDeathTest, StartRowNeedsWholeRows) {
  MemoryBuffer unset(64, 0, Box({0, 63}));
  EXPECT_EXIT(unset.StartRow(), ::testing::ExitedWithCode(1), "");
  // 70 is not a multiple of the 64-byte row, so no row number fits it.
  unset.byte_address = 70;
  EXPECT_EXIT(unset.StartRow(), ::testing::ExitedWithCode(1), "");
}

TEST(MemoryBufferTest, SlicesInsideTheAllocation) {
  MemoryBuffer buffer(4, 0, Box({0, 7}, {0, 3}, {0, 0}, {0, 0}, {0, 0}));
  // The thread interval is not compared; an empty interval passes.
  buffer.SetSlice(Box({2, 5}, {0, 3}, {0, 0}, {0, 0}, {3, 4}));
  buffer.SetSlice(Box({2, 5}, model::kEmptyInterval));
  EXPECT_EQ(buffer.slice().box.x, model::kEmptyInterval);
  // An allocation with an empty interval accepts any slice.
  MemoryBuffer open(4, 0, Box(model::kEmptyInterval));
  open.SetSlice(Box({0, 100}));
}

TEST(MemoryBufferDeathTest, SliceOutsideTheAllocation) {
  MemoryBuffer buffer(4, 0, Box({0, 7}));
  EXPECT_EXIT(buffer.SetSlice(Box({0, 8})), ::testing::ExitedWithCode(1), "");
}

TEST(MemoryBufferTest, SameLayoutComparesAddressAndBoxesOnly) {
  const MemoryBuffer a = testing::Sliced(Placed(Box({0, 7}, {0, 3}), 4, 0, 64),
                                         Box({0, 7}, {1, 2}));
  MemoryBuffer wider = a;
  wider.row_width = 8;
  EXPECT_TRUE(SameLayout(a, wider));
  MemoryBuffer thread = a;
  // Written through mutable_slice, without SetSlice's check. The comparison does include the
  // thread interval.
  thread.mutable_slice().box.thread.last = 1;
  EXPECT_FALSE(SameLayout(a, thread));
  MemoryBuffer moved = a;
  moved.byte_address = 68;
  EXPECT_FALSE(SameLayout(a, moved));
  // The same view of a taller allocation lays its rows out elsewhere.
  const MemoryBuffer taller = testing::Sliced(
      Placed(Box({0, 7}, {0, 4}), 4, 0, 64), Box({0, 7}, {1, 2}));
  EXPECT_FALSE(SameLayout(a, taller));
  MemoryBuffer unplaced = a;
  unplaced.byte_address.reset();
  // Comparing with an unplaced buffer is fatal; it does not count as a difference.
  EXPECT_EXIT(SameLayout(a, unplaced), ::testing::ExitedWithCode(1), "");
}

TEST(MemoryBufferTest, TensorBufferRows) {
  model::ParameterTensorLayout layout;
  layout.tensor = Box({0, 9}, {0, 0}, {0, 0}, {0, 63});
  layout.tensor.row = model::ParameterRowLayout{{0, 1}, {0, 63}, 1};
  layout.memory = model::ParameterMemoryLayout{{0, 9},  {0, 0}, {0, 0},
                                               {0, 63}, {0, 0}, {0, 0}};
  // 10 z_in at 2 per cell are 5 cells, with one cell per z_out and all 64 z_out side by side: 5
  // rows.
  EXPECT_EQ(TensorMemoryBuffer(256, 0, 4, layout).RequiredRows(), 5);
  // A second copy doubles the rows, while RowsPerBuffer still counts one copy. The byte size is
  // whole rows, 10 x 256.
  layout.memory.buffer = {0, 1};
  const TensorMemoryBuffer doubled(256, 0, 4, layout);
  EXPECT_EQ(doubled.RequiredRows(), 10);
  EXPECT_EQ(doubled.RequiredBytes(), 2560);
  EXPECT_TRUE(doubled.IsDoubleBuffered());
  EXPECT_EQ(doubled.RowsPerBuffer(), 5);
  // A row holds 64 z_out elements of three cells each.
  model::ParameterTensorLayout cells = layout;
  cells.tensor.row.cells_per_z_out = 3;
  EXPECT_EQ(TensorMemoryBuffer(256, 0, 4, cells).SliceBytes(), 64 * 3);
  // A 256-byte row holds 64 lines of 4 bytes.
  EXPECT_EQ(doubled.lines_per_row, 64);

  // Partial blocks round up: 10 z_in over 2 per cell and 2 cells per z_out
  // take 3 rows, for each of the 3 row groups of 5 z_out taken 2 at a time.
  layout.tensor.row = model::ParameterRowLayout{{0, 1}, {0, 1}, 2};
  layout.memory.z_out = {0, 4};
  layout.memory.buffer = {0, 0};
  // Three rows for each of three groups; rounding once at the end would give fewer.
  EXPECT_EQ(TensorMemoryBuffer(256, 0, 4, layout).RequiredRows(), 9);
}

TEST(MemoryBufferTest, TensorBufferMeasures) {
  // z_in 10 over a memory z_in of 4, z_out 5 over 2 z_in per cell.
  model::ParameterTensorLayout layout;
  layout.tensor = Box({0, 9}, {0, 0}, {0, 0}, {0, 4});
  layout.tensor.row = model::ParameterRowLayout{{0, 1}, {0, 3}, 2};
  layout.memory = model::ParameterMemoryLayout{{0, 3}, {0, 0}, {0, 0},
                                               {0, 4}, {0, 0}, {0, 0}};
  TensorMemoryBuffer buffer(256, 0, 4, layout);
  buffer.byte_address = 512;
  // 10 z_in in blocks of 4 round up to 3.
  EXPECT_EQ(buffer.ZInBlockCount(), 3);
  EXPECT_EQ(buffer.LoadsPerWorkItem(), 3);
  EXPECT_EQ(buffer.ZOutPerRow(), 8);
  // ceil(10 / 2) x 2 cells x 4 bytes x z_out 5.
  EXPECT_EQ(buffer.ParameterBytes(), 200);

  // Truncated to the whole memory z_in: the same layout.
  const TensorMemoryBuffer same = buffer.TruncateZIn(4);
  EXPECT_EQ(same.RequiredRows(), buffer.RequiredRows());
  EXPECT_EQ(same.byte_address, 512);
  // Truncation shortens the memory z_in and not the tensor, so 10 z_in now need 5 blocks of 2. The
  // address is kept.
  const TensorMemoryBuffer shorter = buffer.TruncateZIn(2);
  EXPECT_EQ(shorter.layout.memory.z_in.last, 1);
  EXPECT_EQ(shorter.ZInBlockCount(), 5);
  EXPECT_EQ(shorter.byte_address, 512);
  // The memory holds 4 z_in, so it can be cut down but not extended to 5.
  EXPECT_EXIT(buffer.TruncateZIn(5), ::testing::ExitedWithCode(1), "");

  // Any empty interval measures 0.
  layout.memory.x = {0, -1};
  const TensorMemoryBuffer empty(256, 0, 4, layout);
  for (int32_t measure :
       {empty.ZInBlockCount(), empty.LoadsPerWorkItem(), empty.ZOutPerRow(),
        empty.ParameterBytes(), empty.RowsPerBuffer(), empty.SliceBytes()}) {
    EXPECT_EQ(measure, 0);
  }
}

TEST(MemoryBufferDeathTest, TensorLineMustHoldItsZ) {
  model::ParameterTensorLayout layout;
  layout.tensor = Box({0, 9});
  layout.tensor.row = model::ParameterRowLayout{{0, 7}, {0, 0}, 1};
  layout.memory = model::ParameterMemoryLayout{{0, 9}, {0, 0}, {0, 0},
                                               {0, 0}, {0, 0}, {0, 0}};
  // One cell would hold 8 one-byte z_in, but a line has 4 bytes; the constructor itself refuses
  // this.
  EXPECT_EXIT(TensorMemoryBuffer(256, 0, 4, layout),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
