/*
 * Builds small buffers from inclusive z, x, y and batch intervals, lets a builder append loops to
 * an empty nest, and compares the printed loops, trip counts and kinds with expected values. Loops
 * are read by index, innermost first, so the expectations fix the order of the loops as well as
 * their bounds. Calls that break a precondition must end the process with code 1; they run in a
 * child process, so the test itself goes on.
 */
#include "loops/builders/buffer_walk_builders.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::tiles {
namespace {

using testing::Box;
using testing::Placed;
using testing::Sliced;

// The defaults make a row four one-byte elements, so byte and element counts agree in most
// expectations and a mode 2 value is the byte value divided by 4.
LoopNest Nest(int32_t mode, int32_t row_width = 4, int32_t element_bytes = 1) {
  LoopNest nest;
  nest.address_mode = mode;
  nest.row_width = row_width;
  nest.element_bytes = element_bytes;
  return nest;
}

TEST(BufferWalkBuildersTest, LoopsFromBufferByAddressMode) {
  // Six z bytes round up to two 4-byte rows, so one x position is 2 in row units and 8 in bytes.
  const MemoryBuffer b = Placed(Box({0, 5}, {0, 2}));
  LoopNest rows = Nest(2);
  AddLoopsFromBuffer(rows, b, 4);
  EXPECT_EQ(rows.loops[0].ToString(), "(z = 0; z < 4; z += 4)");
  EXPECT_EQ(rows.loops[1].step, 2);
  LoopNest bytes = Nest(1);
  AddLoopsFromBuffer(bytes, b, 4);
  EXPECT_EQ(bytes.loops[0].ToString(), "(z = 0; z < 8; z += 4)");
  EXPECT_EQ(bytes.loops[1].step, 8);
  // The index arithmetic takes the three kinds as consecutive numbers and maps them to loops 1, 2
  // and 3, just outside z.
  for (int kind : {kPosition4Kind, kPosition5Kind, kPosition6Kind}) {
    EXPECT_TRUE(bytes.loops[kind - kPosition4Kind + 1].attributes.Has(kind));
  }
  // A z step of 3 is not a power of two and must be refused.
  LoopNest odd = Nest(1);
  EXPECT_EXIT(AddLoopsFromBuffer(odd, b, 3), ::testing::ExitedWithCode(1), "");
}

TEST(BufferWalkBuildersTest, SlicesStartAtTheirOffset) {
  // The x stride is the 8 allocated z bytes. The slice starts two positions into the box, so x
  // begins at 2 * 8 = 16 and ends two positions later at 32.
  const MemoryBuffer b =
      Sliced(Placed(Box({0, 7}, {0, 3})), Box({0, 7}, {2, 3}));
  LoopNest nest = Nest(1);
  AddLoopsFromBuffer(nest, b, 1);
  EXPECT_EQ(nest.loops[1].ToString(), "(x = 16; x < 32; x += 8)");
  // A slice below the allocation is refused, not given a negative begin.
  MemoryBuffer below = Placed(Box({0, 7}, {2, 3}));
  below.mutable_slice() = Box({0, 7}, {0, 3});
  LoopNest refused = Nest(1);
  EXPECT_EXIT(AddLoopsFromBuffer(refused, below, 1),
              ::testing::ExitedWithCode(1), "");
}

TEST(BufferWalkBuildersTest, RepeatLoopsLeaveYUnmarked) {
  LoopNest nest = Nest(1);
  AddRepeatLoops(nest, Placed(Box({0, 7}, {0, 1}, {0, 1}, {0, 1})), 8, 3);
  // This is an assertion that stops the test, because the lines below index loops up to 4.
  ASSERT_EQ(nest.size(), 5);
  EXPECT_EQ(nest.loops[1].ToString(),
            "(repeat = 0; repeat < 3; repeat += 1) [no_addr]");
  EXPECT_TRUE(nest.loops[2].attributes.Has(kPosition4Kind));
  EXPECT_TRUE(nest.loops[3].attributes.empty());
  EXPECT_TRUE(nest.loops[4].attributes.Has(kPosition6Kind));
}

TEST(BufferWalkBuildersTest, BlocksStartAtThePhase) {
  // With blocks of 4 and phase 1, blocks start at x 1, 5, 9 and 13. The slice 5 to 12 therefore
  // holds two whole blocks, and a step is 4 positions of 4 bytes.
  const MemoryBuffer five =
      Sliced(Placed(Box({0, 3}, {0, 15})), Box({0, 3}, {5, 12}));
  LoopNest nest = Nest(1);
  AddLoopsForBlocks(nest, five, 1, 4, 1);
  // Element stride 4 bytes per x: x from 5 to 13.
  EXPECT_EQ(nest.loops[1].ToString(), "(x = 20; x < 52; x += 16)");
  // This slice starts at x 4, one before a block start. The begin moves up to 5, which gives the
  // same loop as the slice that starts there.
  const MemoryBuffer four =
      Sliced(Placed(Box({0, 3}, {0, 15})), Box({0, 3}, {4, 12}));
  LoopNest shifted = Nest(1);
  AddLoopsForBlocks(shifted, four, 1, 4, 1);
  EXPECT_EQ(shifted.loops[1].ToString(), "(x = 20; x < 52; x += 16)");
  LoopNest geometry = Nest(1);
  AddLoopsForSliceGeometry(geometry, five, 1, 4, 1);
  EXPECT_EQ(geometry.loops[0].ToString(), "(z = 0; z < 4; z += 4)");
  // Eight z bytes in 4-byte rows: the blocks walk rows, the slice
  // geometry the whole z line at once.
  const MemoryBuffer deep =
      Sliced(Placed(Box({0, 7}, {0, 15})), Box({0, 7}, {5, 12}));
  LoopNest rows = Nest(1);
  AddLoopsForBlocks(rows, deep, 1, 4, 1);
  EXPECT_EQ(rows.loops[0].ToString(), "(z = 0; z < 8; z += 4)");
  LoopNest line = Nest(1);
  AddLoopsForSliceGeometry(line, deep, 1, 4, 1);
  EXPECT_EQ(line.loops[0].ToString(), "(z = 0; z < 8; z += 8)");
}

TEST(BufferWalkBuildersTest, DimensionLoopsWalkZOnce) {
  LoopNest nest = Nest(1);
  // The 16-byte z line is the base of the strides: four x positions make 64 bytes and two y
  // positions make 128. The batch interval is not given and runs once.
  AddBufferDimensionLoops(nest, Placed(Box({0, 7}, {0, 3}, {0, 1}), 4, 1));
  EXPECT_EQ(nest.ToString(),
            "(z = 0; z < 16; z += 16) (x = 0; x < 64; x += 16) "
            "(y = 0; y < 128; y += 64) (batch = 0; batch < 128; batch += 128) "
            "@ 0");
  EXPECT_TRUE(nest.loops[0].attributes.Has(kNarrowToNarrowKind));
}

TEST(BufferWalkBuildersTest, RepeatsChunksAndIterations) {
  // Six z bytes in steps of 4 round up to 8.
  LoopNest repeat = Nest(1);
  AddRepeatLoops(repeat, Placed(Box({0, 5}, {0, 1})), 4, 2);
  EXPECT_EQ(repeat.loops[0].ToString(), "(z = 0; z < 8; z += 4)");
  LoopNest iter = Nest(1);
  // Ten bytes in steps of 4 need three iterations, so the end is rounded up to 12.
  AddIterLoopB(iter, Placed(Box({0, 9})), 4);
  EXPECT_EQ(iter.loops[0].ToString(), "(iter = 0; iter < 12; iter += 4)");
  // Rows of the inner and outer repeats: x from row 1, y from row 3 by
  // three rows.
  LoopNest rows = Nest(1);
  // The loops count rows although the nest is in mode 1. The 8 bytes are twice the 4-byte z line,
  // hence two inner repeats, and a y position is the three allocated x rows, not the two in the
  // slice.
  AddInnerOuterRepeatLoops(
      rows,
      Sliced(Placed(Box({0, 3}, {0, 2}, {0, 1})), Box({0, 3}, {1, 2}, {1, 1})),
      8, 5);
  EXPECT_EQ(rows.ToString(),
            "(z = 0; z < 1; z += 1) "
            "(inner_repeat = 0; inner_repeat < 2; inner_repeat += 1) [no_addr] "
            "(x = 1; x < 3; x += 1) (y = 3; y < 6; y += 3) "
            "(outer_repeat = 0; outer_repeat < 5; outer_repeat += 1) "
            "[no_addr] @ 0");
}

TEST(BufferWalkBuildersTest, Broadcast) {
  const MemoryBuffer source = Placed(Box({0, 3}, {0, 1}, {0, 1}));
  // The destination has four x positions for the source's two, so the source is walked twice.
  const MemoryBuffer wide = Placed(Box({0, 3}, {0, 3}, {0, 1}));
  LoopNest nest = Nest(1);
  AddBroadcastLoops(nest, source, wide, 4, false, false);
  EXPECT_EQ(nest.loops[3].ToString(),
            "(x_broadcast = 0; x_broadcast < 2; x_broadcast += 1) [no_addr]");
  // Three x positions are not a whole multiple of two, so no repeat count exists and the call is
  // fatal.
  const MemoryBuffer uneven = Placed(Box({0, 3}, {0, 2}, {0, 1}));
  LoopNest refused = Nest(1);
  EXPECT_EXIT(AddBroadcastLoops(refused, source, uneven, 4, false, false),
              ::testing::ExitedWithCode(1), "");
  const MemoryBuffer deep = Placed(Box({0, 15}, {0, 1}, {0, 1}));
  LoopNest once = Nest(1);
  // Here the z loop makes a single 4-byte step over the source, and the loop outside it repeats
  // that four times to fill the 16 destination bytes.
  AddBroadcastLoops(once, source, deep, 4, true, true);
  EXPECT_EQ(once.loops[0].ToString(), "(z = 0; z < 4; z += 4)");
  EXPECT_EQ(once.loops[1].Trip(), 4);
  // Without z-once the z loop covers the destination's z steps itself; the
  // batch loop strides over a whole source image.
  const MemoryBuffer tall = Placed(Box({0, 3}, {0, 1}, {0, 1}, {0, 1}));
  LoopNest steps = Nest(1);
  AddBroadcastLoops(steps, tall, Placed(Box({0, 15}, {0, 1}, {0, 1}, {0, 1})),
                    4, false, false);
  EXPECT_EQ(steps.loops[1].Trip(), 1);
  // A source image is 4 * 2 * 2 = 16 bytes, and two batches end at 32.
  EXPECT_EQ(steps.loops[6].ToString(), "(batch = 0; batch < 32; batch += 16)");
}

TEST(BufferWalkBuildersTest, GatherRunsReversedDimensionsDownward) {
  LoopNest nest = Nest(1);
  // Reverse mask 0x2 has only bit 1 set, so x alone runs downward: four positions of 4 bytes from
  // 0, with -16 excluded.
  AddBatchLoopsForGather(nest, Placed(Box({0, 3}, {0, 3})), 1, 4, 0xf, 0x2);
  EXPECT_EQ(nest.loops[1].ToString(), "(x = 0; x > -16; x += -4)");
  EXPECT_TRUE(nest.loops[0].attributes.Has(kNarrowToNarrowKind));
  // One address bit per dimension, z first.
  LoopNest masked = Nest(1);
  // Address mask 0x5 sets bits 0 and 2, which leaves x and batch unaddressed.
  AddBatchLoopsForGather(masked, Placed(Box({0, 3}, {0, 3}, {0, 1}, {0, 1})), 1,
                         4, 0x5, 0);
  const bool addressed[] = {true, false, true, false};
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(masked.loops[d].addressed, addressed[d]) << d;
  }
}

