#include "loops/builders/double_buffer_builders.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "loops/builders/testing/row_nests.h"
#include "loops/builders/tile_region.h"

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

  // Nine rows at step 2: the last pass rounds its one row up to a step,
  // the last access is one row.
  LoopNest nine = RowNest();
  AddDoubleBufferLoops(nine, Placed(Box({0, 31})), 2, 36);
  EXPECT_EQ(nine.loops[0].ToString(), "(row = 0; row < 4(2:1); row += 2)");
  EXPECT_EQ(nine.loops[1].Trip(), 3);
  EXPECT_EQ(nine.AttributeValue(kAccessBytesKind)->value, 8);
  EXPECT_EQ(nine.AttributeValue(kAccessBytesKind)->alternate_value, 4);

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
  // Two x positions per image: the batch loop strides over both.
  const MemoryBuffer wide = Placed(Box({0, 7}, {0, 1}, {0, 0}, {0, 1}));
  LoopNest two = RowNest();
  AddBatchDoubleBufferLoops(
      two, wide, Placed(Box({0, 7}, {0, 1}, {0, 0}, {0, 1}), 4, 0, 64), 1, 32);
  EXPECT_EQ(two.loops[0].ToString(), "(row = 0; row < 4; row += 1)");
  EXPECT_EQ(two.loops[2].ToString(), "(batch = 0; batch < 8; batch += 4)");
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
  EXPECT_EQ(nest.loops[1].Trip(), 3);
  EXPECT_EQ(nest.double_buffer_offset, 16);
}

TEST(DoubleBufferBuildersTest, GeometryAndRowPairs) {
  // Six rows through halves of four.
  LoopNest geometry = RowNest();
  AddDoubleBufferLoopsForGeometry(geometry, Placed(Box({0, 31})), 24);
  EXPECT_EQ(geometry.ToString(),
            "(row = 0; row < 4(2:1); row += 1) "
            "(double_buffer = 0; double_buffer < 2; double_buffer += 1) "
            "[no_addr] @ 0");
  EXPECT_EQ(geometry.double_buffer_offset, 4);
  // A destination 16 rows below its source.
  LoopNest rows = RowNest();
  AddDoubleBufferLoopsForRows(rows, Placed(Box({0, 7}), 4, 0, 64),
                              Placed(Box({0, 7})), 16);
  EXPECT_EQ(rows.loops[1].Trip(), 2);
  EXPECT_EQ(rows.double_buffer_offset, -16);
}

TEST(DoubleBufferBuildersTest, DestinationBelowTheSource) {
  LoopNest nest = RowNest();
  nest.SetAttribute16(4);
  const MemoryBuffer source = Placed(Box({0, 7}, {0, 1}), 4, 0, 64);
  const MemoryBuffer destination = Placed(Box({0, 7}, {0, 1}), 4, 0, 0);
  AddBufferDoubleBufferLoopsB(nest, source, destination, 24);
  EXPECT_EQ(nest.double_buffer_offset, -64);
  // 24 bytes of a 16-byte slice: two passes.
  EXPECT_EQ(nest.loops[1].Trip(), 2);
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
  // A part one y row short of the whole: the steps after it cover that row.
  RingLoopNest short_part;
  short_part.row_width = 4;
  const model::TensorBox top{{0, 3}, {2, 3}, {0, 0}, {0, 0}, {0, 0}};
  AddDoubleBufferLoopsForRegion(short_part, Placed(Box({0, 3}, {0, 7})), 1,
                                whole, top);
  EXPECT_EQ(short_part.steps_after, 5 + 6 - 3);
}

TEST(DoubleBufferBuildersTest, TileRegionPieces) {
  // A region of 4 z, 2 x and 8 y bytes; the moved part is x 1 of y 2..4,
  // one 4-byte step each, the whole from y 1.
  const TileRegion region("r", Box({0, 3}, {0, 1}, {0, 7}), 1, {0, 0}, 0);
  const model::TensorBox whole{{0, 3}, {0, 1}, {1, 7}, {0, 0}, {0, 0}};
  const model::TensorBox part{{0, 3}, {1, 1}, {2, 4}, {0, 0}, {0, 0}};
  RingLoopNest ring;
  ring.row_width = 4;
  AddDoubleBufferRegionLoops(ring, Placed(Box({0, 15})), 1, region, whole,
                             part);
  EXPECT_EQ(ring.ToString(),
            "(row = 0; row < 1; row += 1) "
            "(double_buffer = 0; double_buffer < 3; double_buffer += 1) "
            "[no_addr] @ 0");
  EXPECT_EQ(ring.double_buffer_offset, 2);
  // From the whole's first step to the part's; one step skipped between
  // the part's rows; six after it.
  EXPECT_EQ(ring.steps_before, 3);
  EXPECT_EQ(ring.steps_within, 1);
  EXPECT_EQ(ring.steps_after, 6);
  EXPECT_TRUE(ring.loops[0].attributes.Has(kRingPositionKind));
}

TEST(DoubleBufferBuildersTest, SameExtents) {
  EXPECT_TRUE(
      TensorBoxSameExtents(Box({0, 3}, {2, 3}).box, Box({4, 7}, {0, 1}).box));
  EXPECT_FALSE(TensorBoxSameExtents(Box({0, 3}).box, Box({0, 4}).box));
}

}  // namespace
}  // namespace korvex::tiles
