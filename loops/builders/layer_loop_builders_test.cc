/*
 * Checks the loop-nest builders by running them on small buffers and boxes whose trip counts can
 * be worked out by hand. Loops sit innermost first, so loops[0] turns fastest and a builder
 * appends outwards. The expected strings read as start, end, step; a pair such as 8(2:1) means the
 * loop ends at 2 instead of 8 during the last iteration of loop 1, [no_addr] marks a loop that
 * counts without moving the address, and the figure after @ is the nest's base. Input that a
 * builder refuses ends the process with exit code 1, which EXPECT_EXIT observes in a child
 * process. The later tests cover the packed parameter layout, the nest built from it and the row
 * streams.
 */
#include "loops/builders/layer_loop_builders.h"

#include <tuple>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/testing/shaped_layers.h"
#include "loops/nests/ttu_fitting.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using testing::Box;
using testing::Parameters;
using testing::Placed;

// The alternate end of 3 holds no whole step of 4, so it is dropped, but it does hold one step of
// 2, so there it is kept.
TEST(LayerLoopBuildersTest, TraversalAlternateEndsOfAtLeastOneStep) {
  for (int32_t step : {4, 2}) {
    TensorTraversalLoops loops;
    loops.AddLoop("x", 0, 8, step, true);
    loops.AddLoop("y", 0, 2, 1, true);
    loops.loops[0].alternate_end = AlternateEnd{3, {1}};
    LoopNest nest;
    FromTraversalLoops(nest, loops);
    EXPECT_EQ(nest.loops[0].alternate_end.has_value(), step == 2) << step;
    EXPECT_FALSE(nest.loops[0].addressed);
  }
}

TEST(LayerLoopBuildersTest, TraversalSlotsBecomeKinds) {
  // zi.block blocks the input channels inside zo.block, which also blocks
  // the output channels, synchronises the parameters and reuses them.
  TensorTraversalLoops loops;
  loops.AddLoop("zi.block", 0, 4, 1, true);
  // With this slot alone the loop gets the value mask kind but not kPosition7Kind, which appears
  // below on the loop that carries kZOutBlockSlot as well.
  loops.loops[0].SetIntAttribute(kZInBlockSlot);
  loops.AddLoop("d", 0, 8, 2, true);
  loops.loops[1].SetIntAttribute(kDoubleSlot);
  // The trigger is given as 1 on loop 1 and comes out as 2 in the expected string, the index of
  // the zo.block loop in the nest. That loop is then the one marked with kAlternateTriggerKind.
  loops.loops[1].alternate_end = AlternateEnd{2, {1}};
  loops.AddLoop("zo.block", 0, 3, 1, true);
  for (int slot : {kZInBlockSlot, kParamSyncSlot, kReuseSlot}) {
    loops.loops[2].SetIntAttribute(slot);
  }
  loops.loops[2].SetIntAttribute(kZOutBlockSlot, 8);
  LoopNest nest;
  FromTraversalLoops(nest, loops);
  ASSERT_EQ(nest.size(), 3);
  EXPECT_TRUE(nest.loops[0].attributes.Has(kTensorOperationValueMaskKind));
  EXPECT_FALSE(nest.loops[0].attributes.Has(kPosition7Kind));
  EXPECT_TRUE(nest.loops[1].attributes.Has(kPosition2Kind));
  // An alternate end of exactly one step is kept.
  EXPECT_EQ(nest.loops[1].ToString(), "(d = 0; d < 8(2:2); d += 2) [no_addr]");
  // The kinds of several slots add up on one loop. kPosition2Kind is also on the "d" loop, so a
  // kind does not identify a single loop of the nest.
  for (int kind : {kPosition7Kind, kPosition2Kind, kPosition3Kind,
                   kTensorOperationPositionKind, kTensorOperationMaskKind,
                   kTensorOperationValueMaskKind, kAlternateTriggerKind}) {
    EXPECT_TRUE(nest.loops[2].attributes.Has(kind)) << kind;
  }
}

// Both ends are turned into iteration counts, rounded up: 100 in steps of 8 is 13 and the
// alternate 60 is 8. The copy counts by 1 and does not address, whatever the source loop did.
TEST(LayerLoopBuildersTest, CountersOfAnotherNest) {
  LoopNest source;
  source.AddLoop(NestLoop("r", 0, 100, 8, true));
  source.loops[0].alternate_end = AlternateEnd{60, {1}};
  source.nest_attributes.Set(kPosition3Kind);
  LoopNest nest;
  AppendCounterLoops(nest, source);
  EXPECT_EQ(nest.loops[0].ToString(), "(r = 0; r < 13(8:1); r += 1) [no_addr]");
  EXPECT_TRUE(nest.nest_attributes.Has(kPosition3Kind));
}

