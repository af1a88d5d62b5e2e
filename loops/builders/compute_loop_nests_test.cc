#include "loops/builders/compute_loop_nests.h"

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;

TensorTraversalLoops DoubleLoop(int32_t fifo_entry) {
  TensorTraversalLoops loops;
  loops.AddLoop("z", 0, 4, 1, true);
  loops.AddLoop("d", 0, 16, 8, true);
  loops.loops[1].SetIntAttribute(kDoubleSlot);
  loops.loops[1].SetIntAttribute(kFifoEntrySlot, fifo_entry);
  return loops;
}

TEST(ComputeLoopNestTest, DoubleBufferParityFollowsTheFifoEntry) {
  const ComputeLoopNest odd(FirstGenerationChip(), 0, DoubleLoop(3), false);
  EXPECT_EQ(odd.double_buffer_offset, -8);
  EXPECT_FALSE(odd.loops[1].addressed);
  const ComputeLoopNest even(FirstGenerationChip(), 0, DoubleLoop(2), false);
  EXPECT_EQ(even.double_buffer_offset, 8);
  EXPECT_EQ(even.row_width, 4);
}

TEST(ComputeLoopNestTest, CellGroups) {
  TensorTraversalLoops loops;
  loops.AddLoop("g", 0, 32, 8, true);
  loops.loops[0].SetIntAttribute(kCellGroupSlot, 0);
  const ComputeLoopNest nest(FirstGenerationChip(), 0, loops, true);
  EXPECT_EQ(nest.cell_group(), 1);
  EXPECT_EQ(nest.AttributeValue(kTensorOperationValueMaskKind)->alternate_value,
            2);
  TensorTraversalLoops none;
  none.AddLoop("g", 0, 32, 8, true);
  EXPECT_EXIT(ComputeLoopNest(FirstGenerationChip(), 0, none, true),
              ::testing::ExitedWithCode(1), "");
}

TEST(ComputeLoopNestTest, ReusedOnlyMakesTheNextLoopDouble) {
  TensorTraversalLoops loops;
  loops.AddLoop("r", 0, 8, 1, true);
  loops.loops[0].SetIntAttribute(kReuseSlot);
  loops.AddLoop("o", 0, 3, 1, false);
  TileLoopNest nest;
  InitWithBuffer(nest, FirstGenerationChip(), loops, false);
  EXPECT_EQ(nest.loops[1].ToString(), "(o = 0; o < 12; o += 4) [no_addr]");
  EXPECT_TRUE(nest.loops[1].attributes.Has(kDoubleBufferKind));
  EXPECT_TRUE(nest.first_flag.value());
  EXPECT_TRUE(nest.second_flag.value());
}

TEST(ComputeLoopNestTest, BufferRowsCarryAccessBytes) {
  TensorTraversalLoops loops;
  loops.base = 8;
  // The innermost loop counts the bytes of one row access.
  loops.AddLoop("z", 0, 8, 1, false);
  loops.AddLoop("x", 0, 32, 16, true);
  TileLoopNest nest;
  InitFromBuffer(nest, FirstGenerationChip(), loops);
  EXPECT_EQ(nest.base, 2);
  EXPECT_EQ(nest.address_mode, 2);
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->value, 8);
}

}  // namespace
}  // namespace korvex::tiles
