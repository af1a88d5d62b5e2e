/*
 * Pins how hand-built traversal loops turn into loop nests on the first-generation chip, whose
 * narrow rows are 4 bytes wide. The tests list loops innermost first, tag some of them with slots,
 * build a nest through the ComputeLoopNest constructor or an Init function, and check bounds,
 * kinds and attribute values. Loop order matters because an alternate end names its outer loops by
 * index. Two tests fill the same TileLoopNest twice, so the second call has to replace the values
 * that the first one left.
 */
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
  // The distance matches d's step of 8 and takes its sign from the parity of the fifo entry: entry
  // 3 gives -8, entry 2 gives 8.
  const ComputeLoopNest odd(FirstGenerationChip(), 0, DoubleLoop(3), false);
  EXPECT_EQ(odd.double_buffer_offset, -8);
  // The d loop was added with an address and loses it here, since the offset already moves between
  // the halves.
  EXPECT_FALSE(odd.loops[1].addressed);
  const ComputeLoopNest even(FirstGenerationChip(), 0, DoubleLoop(2), false);
  EXPECT_EQ(even.double_buffer_offset, 8);
  EXPECT_EQ(even.row_width, 4);
}

TEST(ComputeLoopNestTest, OperandSlotsBecomeKindsAndAddressing) {
  TensorTraversalLoops loops;
  loops.AddLoop("z", 0, 8, 2, true);
  loops.loops[0].alternate_end = AlternateEnd{2, {2}};
  loops.AddLoop("n", 0, 4, 1, true);
  loops.loops[1].SetIntAttribute(kNoIncrementSlot);
  loops.AddLoop("zo.block", 0, 32, 8, true);
  loops.loops[2].SetIntAttribute(kZOutBlockSlot, 8);
  loops.loops[2].alternate_end = AlternateEnd{1, {1}};
  loops.AddLoop("w", 0, 2, 1, true);
  const ComputeLoopNest nest(FirstGenerationChip(), 0, loops, false);
  // A frozen loop repeats without moving; a z_out_block loop marks
  // position 3.
  EXPECT_FALSE(nest.loops[1].addressed);
  EXPECT_TRUE(nest.loops[0].addressed);
  EXPECT_TRUE(nest.loops[2].attributes.Has(kPosition3Kind));
  // An alternate end of one step is kept, one below a step is dropped.
  EXPECT_EQ(nest.loops[0].ToString(), "(z = 0; z < 8(2:2); z += 2)");
  EXPECT_FALSE(nest.loops[2].alternate_end.has_value());
}

TEST(ComputeLoopNestTest, RowNestsCarryAlternateEndsFromTheirBegin) {
  // Wide rows of 4 x 64 bytes: r walks rows 2 to 7 and ends at row 6 on
  // the last pass of o.
  TensorTraversalLoops loops;
  loops.AddLoop("r", 512, 2048, 256, true);
  // The traversal gives this end as a byte position, the nest as rows from the loop's begin: 1536
  // / 256 is row 6, less the begin at row 2 leaves the 4 expected below.
  loops.loops[0].alternate_end = AlternateEnd{1536, {1}};
  loops.AddLoop("o", 0, 2, 1, false);
  loops.loops[1].SetIntAttribute(kWideMemoryLoadStoreSlot);
  TileLoopNest nest;
  InitWithTraversal(nest, FirstGenerationChip(), loops);
  EXPECT_EQ(nest.address_mode, 2);
  EXPECT_EQ(nest.loops[0].ToString(), "(r = 2; r < 8(4:1); r += 1)");
  // Only the buffer converter marks the wide-memory loads.
  EXPECT_FALSE(nest.loops[1].attributes.Has(kRowTransferKind));
}

TEST(ComputeLoopNestTest, ReuseOfOneIterationKeepsTheSecondFlagClear) {
  TensorTraversalLoops loops;
  loops.AddLoop("r", 0, 2, 1, true);
  loops.loops[0].SetIntAttribute(kReuseSlot);
  loops.AddLoop("a", 0, 3, 2, true);
  TileLoopNest nest;
  InitWithBuffer(nest, FirstGenerationChip(), loops, false);
  EXPECT_TRUE(nest.first_flag.value());
  EXPECT_FALSE(nest.second_flag.value());
  // Cutting the reused loop from two iterations to one is the only change between the two calls,
  // and it alone turns second_flag from false to true.
  loops.loops[0].end = 1;
  InitWithBuffer(nest, FirstGenerationChip(), loops, false);
  EXPECT_TRUE(nest.second_flag.value());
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
  // Asking for a cell group when no loop carries the slot ends the process, so the slot has to be
  // set before the nest is built.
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
  // Bounds and step are both scaled by 4, so the loop still makes its three passes, 12 / 4.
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
  // The base changes from bytes to narrow rows: 8 / 4 is 2.
  EXPECT_EQ(nest.base, 2);
  EXPECT_EQ(nest.address_mode, 2);
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->value, 8);

  // A last row access of 5 bytes takes a whole row of 4-byte rows; the
  // wide-memory load loop is marked.
  loops.loops[0].alternate_end = AlternateEnd{5, {1}};
  loops.loops[1].SetIntAttribute(kWideMemoryLoadStoreSlot);
  InitFromBuffer(nest, FirstGenerationChip(), loops);
  EXPECT_TRUE(nest.loops[0].attributes.Has(kAccessBytesKind));
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->value, 8);
  // The short access rounds up to a multiple of the row width, so 5 bytes become 8 and equal the
  // full access.
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->alternate_value, 8);
  EXPECT_TRUE(nest.loops[1].attributes.Has(kRowTransferKind));
}

}  // namespace
}  // namespace korvex::tiles