TEST(LayerLoopBuildersTest, SingleLoops) {
  LoopNest stride;
  // A count of 1 still yields a loop, so callers can rely on the loop being there.
  AddStrideLoop(stride, RowMemoryBuffer(4, 6), 1, 2);
  ASSERT_EQ(stride.size(), 1);
  EXPECT_EQ(stride.loops[0].name, "stride");
  // The innermost trip count depends on the data type alone here, because the box and the divisor
  // stay the same: entry i belongs to types[i].
  const int32_t expected[] = {4, 8, 4, 2, 2};
  const int32_t types[] = {3, 2, 4, 0, 7};
  for (int i = 0; i < 5; ++i) {
    LoopNest nest;
    AddElementWiseLoops(nest, types[i], Box({0, 9}).box, 5, 1, false);
    EXPECT_EQ(nest.loops[0].Trip(), expected[i]) << types[i];
    // Box bounds are inclusive, so {0, 9} is 10 elements, and a divisor of 5 leaves 2 iterations.
    EXPECT_EQ(nest.loops[2].Trip(), 2);
  }
  LoopNest refused;
  // The divisor has to divide the elements exactly: 10 by 4 leaves a remainder, and the builder
  // ends the process instead of rounding.
  EXPECT_EXIT(AddElementWiseLoops(refused, 0, Box({0, 9}).box, 4, 1, false),
              ::testing::ExitedWithCode(1), "");
}

TEST(LayerLoopBuildersTest, BufferLoops) {
  // Six z_in elements in rows of 4 z_out lines take two rows.
  const TensorMemoryBuffer six = Parameters(16, 4, 6, 4, 4, 4, 1);
  LoopNest buffer;
  AddBufferLoop(buffer, six);
  EXPECT_EQ(buffer.loops[0].Trip(), 2);
  // Only 2-byte data in mode 2 walks the bytes of a line.
  const TensorMemoryBuffer rows = Parameters(16, 4, 16, 4, 4, 4, 1);
  for (const auto& [type, mode, bytes] :
       {std::tuple{1, 2, true}, std::tuple{3, 2, true}, std::tuple{2, 2, false},
        std::tuple{1, 1, false}}) {
    LoopNest nest;
    AddBufferLoopC(nest, rows, type, mode);
    EXPECT_EQ(nest.size(), bytes ? 2 : 1) << type << " " << mode;
  }
  // 20 elements of 16 per row: two rows.
  LoopNest operand;
  AddOperandRowLoop(operand, rows, Placed(Box({0, 19})));
  EXPECT_EQ(operand.loops[0].Trip(), 2);
  LoopNest batch;
  // The count of 3 becomes "zo", which repeats without moving, while the buffer's 6 rows become
  // "batch", which does address.
  AddBatchLoopB(batch, RowMemoryBuffer(4, 6), 3);
  EXPECT_EQ(batch.ToString(),
            "(row = 0; row < 1; row += 1) (zo = 0; zo < 3; zo += 1) [no_addr] "
            "(batch = 0; batch < 6; batch += 1) @ 0");
}

TEST(LayerLoopBuildersTest, CopyRowsStepByTheRowsOfAPosition) {
  // Three x positions of one byte in 4-byte lines, two y: 2 rows per z
  // line; 8 z over 4 lines per row and 2 batches: 4 steps of 2 rows.
  const TensorMemoryBuffer rows = Parameters(16, 4, 16, 4, 4, 4, 1);
  LoopNest nest;
  AddCopyRowLoops(nest, rows, Placed(Box({0, 7}, {0, 2}, {0, 1}, {0, 1})));
  EXPECT_EQ(nest.loops[0].ToString(), "(row = 0; row < 2; row += 1)");
  EXPECT_EQ(nest.loops[1].ToString(), "(zz = 0; zz < 8; zz += 2)");
  EXPECT_TRUE(nest.loops[1].attributes.Has(kPosition3Kind));
}

TEST(LayerLoopBuildersTest, SliceHalvesAreAtMostTheRows) {
  // One row per buffer: the half is one row, the passes the whole z.
  const TensorMemoryBuffer one = Parameters(16, 4, 4, 4, 4, 4, 1);
  ASSERT_EQ(one.RequiredRows(), 1);
  LoopNest nest;
  AddXYBSliceLoops(nest, one, one, Placed(Box({0, 63}, {0, 1})));
  // z takes 16 elements to a row here, so 64 elements are 4 rows. With a half of one row that
  // makes 4 passes, and the halves lie one row apart.
  EXPECT_EQ(nest.loops[0].Trip(), 1);
  EXPECT_EQ(nest.loops[1].Trip(), 4);
  EXPECT_EQ(nest.double_buffer_offset, 1);
  // Four rows and 3 to move: halves of 2, the second pass of 1.
  const TensorMemoryBuffer four = Parameters(16, 4, 16, 4, 4, 4, 1);
  LoopNest three;
  AddXYBSliceLoops(three, four, four, Placed(Box({0, 47}, {0, 1})));
  EXPECT_EQ(three.loops[0].ToString(), "(z = 0; z < 2(1:1); z += 1)");
  EXPECT_EQ(three.loops[1].Trip(), 2);
  // The outer loop covers the two positions of the box's second range, each of which repeats both
  // passes.
  EXPECT_EQ(three.loops[2].Trip(), 2);
}

