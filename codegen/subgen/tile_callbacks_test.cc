#include "codegen/subgen/tile_callbacks.h"

#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"

namespace korvex::codegen {
namespace {

using tiles::testing::Box;
using tiles::testing::Placed;

TEST(TileCallbacksTest, OwnAndInputBuffersAreCopies) {
  TileInfo tile;
  tile.output_buffer = Placed(Box({0, 7}), 4, 0, 64);
  tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kHostInputSingleBuffer,
                              Placed(Box({0, 3}), 4, 0, 128));
  EXPECT_EQ(OwnBufferCallback()(tile).address(), 64);
  model::MemoryBuffer input = InputBufferCallback()(tile);
  EXPECT_EQ(input.address(), 128);
  input.byte_address = 0;
  EXPECT_EQ(NarrowBuffer(tile, NarrowMemoryBufferKind::kHostInputSingleBuffer)
                .address(),
            128);
  tile.narrow_buffers.clear();
  EXPECT_EXIT(InputBufferCallback()(tile), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