TEST(BufferWalkBuildersTest, SliceRowsAfterTheSlice) {
  const MemoryBuffer whole = Placed(Box({0, 7}, {0, 1}));
  LoopNest nest = Nest(2);
  // The slice fills the allocation, so no z rows remain after it and the call is fatal.
  EXPECT_EXIT(AddBatchLoopsForSlice(nest, whole), ::testing::ExitedWithCode(1),
              "");
  LoopNest part = Nest(2);
  // The slice takes z bytes 0 to 3, which is row 0 of two, so the loop covers row 1 alone.
  AddBatchLoopsForSlice(part, Sliced(whole, Box({0, 3}, {0, 1})));
  EXPECT_EQ(part.loops[0].ToString(), "(z = 1; z < 2; z += 1)");
}

TEST(BufferWalkBuildersTest, ElementChunks) {
  const TensorMemoryBuffer parameters =
      testing::Parameters(16, 4, 4, 16, 4, 16, 1);
  LoopNest nest = Nest(1);
  AddElementLoops(nest, Placed(Box({0, 7})), parameters, true);
  // Eight elements fit in one chunk of 16, so zz runs once and z needs no alternate end.
  EXPECT_EQ(nest.loops[4].Trip(), 1);
  EXPECT_FALSE(nest.loops[0].alternate_end.has_value());
  EXPECT_TRUE(nest.loops[0].attributes.Has(kAccessBytesKind));

  // A second buffer holding 16 z_out elements cuts 18 z elements into
  // chunks of 16, the last one 2 elements rounded up to a row.
  LoopNest cut = Nest(1);
  AddElementLoops(cut, Placed(Box({0, 17})), parameters, false);
  // In the printed end 16(4:4), the alternate end comes first and the index of its trigger loop,
  // here zz, second.
  EXPECT_EQ(cut.loops[0].ToString(), "(z = 0; z < 16(4:4); z += 4)");
  // The zz end is a whole number of chunks: 18 elements need two, hence 32.
  EXPECT_EQ(cut.loops[4].ToString(), "(zz = 0; zz < 32; zz += 16)");

  LoopNest chunked = Nest(4, 4);
  AddBufferLoopsWithStep(chunked, Placed(Box({0, 9})), 4, 4);
  // Twelve padded elements in chunks of four: no remainder.
  EXPECT_EQ(chunked.loops[4].ToString(), "(zz = 0; zz < 12; zz += 4)");
  // In row units: 10 z elements padded to 12, chunks of 8 are 2 rows, the
  // last chunk of 4 elements one row; an x position is 3 rows.
  LoopNest rows = Nest(2);
  AddBufferLoopsWithStep(rows, Placed(Box({0, 9}, {0, 2})), 4, 8);
  EXPECT_EQ(rows.loops[0].ToString(), "(z = 0; z < 2(1:4); z += 1)");
  EXPECT_EQ(rows.loops[1].ToString(), "(x = 0; x < 9; x += 3)");
  // Three padded rows in chunks of 2 round up to 4, so zz runs twice and its last pass uses the
  // alternate z end of 1.
  EXPECT_EQ(rows.loops[4].ToString(), "(zz = 0; zz < 4; zz += 2)");
}

}  // namespace
}  // namespace korvex::tiles