TEST(LayerLoopBuildersTest, CopyDoubleBuffer) {
  TensorMemoryBuffer source = Parameters(16, 4, 16, 4, 4, 4, 1);
  TensorMemoryBuffer destination = Parameters(16, 4, 16, 4, 4, 4, 1);
  source.SetStartRow(0);
  destination.SetStartRow(8);
  // Four rows each; 160 bytes in rows of 4 z_out x 4 bytes are 10 rows.
  LoopNest nest;
  AddCopyDoubleBufferLoops(nest, source, destination, 160);
  // The two buffers act as the halves of one double buffer, so a pass fills the 4 rows of one of
  // them. Ten rows take 3 passes, the last ending at row 2, and the offset of 8 is the distance
  // between start rows 0 and 8.
  EXPECT_EQ(nest.loops[1].Trip(), 3);
  EXPECT_EQ(nest.loops[0].alternate_end->end, 2);
  EXPECT_EQ(nest.double_buffer_offset, 8);
  LoopNest exact;
  // 128 bytes are 8 rows, exactly two passes of 4, so no shorter last pass is needed.
  AddCopyDoubleBufferLoops(exact, source, destination, 128);
  EXPECT_FALSE(exact.loops[0].alternate_end.has_value());
}

// Rows of four z_out lines; a tensor z_out of 6 leaves 2 lines in its last
// row, of 8 a whole row (the valid lines of a block count from 1).
TEST(LayerLoopBuildersTest, RepeatedBufferAndItsLastRowOfLines) {
  for (int32_t z_out : {6, 8}) {
    TensorMemoryBuffer buffer = Parameters(16, 4, 4, z_out, 4, 4, 1);
    buffer.SetStartRow(3);
    LoopNest nest;
    InitRepeatedBuffer(nest, buffer, 4, 5);
    ASSERT_EQ(nest.size(), 2);
    // The base is not a row number here: start row 3 counts four to a row and gives 12. The copy
    // nests of InitForCopy keep the row number itself.
    EXPECT_EQ(nest.base, 12);
    EXPECT_EQ(nest.loops[0].name, "buffer");
    EXPECT_EQ(nest.loops[0].Trip(), buffer.RequiredRows());
    EXPECT_TRUE(nest.loops[0].attributes.Has(kTensorOperationPositionKind));
    EXPECT_EQ(nest.loops[1].name, "repeat");
    EXPECT_EQ(nest.loops[1].Trip(), 5);
    const auto lines = nest.AttributeValue(kTensorOperationPositionKind);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(lines->value, 4);
    // A plain remainder would give 0 for a z_out of 8, an empty last row; counting from 1 gives (8
    // - 1) % 4 + 1 = 4, and (6 - 1) % 4 + 1 = 2 for 6.
    EXPECT_EQ(lines->alternate_value, z_out == 6 ? 2 : 4);
  }
}

TEST(LayerLoopBuildersTest, BufferLoopFromTheAddressWithRowAccesses) {
  for (int32_t z_out : {6, 8}) {
    TensorMemoryBuffer buffer = Parameters(16, 4, 4, z_out, 4, 4, 1);
    buffer.SetStartRow(3);
    RowAccessLoopNest nest;
    InitBufferLoop(nest, buffer);
    EXPECT_EQ(nest.base, 12);
    // Four z_out lines of 4 bytes make a row access of 16 bytes.
    EXPECT_EQ(nest.row_access_bytes, buffer.ZOutPerRow() * buffer.line_bytes);
    ASSERT_EQ(nest.size(), 1);
    EXPECT_EQ(nest.loops[0].name, "buffer");
    LoopNest walk;
    AddBufferLoop(walk, buffer);
    EXPECT_EQ(nest.loops[0].Trip(), walk.loops[0].Trip());
    const auto lines = nest.AttributeValue(kTensorOperationPositionKind);
    ASSERT_TRUE(lines.has_value());
    EXPECT_EQ(lines->value, 4);
    EXPECT_EQ(lines->alternate_value, z_out == 6 ? 2 : 4);
  }
  // This buffer gets no start row. InitBufferLoop takes its base from the buffer's address, so the
  // buffer has to be placed first.
  TensorMemoryBuffer unplaced = Parameters(16, 4, 4, 8, 4, 4, 1);
  RowAccessLoopNest nest;
  EXPECT_EXIT(InitBufferLoop(nest, unplaced), ::testing::ExitedWithCode(1), "");
}

TEST(LayerLoopBuildersTest, CopyStartsFromTheLowerRow) {
  TensorMemoryBuffer low = Parameters(16, 4, 16, 4, 4, 4, 1);
  TensorMemoryBuffer high = low;
  low.SetStartRow(3);
  high.SetStartRow(7);
  // The order of the arguments does not matter when the start rows differ: both nests start at row
  // 3 and reach the other buffer 7 - 3 = 4 rows further on.
  for (const LoopNest& nest :
       {InitForCopy(low, high, 64), InitForCopy(high, low, 64)}) {
    EXPECT_EQ(nest.base, 3);
    EXPECT_EQ(nest.address_mode, 2);
    EXPECT_EQ(nest.double_buffer_offset, 4);
  }
  // On a tie the second gives the header.
  TensorMemoryBuffer twin = low;
  // The different row width shows which buffer supplied the header, as both start at row 3.
  twin.row_width = 32;
  EXPECT_EQ(InitForCopy(low, twin, 64).row_width, 32);
}

