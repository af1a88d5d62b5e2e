#include "program/memory_buffer_initializers.h"

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::program {
namespace {

TEST(MemoryBufferInitializersTest, BuffersOverWholeMemories) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  const tiles::MemoryGeometry memory(chip);
  model::RowMemoryBuffer rows(0, 0);

  InitRowsMemoryBufferA(memory, memory.memory_a_rows, rows);
  EXPECT_EQ(rows.StartRow(), 0);
  InitRowsMemoryBufferA(memory, memory.memory_a_rows + 3, rows);
  EXPECT_EQ(rows.StartRow(), 3);
  // The second memory has fewer rows than the first: the row wraps at its
  // own count.
  ASSERT_LT(memory.memory_b_rows, memory.memory_a_rows);
  InitRowsMemoryBufferB(memory, memory.memory_b_rows + 5, rows);
  EXPECT_EQ(rows.row_width, memory.memory_b_row_bytes);
  EXPECT_EQ(rows.StartRow(), 5);
  EXPECT_EQ(rows.RowCount(), memory.memory_b_rows);

  InitWholeMemoryBuffer(memory, rows);
  EXPECT_EQ(rows.StartRow(), rows.RowCount());
  InitEmptyMemoryBuffer(memory, rows);
  EXPECT_EQ(rows.StartRow(), 0);
  EXPECT_EQ(rows.RequiredBytes(),
            memory.memory_c_row_bytes * memory.memory_c_rows);

  // No unified memory on the embedded chip: nothing wide.
  InitEmptyMemoryBufferM4(memory, rows);
  EXPECT_EQ(rows.row_width, 0);
  EXPECT_EQ(rows.address(), 0);

  model::MemoryBuffer range(1, 0, model::TensorLayout());
  for (int extent : {1, 50}) {
    InitRangeMemoryBuffer(memory, 7, extent, range);
    EXPECT_EQ(range.StartRow(), 7);
    EXPECT_EQ(range.allocated().box.z.last,
              extent * memory.narrow_row_bytes - 1);
  }

  model::TensorMemoryBuffer layout(1, 0, 1, model::ParameterTensorLayout());
  InitLayoutMemoryBuffer(memory, 3, 8, layout);
  EXPECT_EQ(layout.address(), 3 * memory.line_bytes);
  EXPECT_EQ(layout.line_bytes, memory.line_bytes);
  EXPECT_EQ(layout.RequiredRows(), 8);
  // Every row holds all the cells of a line row, in the memory layout and
  // in the tensor box.
  const int32_t cells = memory.line_row_bytes / memory.line_bytes;
  ASSERT_GT(cells, 1);
  EXPECT_EQ(layout.layout.memory.z_out.last, cells - 1);
  EXPECT_EQ(layout.layout.tensor.box.batch.last, cells - 1);
}

}  // namespace
}  // namespace korvex::program
