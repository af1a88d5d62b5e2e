#include "codegen/layers/movement/dynamic_update_slice_tiles.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::codegen {
namespace {

using tiles::testing::Box;
using tiles::testing::Placed;
using tiles::testing::Sliced;

// A tile holding rows 4 to 6 of x 1 of 16 z (its allocation rows 4 to 7),
// and its staging buffer of one whole 4 x 16 row at byte 96.
TileInfo UpdatedTile(const model::Interval& output_batch) {
  TileInfo tile;
  tile.output_buffer = Sliced(Placed(Box({0, 15}, {1, 1}, {4, 7}), 4, 0, 64),
                              Box({0, 15}, {1, 1}, {4, 6}, output_batch));
  tile.narrow_buffers.emplace(
      NarrowMemoryBufferKind::kDynamicUpdateSliceTemporary,
      Placed(Box({0, 15}, {0, 3}, {0, 0}), 4, 0, 96));
  return tile;
}

// The staged row stands at the output's first row, so that it meets the
// output's slice there; a tile without data copies nothing from it.
TEST(StagedUpdateSourceTest, StagedRowAtTheOutputsFirstRow) {
  const model::MemoryBuffer source = StagedUpdateSource(UpdatedTile({0, 0}));
  EXPECT_EQ(source.address(), 96);
  EXPECT_EQ(source.allocated().box.y, (model::Interval{4, 4}));
  EXPECT_EQ(source.slice().box.y, (model::Interval{4, 4}));
  EXPECT_EQ(source.allocated().box.x, (model::Interval{0, 3}));
  EXPECT_EQ(source.slice().box.x, (model::Interval{0, 3}));
  EXPECT_EQ(source.slice().box.z, (model::Interval{0, 15}));

  const TileInfo empty = UpdatedTile(model::kEmptyInterval);
  const model::MemoryBuffer own = StagedUpdateSource(empty);
  EXPECT_EQ(own.address(), 64);
  EXPECT_TRUE(model::SameLayout(own, empty.output_buffer));
}

}  // namespace
}  // namespace korvex::codegen