TEST(LayerLoopBuildersTest, DoubleBufferedXYB) {
  const TensorMemoryBuffer six = Parameters(16, 4, 12, 4, 4, 4, 1, 2);
  ASSERT_EQ(six.RequiredRows(), 6);
  LoopNest nine;
  // Each half has 3 rows of 4 elements, so a pass moves 12. The 36 elements of the box are exactly
  // 3 passes, and no alternate end is set.
  AddXYBLoops(nine, six, Placed(Box({0, 35})), 12, 12, true);
  EXPECT_EQ(nine.loops[0].ToString(), "(zi = 0; zi < 12; zi += 4)");
  EXPECT_EQ(nine.loops[1].Trip(), 3);
  EXPECT_FALSE(nine.loops[0].alternate_end.has_value());
  LoopNest ten;
  // 40 elements leave 4 after three full passes, so a fourth pass runs and "zi" ends at 4 in it,
  // after a single step.
  AddXYBLoops(ten, six, Placed(Box({0, 39})), 12, 12, true);
  EXPECT_EQ(ten.loops[1].Trip(), 4);
  EXPECT_EQ(ten.loops[0].alternate_end->end, 4);
}

TEST(LayerLoopBuildersTest, XYBMarksEveryLoopUpToTheBlocks) {
  const TensorMemoryBuffer rows = Parameters(16, 4, 16, 4, 4, 4, 1);
  LoopNest nest;
  // This loop is in the nest before the builder runs. The marking starts from index 0 and not from
  // the first loop added, so it receives the mask kind too; the outermost loop stays unmarked.
  nest.AddIndexLoop(2);
  AddXYBLoops(nest, rows, Placed(Box({0, 7}, {0, 1})), 4, 8, false);
  ASSERT_EQ(nest.size(), 4);
  for (int i = 0; i <= 2; ++i) {
    EXPECT_TRUE(nest.loops[i].attributes.Has(kTensorOperationMaskKind)) << i;
  }
  EXPECT_FALSE(nest.loops[3].attributes.Has(kTensorOperationMaskKind));
  EXPECT_EQ(nest.double_buffer_offset, 8);
}

TEST(LayerLoopBuildersTest, ZOutDoubleBuffer) {
  // Four rows per half; 8 x positions of one byte fill 2 rows of a z_out
  // group, 8 z groups of 4 take 2 steps.
  const TensorMemoryBuffer doubled = Parameters(16, 4, 16, 4, 4, 4, 1, 2);
  LoopNest nest;
  AddZOutDoubleBufferLoops(nest, doubled, Placed(Box({0, 7}, {0, 7})), false,
                           3);
  // "double_buffer" has a single iteration, which is therefore also its last, so "row" stops at
  // its alternate end of 2, the rows of one z_out group. "zout" then takes 2 steps of 2 rows, and
  // "repeat" runs the walk 3 times.
  EXPECT_EQ(nest.ToString(),
            "(row = 0; row < 4(2:1); row += 1) "
            "(double_buffer = 0; double_buffer < 4; double_buffer += 4) "
            "[no_addr] (zout = 0; zout < 4; zout += 2) [no_addr] "
            "(repeat = 0; repeat < 3; repeat += 1) [no_addr] @ 0");
  // The offset is one half of the buffer: 4 of its 8 rows.
  EXPECT_EQ(nest.double_buffer_offset, 4);
  EXPECT_TRUE(nest.loops[1].attributes.Has(kDoubleBufferKind));
  EXPECT_TRUE(nest.loops[2].attributes.Has(kPosition3Kind));
}

TEST(LayerLoopBuildersTest, ZOutXyOutWalks) {
  RowMemoryBuffer prologue(4, 10);
  prologue.SetStartRow(20);
  // A double-buffered T of 8 rows walked in blocks of 3 rows, 2 blocks per
  // z_out group: "p" ends early on the last block (4 rows per z_out).
  const TensorMemoryBuffer doubled = Parameters(16, 4, 16, 4, 4, 4, 1, 2);
  LoopNest nest;
  AddZOutXyOutLoops(nest, prologue, doubled, 2, 3, 2, 2, 5, false);
  EXPECT_EQ(nest.ToString(),
            "(p = 0; p < 3(1:1); p += 1) (zzi = 0; zzi < 2; zzi += 1) "
            "[no_addr] (xy_out = 0; xy_out < 5; xy_out += 1) [no_addr] "
            "(z_out = 0; z_out < 2; z_out += 1) [no_addr] @ 0");
  // The halves are taken as one block of 3 rows apart, not as half of the 8 rows.
  EXPECT_EQ(nest.double_buffer_offset, 3);
  EXPECT_TRUE(nest.loops[2].attributes.Has(kPrologueKind));
  EXPECT_FALSE(nest.loops[0].attributes.Has(kPrologueKind));
  ASSERT_TRUE(nest.prologue.has_value());
  EXPECT_EQ(nest.prologue->start_row_address, 20);
  // The limit is the last of the ten prologue rows that start at 20, so it is inclusive: 20 + 10 -
  // 1 = 29.
  EXPECT_EQ(nest.prologue->outer_limit_row_address, 29);
  LoopNest from_source;
  // With `source` set, "p" runs its full 3 rows in every block, with no early end on the last one.
  AddZOutXyOutLoops(from_source, prologue, doubled, 2, 3, 2, 2, 5, true);
  EXPECT_FALSE(from_source.loops[0].alternate_end.has_value());

  // One block per group of a single T: "z_out" addresses the rows when it
  // walks all of them.
  const TensorMemoryBuffer single = Parameters(16, 4, 16, 4, 4, 4, 1);
  LoopNest whole;
  // One block per group and one walk per group add no "zzi" or "xy_out" loop, so "z_out" moves
  // down to index 1. Two groups of 2 rows cover all 4 rows of the buffer.
  AddZOutXyOutLoops(whole, prologue, single, 0, 2, 1, 2, 1, false);
  EXPECT_EQ(whole.loops[1].ToString(), "(z_out = 0; z_out < 4; z_out += 2)");
  EXPECT_TRUE(whole.loops[1].attributes.Has(kPosition2Kind));
  LoopNest part;
  // One group of 2 rows covers part of the 4, so "z_out" counts without addressing. A prologue of
  // 0 rows leaves the nest without one.
  AddZOutXyOutLoops(part, prologue, single, 0, 2, 1, 1, 1, false);
  EXPECT_FALSE(part.loops[1].addressed);
  EXPECT_FALSE(part.prologue.has_value());
}

