#include "loops/builders/double_buffer_builders.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/builders/testing/row_nests.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using testing::Box;
using testing::Placed;
using testing::RowNest;
using testing::Sliced;

TEST(DoubleBufferBuildersTest, RowsAndPasses) {
  // Eight rows of slice, ten rows to move two at a time.
  LoopNest nest = RowNest();
  AddDoubleBufferLoops(nest, Placed(Box({0, 31})), 2, 40);
  EXPECT_EQ(nest.ToString(),
            "(row = 0; row < 4(2:1); row += 2) "
            "(double_buffer = 0; double_buffer < 3; double_buffer += 1) "
            "[no_addr] @ 0");
  EXPECT_EQ(nest.double_buffer_offset, 4);
  EXPECT_EQ(nest.AttributeValue(kAccessBytesKind)->alternate_value, 8);

  LoopNest fits = RowNest();
  AddDoubleBufferLoops(fits, Placed(Box({0, 31})), 1, 12);
  EXPECT_EQ(fits.loops[1].Trip(), 1);
  LoopNest exact = RowNest();
  AddDoubleBufferLoops(exact, Placed(Box({0, 31})), 1, 32);
  EXPECT_FALSE(exact.loops[0].alternate_end.has_value());
  LoopNest odd = RowNest();
  EXPECT_EXIT(AddDoubleBufferLoops(odd, Placed(Box({0, 27})), 1, 8),
              ::testing::ExitedWithCode(1), "");
}

TEST(DoubleBufferBuildersTest, PerBatchPairs) {
  const MemoryBuffer source = Placed(Box({0, 7}, {0, 0}, {0, 0}, {0, 1}));
  const MemoryBuffer destination =
      Placed(Box({0, 7}, {0, 0}, {0, 0}, {0, 1}), 4, 0, 64);
  LoopNest nest = RowNest();
  AddBatchDoubleBufferLoops(nest, source, destination, 1, 16);
  EXPECT_EQ(nest.double_buffer_offset, 16);
  EXPECT_EQ(nest.loops[2].ToString(), "(batch = 0; batch < 4; batch += 2)");
  const MemoryBuffer three = Placed(Box({0, 7}, {0, 0}, {0, 0}, {0, 2}));
  LoopNest refused = RowNest();
  EXPECT_EXIT(AddBatchDoubleBufferLoops(refused, source, three, 1, 16),
              ::testing::ExitedWithCode(1), "");
}

TEST(DoubleBufferBuildersTest, BufferPairsNeedAccessBytes) {
  LoopNest bare = RowNest();
  EXPECT_EXIT(AddBufferDoubleBufferLoops(bare, Placed(Box({0, 31})), 16),
              ::testing::ExitedWithCode(1), "");
  LoopNest nest = RowNest();
  nest.SetAttribute16(4);
  AddBufferDoubleBufferLoops(nest, Placed(Box({0, 31})), 40);
  EXPECT_EQ(nest.loops[0].ToString(),
            "(buffer = 0; buffer < 16(8:1); buffer += 4)");
  EXPECT_EQ(nest.double_buffer_offset, 16);
}

TEST(DoubleBufferBuildersTest, DestinationBelowTheSource) {
  LoopNest nest = RowNest();
  nest.SetAttribute16(4);
  const MemoryBuffer source = Placed(Box({0, 7}, {0, 1}), 4, 0, 64);
  const MemoryBuffer destination = Placed(Box({0, 7}, {0, 1}), 4, 0, 0);
  AddBufferDoubleBufferLoopsB(nest, source, destination, 24);
  EXPECT_EQ(nest.double_buffer_offset, -64);
  // This builder counts the alternate end from the loop's begin.
  EXPECT_EQ(nest.loops[0].alternate_end->end, 16);
}

// The slice's second half of z of each line: the loop begins at its first z
// and the unit counts the last pass's end from there, so that pass reads
// its one line of 4 bytes, not one past it.
TEST(DoubleBufferBuildersTest, PairsOfAZSliceEndTheLastPassFromTheSlice) {
  LoopNest nest = RowNest();
  nest.SetAttribute16(4);
  const MemoryBuffer source =
      Sliced(Placed(Box({0, 7}, {0, 1}), 4, 0, 64), Box({4, 7}, {0, 1}));
  const MemoryBuffer destination =
      Sliced(Placed(Box({0, 7}, {0, 1}), 4, 0, 0), Box({4, 7}, {0, 1}));
  AddBufferDoubleBufferLoopsB(nest, source, destination, 12);
  EXPECT_EQ(nest.loops[0].ToString(),
            "(buffer = 4; buffer < 20(8:1); buffer += 8)");
}

TEST(DoubleBufferBuildersTest, RingRegions) {
  RingLoopNest ring;
  ring.row_width = 4;
  // Whole and part box of one z row; the part reaches the whole's last y.
  const model::TensorBox whole{{0, 3}, {0, 5}, {0, 1}, {0, 0}, {0, 0}};
  const model::TensorBox part{{0, 3}, {2, 3}, {0, 1}, {0, 0}, {0, 0}};
  AddDoubleBufferLoopsForRegion(ring, Placed(Box({0, 3}, {0, 7})), 1, whole,
                                part);
  EXPECT_EQ(ring.steps_before, 2);
  EXPECT_EQ(ring.steps_within, 5);
  EXPECT_EQ(ring.steps_after, 5 - 3);
  EXPECT_EQ(ring.double_buffer_offset, 4);
}

TEST(DoubleBufferBuildersTest, SameExtents) {
  EXPECT_TRUE(
      TensorBoxSameExtents(Box({0, 3}, {2, 3}).box, Box({4, 7}, {0, 1}).box));
  EXPECT_FALSE(TensorBoxSameExtents(Box({0, 3}).box, Box({0, 4}).box));
}

}  // namespace
}  // namespace korvex::tiles
