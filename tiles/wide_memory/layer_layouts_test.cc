/*
 * Checks the padding of row layouts on hand-built values, without layers or compile state. The
 * first cases compare total and valid sizes, the last ones expect the process to exit on ranges
 * that cannot be aligned.
 */
#include "tiles/wide_memory/layer_layouts.h"

#include "gtest/gtest.h"

namespace korvex::tiles {
namespace {

// Interval ends are inclusive, hence `bytes - 1`: 100 bytes become 0..99, beside the four
// sync-block rows 0..3.
PackedParameterLayout WithRowLayout(int32_t bytes) {
  PackedParameterLayout layout;
  layout.z_out_block.row_region =
      model::Region2DFromIntervals({0, 3}, {0, bytes - 1});
  return layout;
}

TEST(LayerLayoutsTest, RowLayoutsPadToTheAlignment) {
  PackedParameterLayout layout = WithRowLayout(100);
  AlignPackedParameterLayout(layout, 64);
  EXPECT_EQ(model::RangeSize(layout.z_out_block.row_region.x), 128);
  EXPECT_EQ(model::RangeValidSize(layout.z_out_block.row_region.x), 100);
  // A size that is already a multiple must come back equal to a fresh layout, without an added
  // padding run.
  PackedParameterLayout exact = WithRowLayout(128);
  AlignPackedParameterLayout(exact, 64);
  EXPECT_EQ(exact.z_out_block.row_region.x,
            WithRowLayout(128).z_out_block.row_region.x);

  // Trailing padding is dropped before aligning: 100 bytes and 40 of
  // padding become 128 bytes, not 192.
  PackedParameterLayout trailing = WithRowLayout(100);
  model::RangeAppend(&trailing.z_out_block.row_region.x, true, 40);
  AlignPackedParameterLayout(trailing, 64);
  EXPECT_EQ(model::RangeSize(trailing.z_out_block.row_region.x), 128);
  EXPECT_EQ(model::RangeValidSize(trailing.z_out_block.row_region.x), 100);

  PackedParameterLayout padded_rows = WithRowLayout(100);
  model::RangeAppend(&padded_rows.z_out_block.row_region.y, true, 1);
  // The call runs in a child process, so its fatal check does not end this test. The empty pattern
  // accepts any error output.
  EXPECT_EXIT(AlignPackedParameterLayout(padded_rows, 64),
              ::testing::ExitedWithCode(1), "");
  PackedParameterLayout fragmented = WithRowLayout(100);
  fragmented.z_out_block.row_region.x.multiplier = 2;
  EXPECT_EXIT(AlignPackedParameterLayout(fragmented, 64),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