TEST(LayerLoopBuildersTest, InnermostXYOutZZOutPrologue) {
  LoopNest nest;
  nest.base = 10;
  // A group is 2 prologue rows plus 2 blocks of 3, so 8 rows. "innermost" starts at 2 to pass over
  // the prologue, and "zz_out" steps 8 up to 3 x 8 = 24.
  AddInnermostXYOutZZOutLoops(nest, 2, 3, 2, 3, 4);
  EXPECT_EQ(nest.ToString(),
            "(innermost = 2; innermost < 8; innermost += 1) "
            "(xy_out = 0; xy_out < 4; xy_out += 1) [no_addr] "
            "(zz_out = 0; zz_out < 24; zz_out += 8) @ 10");
  ASSERT_TRUE(nest.prologue.has_value());
  EXPECT_EQ(nest.prologue->start_row_address, 10);
  EXPECT_EQ(nest.prologue->size, 2);
  // Unlike the limit in the test above, this one is the end of the walk, exclusive: base 10 plus
  // 24 rows.
  EXPECT_EQ(nest.prologue->outer_limit_row_address, 34);
  EXPECT_EQ(nest.prologue->stride, 8);
  EXPECT_TRUE(nest.loops[1].attributes.Has(kPrologueKind));
  LoopNest once;
  AddInnermostXYOutZZOutLoops(once, 2, 3, 2, 3, 1);
  // A single walk has no "xy_out" loop to carry the prologue mark, so the mark goes to the
  // innermost loop.
  EXPECT_TRUE(once.loops[0].attributes.Has(kPrologueKind));
}

TEST(LayerLoopBuildersTest, Attribute17BufferWalksEveryZRow) {
  // Halves of 4 rows of 4 bytes; 2 x positions of 2 z rows each: 64 bytes
  // in 4 passes of 16.
  TensorMemoryBuffer doubled = Parameters(16, 4, 16, 4, 4, 4, 1, 2);
  doubled.SetStartRow(2);
  RowAccessLoopNest nest;
  InitWithAttribute17ForBuffer(nest, doubled, Placed(Box({0, 7}, {0, 1})));
  // Four units to a row apply to every figure that addresses: start row 2 becomes base 8, and the
  // 4 rows of a half become both the end and the offset of 16.
  EXPECT_EQ(nest.ToString(),
            "(buffer = 0; buffer < 16; buffer += 4) "
            "(double_buffer = 0; double_buffer < 4; double_buffer += 1) "
            "[no_addr] @ 8");
  EXPECT_EQ(nest.double_buffer_offset, 16);
}

TEST(LayerLoopBuildersTest, RowZoAndOuterRows) {
  const TensorMemoryBuffer doubled = Parameters(16, 4, 16, 4, 4, 4, 1, 2);
  LoopNest zo;
  // The step of 8 equals all the rows of the double buffer, so "zo" has nowhere to move and
  // switches halves instead.
  AddRowZoLoops(zo, doubled, 2, 8, 3);
  EXPECT_TRUE(zo.loops[1].attributes.Has(kDoubleBufferKind));
  EXPECT_TRUE(zo.loops[1].attributes.Has(kPosition2Kind));
  EXPECT_FALSE(zo.loops[1].addressed);
  const TensorMemoryBuffer single = Parameters(16, 4, 16, 4, 4, 4, 1);
  // On a single buffer "zo" moves through the rows only when a step is
  // less than all of them.
  for (const auto& [step, addressed] :
       {std::pair{2, true}, std::pair{4, false}}) {
    LoopNest rows;
    AddRowZoLoops(rows, single, 2, step, 3);
    EXPECT_EQ(rows.loops[1].addressed, addressed) << step;
    EXPECT_TRUE(rows.loops[1].attributes.Has(kPosition2Kind)) << step;
  }
  // 64 parameter bytes are 4 rows: blocks of 3 rows end early, blocks of 4
  // are one run.
  LoopNest blocks;
  // 4 rows in blocks of 3 are two blocks, the second with 1 row; "outer" therefore ends at 6,
  // beyond the buffer's rows, and the alternate end keeps the walk inside them.
  AddOuterRowLoop(blocks, single, 3);
  EXPECT_EQ(blocks.ToString(),
            "(row = 0; row < 3(1:1); row += 1) (outer = 0; outer < 6; outer "
            "+= 3) @ 0");
  LoopNest exact;
  AddOuterRowLoop(exact, single, 4);
  EXPECT_EQ(exact.size(), 1);
  // With no "outer" loop left to carry it, the position 2 mark is put on the nest itself.
  EXPECT_TRUE(exact.nest_attributes.Has(kPosition2Kind));
  LoopNest all;
  AddOuterRowLoop(all, single, 100);
  EXPECT_EQ(all.size(), 1);
  EXPECT_TRUE(all.nest_attributes.Has(kPosition2Kind));
  EXPECT_EXIT(AddInnerOuterBufferLoops(all, single, 2, 2),
              ::testing::ExitedWithCode(1), "");
  LoopNest any;
  // This variant takes the offset from the caller instead of a buffer, and 0 is accepted.
  AddInnerOuterLoops(any, 0, 2, 3);
  EXPECT_EQ(any.double_buffer_offset, 0);
}

