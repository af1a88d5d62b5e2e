#include "codegen/layers/io/source_image_slicing.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

// The first row group of a zero padding waits for its share of whole words,
// or for the word its last row's window ends in when that lies further.
TEST(ZeroPaddingWordsTest, FirstGroupWaitsForTheWordItsLastRowEndsIn) {
  const struct {
    int32_t row_bytes;
    int32_t window_bytes;  // of one row
    int32_t packing;
    int32_t start;
    int32_t words;
  } cases[] = {
      // Whole rows of 13 bytes in groups of 4: 13 words, and one more when
      // the window starts inside a word.
      {13, 13, 4, 0, 13},
      {13, 13, 4, 3, 14},
      // 6 bytes of each 20-byte row, from byte 3: they end in word 2.
      {20, 6, 1, 3, 5},
  };
  for (const auto& c : cases) {
    model::TensorBox window;
    window.z = {0, c.window_bytes - 1};
    window.x = {0, 0};
    window.y = {0, 7};
    EXPECT_EQ(ZeroPaddingWords(0, window, c.row_bytes, c.packing, 1, c.start,
                               /*lanes=*/4),
              c.words)
        << c.row_bytes << " " << c.window_bytes << " " << c.start;
  }
}

// The read base of the closing activation slicing of an 8 x 4 x 16 image
// (64-byte rows) on one tile whose window holds rows [3, `last`] of
// narrow memory, the image's rows in wide memory at 0x1000.
int32_t ClosingSliceReadBase(int32_t last, int32_t* row_offset) {
  const std::unique_ptr<LayerGraph> graph = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("image", 8, 4, 16)});
  testing::ContextFixture fixture;
  const auto& chip = fixture.chip().tile_config();
  // The read steps over whole rows of every cell's wide memory at least.
  *row_offset =
      std::max(64, chip.wide_memory_bytes_per_cell() * chip.cells_per_tile());
  LayerTileInfo tiles;
  tiles.rows.resize(1);
  TileInfo& tile = tiles.rows[0].emplace_back();
  using tiles::testing::Box;
  using tiles::testing::Placed;
  tile.output_buffer =
      tiles::testing::Sliced(Placed(Box({0, 15}, {0, 3}, {0, 7}), 16, 0, 0),
                             Box({0, 15}, {0, 3}, {3, last}));
  tile.input_buffers = {Placed(Box({0, 15}, {0, 3}, {0, 7}), 16, 0, 0x1000)};
  model::TensorMemoryBuffer one_hot(
      256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
  one_hot.byte_address = 64;
  tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {one_hot};
  fixture->programs().emplace_back();
  const absl::Status status = EmitSourceActivationSlicing(
      fixture.context(), *graph->FindLayer("image"), 1, tiles);
  EXPECT_TRUE(status.ok()) << status;
  EXPECT_EQ(fixture->current_program().size(), 1u);
  if (fixture->current_program().empty()) return -1;
  return static_cast<int32_t>(fixture->current_program()
                                  .back()
                                  .tensor_operation()
                                  .read()
                                  .base_address());
}

// The closing step moves the window's last row; after an odd number of
// rows before it the read starts one row offset further on.
TEST(SourceActivationSlicingTest, ClosingRowOfAnOddWindowReadsOneRowOn) {
  int32_t row_offset = 0;
  EXPECT_EQ(ClosingSliceReadBase(5, &row_offset), 0x1000);  // 5 - 3 = 2
  EXPECT_EQ(ClosingSliceReadBase(6, &row_offset),           // 6 - 3 = 3
            0x1000 + row_offset);
}

// A 9 x 4 x 3 image, whose rows of 12 bytes fill whole narrow words, is
// zero-padded from rows double-buffered in wide memory. The operation keeps
// no sums: its sum stream reads the parameter block, which nothing writes
// while the padding reads it, not the words from 0 on, where ring deliveries
// of the image may land.
TEST(SourceImageZeroPaddingTest, SumStreamReadsTheParameterBlock) {
  const std::unique_ptr<LayerGraph> graph = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("image", 9, 4, 3)});
  Layer& image = *graph->FindLayer("image");
  model::Region region = image.output_region();
  image.set_output_region(model::RegionUpdateBox(&region));
  testing::ContextFixture fixture;
  ASSERT_TRUE(SourceRowsPacked(fixture.context(), image));
  LayerTileInfo tiles;
  tiles.rows.resize(1);
  TileInfo& tile = tiles.rows[0].emplace_back();
  using tiles::testing::Box;
  using tiles::testing::Placed;
  tile.output_buffer = Placed(Box({0, 3}, {0, 3}, {0, 8}), 4, 0, 4096);
  tile.input_buffers = {Placed(Box({0, 2}, {0, 3}, {0, 7}), 4, 0, 1024)};
  model::TensorMemoryBuffer parameters(
      256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
  parameters.byte_address = 640;
  tile.wide_buffers[WideMemoryBufferKind::kZeroPadParameter] = {parameters};
  fixture->programs().emplace_back();
  const absl::Status status =
      EmitSourceImageZeroPadding(fixture.context(), image, 0, tiles);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_EQ(fixture->current_program().size(), 1u);
  const isa::InstructionProto& padding = fixture->current_program().back();
  EXPECT_EQ(padding.name(), "image::DoubleBufferedImageZeroPadding");
  EXPECT_EQ(
      padding.tensor_operation().wide_memory_read_for_sums().base_address(),
      640u);
}

}  // namespace
}  // namespace korvex::codegen