model::IndexRange Rows(int32_t n) {
  model::IndexRange range;
  // Segment bounds are inclusive, so n rows end at n - 1, and n has to be at least 1.
  range.segments.push_back({false, 0, n - 1});
  return range;
}

TEST(LayerLoopBuildersTest, SyncBlocks) {
  PackedParameterLayout layout;
  // With a sync block of 4 rows (row_region.y below), 12 parameter rows make 3 sync blocks.
  layout.z_out_block.parameter_rows = 12;
  layout.z_out_block.loading_count = 2;
  layout.z_out_block.z_out_elements = 4;
  layout.z_out_block.row_region.y = Rows(4);
  layout.z_out_block.row_region.x = Rows(16);
  layout.shape = model::DenseRegion(8, 1, 1, 1);
  const RowMemoryBuffer prologue(4, 4);
  TensorMemoryBuffer single = Parameters(16, 4, 16, 4, 4, 4, 1);
  single.SetStartRow(0);
  ASSERT_EQ(single.RequiredRows(), 4);
  LoopNest nest;
  AddSyncBlockLoops(nest, prologue, single, layout, std::nullopt);
  EXPECT_EQ(nest.loops[0].ToString(), "(p = 0; p < 4; p += 1)");
  EXPECT_EQ(nest.loops[1].Trip(), 3);
  // The buffer holds just one sync block, so each of the 3 steps lands on the same rows: the loop
  // counts without addressing and the offset is 0.
  EXPECT_FALSE(nest.loops[1].addressed);
  EXPECT_EQ(nest.double_buffer_offset, 0);
  EXPECT_EQ(nest.loops[3].Trip(), 2);

  TensorMemoryBuffer doubled = Parameters(16, 4, 16, 4, 4, 4, 1, 2);
  doubled.SetStartRow(0);
  LoopNest halves;
  AddSyncBlockLoops(halves, prologue, doubled, layout, std::nullopt);
  // Each half of the 8 rows holds exactly one sync block, so moving to the next block is a jump of
  // 4 rows.
  EXPECT_EQ(halves.double_buffer_offset, 4);

  // Halves of three sync blocks each: the walk still steps one sync block
  // at a time, from half to half.
  TensorMemoryBuffer wide_halves = Parameters(16, 4, 48, 4, 4, 4, 1, 2);
  wide_halves.SetStartRow(0);
  ASSERT_EQ(wide_halves.RequiredRows(), 24);
  LoopNest blocks;
  AddSyncBlockLoops(blocks, prologue, wide_halves, layout, std::nullopt);
  EXPECT_EQ(blocks.double_buffer_offset, 12);
  EXPECT_EQ(blocks.loops[0].ToString(), "(p = 0; p < 4; p += 1)");
  EXPECT_EQ(blocks.loops[1].Trip(), 3);
  EXPECT_EQ(blocks.FindAttributeLoop(kDoubleBufferKind), 1);

  // A half smaller than a sync block, or a single buffer of more than one,
  // has no walk.
  TensorMemoryBuffer short_halves = Parameters(16, 4, 8, 4, 4, 4, 1, 2);
  short_halves.SetStartRow(0);
  // EXPECT_EXIT runs its statement in a child process, so `none` is still empty here when the
  // second check uses it.
  LoopNest none;
  EXPECT_EXIT(
      AddSyncBlockLoops(none, prologue, short_halves, layout, std::nullopt),
      ::testing::ExitedWithCode(1), "");
  // 32 elements are 8 rows, two sync blocks in a buffer without halves.
  TensorMemoryBuffer long_single = Parameters(16, 4, 32, 4, 4, 4, 1);
  long_single.SetStartRow(0);
  EXPECT_EXIT(
      AddSyncBlockLoops(none, prologue, long_single, layout, std::nullopt),
      ::testing::ExitedWithCode(1), "");
}

// The compute traversals of the hand-built layers become loop nests that
// fit the tensor-operation traversal unit of the embedded chip.
TEST(LayerLoopBuildersTest, HandBuiltComputeNestsFitTheEmbeddedLimits) {
  const testing::ShapedLayers layers = testing::BuildShapedLayers();
  const ChipConfig& chip = FirstGenerationChip();
  const TtuLimits limits = BuildTtuLimitTable(chip)[1];
  const Layer& conv = *layers.convolution;
  const Layer& depthwise = *layers.depthwise;
  const Layer& fc = *layers.fully_connected;
  const Layer& pooling = *layers.pooling;
  const TensorTraversalLoops traversals[] = {
      BuildBlockedConvLoops(conv, conv.InputShape(0), conv.output_region(), 8,
                            1, 16),
      BuildBlockedWindowLoops(depthwise, depthwise.InputShape(0),
                              depthwise.output_region(), false, std::nullopt,
                              chip),
      BuildBlockedComputeLoopsWithDummy(fc, fc.InputShape(0),
                                        fc.output_region(), 64, 64, chip),
      BuildBlockedPoolingLoops(pooling, pooling.InputShape(0),
                               pooling.output_region(), true, chip),
      BuildBlockedOperandLoops(layers.add->output_region(), 16)};
  // The entries follow the order of `traversals`. Each product is the full iteration count, which
  // fitting the nest to the limits must leave unchanged.
  const int64_t iterations[] = {16LL * 8 * 9 * 16 * 16, 4LL * 4 * 9 * 256 * 4,
                                128LL * 640, 4LL * 4 * 64 * 4, 2LL * 16 * 256};
  for (int i = 0; i < 5; ++i) {
    LoopNest nest;
    FromTraversalLoops(nest, traversals[i]);
    absl::StatusOr<LoopNest> fitted = BuildPrologue(nest, limits);
    // The check has to stop the test here, since the lines below dereference `fitted`, which holds
    // no nest after an error.
    ASSERT_TRUE(fitted.ok()) << i << ": " << fitted.status();
    EXPECT_EQ(fitted->IterationCount(0), iterations[i]) << i;
    for (const NestLoop& loop : fitted->loops) {
      // The counter is bounded by trips times step, which can exceed the loop's end: an end of 100
      // in steps of 8 reaches 13 x 8 = 104. The product is widened to 64 bits before multiplying.
      EXPECT_LE(int64_t{loop.Trip()} * loop.step, limits.max_counter_value);
    }
  }
}

// A layout of `sync_rows`-row sync blocks of 16-byte rows, 12 parameter
// rows per block, loaded `loads` times, 8 z-out elements in blocks of 4.
PackedParameterLayout ParameterLayout(int32_t sync_rows, int32_t loads,
                                      int32_t prolog_rows = 0) {
  PackedParameterLayout layout;
  layout.z_out_block.parameter_rows = 12;
  layout.z_out_block.prolog_rows = prolog_rows;
  layout.z_out_block.loading_count = loads;
  layout.z_out_block.z_out_elements = 4;
  // The sync rows are meant to divide the 12 parameter rows: 4 gives three sync blocks and 12
  // gives one, the two cases that ParameterLoopNest tells apart.
  layout.z_out_block.row_region.y = Rows(sync_rows);
  layout.z_out_block.row_region.x = Rows(16);
  layout.shape = model::DenseRegion(8, 1, 1, 1);
  return layout;
}

TEST(PackedParameterLayoutTest, SizeAndRowsOfEveryBlock) {
  const PackedParameterLayout layout = ParameterLayout(4, 2, 3);
  EXPECT_EQ(layout.NumZOutBlocks(), 2);
  // Size() is in bytes and counts the prologue once per z-out block: 15 rows of 16 bytes in 2
  // blocks are 480. The loading count does not enter it.
  EXPECT_EQ(layout.Size(), (3 + 12) * 16 * 2);
  // Despite its name this is a byte count too, 384, of the parameter rows without the prologue.
  EXPECT_EQ(layout.NumRows(), 12 * 16 * 2);
}

RowMemoryBuffer PlacedRows(int32_t width, int32_t rows) {
  RowMemoryBuffer buffer(width, rows);
  // The buffer is placed away from row 0 so that a base or a prologue limit that leaves out the
  // start row shows up.
  buffer.SetStartRow(8);
  return buffer;
}

TEST(ParameterLoopNestTest, ZBlocksOnlyForSeveralSyncBlocksLoadedAgain) {
  const RowMemoryBuffer buffer = PlacedRows(16, 64);
  const ParameterLoopNest blocked(buffer, ParameterLayout(4, 2, 1), 16, false);
  ASSERT_EQ(blocked.size(), 3);
  EXPECT_EQ(blocked.base, 8);
  EXPECT_EQ(blocked.address_mode, 2);
  // p = 1 row, Z = 1 + 1 x 4 x 3 = 13 rows per z-out block.
  EXPECT_EQ(blocked.loops[0].ToString(), "(z_in = 1; z_in < 13; z_in += 1)");
  EXPECT_EQ(blocked.loops[1].Trip(), 2);
  // The second load reads the same 12 rows again, so this loop must not move the address.
  EXPECT_FALSE(blocked.loops[1].addressed);
  EXPECT_EQ(blocked.loops[2].end, 26);
  EXPECT_EQ(blocked.loops[2].step, 13);
  EXPECT_TRUE(blocked.loops[2].attributes.Has(kPosition3Kind));
  ASSERT_TRUE(blocked.prologue.has_value());
  EXPECT_EQ(blocked.prologue->start_row_address, 8);
  EXPECT_EQ(blocked.prologue->size, 1);
  EXPECT_EQ(blocked.prologue->outer_limit_row_address, 26 + 8);
  EXPECT_EQ(blocked.prologue->stride, 13);
  EXPECT_TRUE(blocked.loops[1].attributes.Has(kPrologueKind));
  EXPECT_EQ(blocked.AttributeValue(kAccessBytesKind)->alternate_value, 16);

  const ParameterLoopNest no_prologue(buffer, ParameterLayout(4, 2), 16, false);
  EXPECT_FALSE(no_prologue.prologue.has_value());
  // Nine z-out elements in blocks of 4 are three blocks, the last partial.
  PackedParameterLayout nine = ParameterLayout(4, 2, 1);
  nine.shape = model::DenseRegion(9, 1, 1, 1);
  const ParameterLoopNest partial(buffer, nine, 16, false);
  EXPECT_EQ(partial.loops[2].end, 3 * 13);

  // Whole rows: every load of the rows, and the prologue once.
  const PackedParameterLayout layout = ParameterLayout(4, 2, 1);
  const ParameterLoopNest whole(buffer, layout, 16, true);
  LoopNest expected;
  // The stream is worked out in bytes: two loads of 384, plus the 416 - 384 = 32 bytes of
  // prologue, make 800, or 50 rows of 16.
  expected.AddDoubleBufferLoop(
      RowMemoryBuffer(buffer.row_width, buffer.RequiredRows()),
      2 * layout.NumRows() + layout.Size() - layout.NumRows(), 16);
  ASSERT_EQ(whole.size(), expected.size());
  for (int i = 0; i < whole.size(); ++i) {
    EXPECT_EQ(whole.loops[i].ToString(), expected.loops[i].ToString()) << i;
  }
  // One sync block (12 rows of 12) is one double-buffered run, whatever the
  // loads.
  const ParameterLoopNest single(buffer, ParameterLayout(12, 3), 16, false);
  EXPECT_EQ(single.loops[0].name, "row");
  EXPECT_EQ(single.loops.back().name, "double_buffer");
}

TEST(RowStreamLoopsTest, RowsScaleBiasAndRowGroups) {
  const RowMemoryBuffer rows = PlacedRows(32, 4);
  // In rows of 32 bytes, 96 bytes are exactly 3 rows and 100 need a fourth, partly filled.
  for (const auto& [bytes, trips] : {std::pair{100, 4}, std::pair{96, 3}}) {
    LoopNest nest;
    AddRowLoop(nest, rows, bytes);
    EXPECT_EQ(nest.loops[0].Trip(), trips) << bytes;
    EXPECT_TRUE(nest.loops[0].addressed) << bytes;
  }
  // A nest of layout 3 counts its rows without addressing them.
  LoopNest counted;
  // The mode has to be set before the loop is added, because AddRowLoop decides from it whether
  // the loop addresses.
  counted.address_mode = 3;
  AddRowLoop(counted, rows, 96);
  EXPECT_FALSE(counted.loops[0].addressed);

  LoopNest both;
  // The 64 bytes are 2 rows of 32. "sf/bias" steps by the 4 rows of a buffer, from scale to bias,
  // and the pair count of 2 is for one buffer of 4 rows, not for both together.
  AddScaleBiasLoops(both, &rows, &rows, 64, 5);
  EXPECT_EQ(both.loops[1].ToString(),
            "(sf/bias = 0; sf/bias < 8; sf/bias += 4)");
  EXPECT_TRUE(both.loops[1].attributes.Has(kRowTransferKind));
  EXPECT_EQ(both.loops[0].Trip(), 2);
  EXPECT_EQ(both.row_pair_count, 2);
  EXPECT_TRUE(both.loops[2].attributes.Has(kDoubleBufferKind));
  EXPECT_TRUE(both.loops[2].attributes.Has(kPosition2Kind));
  EXPECT_TRUE(both.loops[2].attributes.Has(kPosition3Kind));
  EXPECT_FALSE(both.loops[2].addressed);
  LoopNest bias;
  // With one buffer the loop stays and runs once, so the z-out loop keeps index 2.
  AddScaleBiasLoops(bias, nullptr, &rows, 64, 5);
  EXPECT_EQ(bias.loops[1].end, 4);

  LoopNest groups;
  AddRowsLoop(groups, rows, 3, 2, 6);
  ASSERT_EQ(groups.size(), 3);
  EXPECT_TRUE(groups.loops[1].attributes.Has(kRowTransferKind));
  EXPECT_TRUE(groups.loops[2].attributes.Has(kPosition4Kind));
  EXPECT_TRUE(groups.loops[2].attributes.Has(kPosition6Kind));
  EXPECT_EQ(groups.row_pair_count, 2);
}

}  // namespace
}  // namespace korvex::tiles
