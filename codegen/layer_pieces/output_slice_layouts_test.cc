#include "codegen/layer_pieces/output_slice_layouts.h"

#include <memory>

#include "codegen/layer_pieces/testing/output_layers.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "model/graph/layer_graph.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen {
namespace {

using codegen::testing::Output;
using executable::SliceLayoutsRecord;
using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;
using tiles::testing::Box;

std::unique_ptr<LayerGraph> OutputOf(int y, int x, int z) {
  return GraphOf({MakeInputLayer("in", y, x, z), Output("in", y, x, z)});
}

// The output of `batches` vectors of `z` elements.
std::unique_ptr<LayerGraph> BatchesOf(int batches, int z) {
  model::LayerProto in = MakeInputLayer("in", 1, 1, z);
  model::LayerProto out = Output("in", 1, 1, z);
  for (model::RegionProto* region :
       {in.mutable_input()->mutable_shape(),
        in.mutable_input()->mutable_padded_shape(),
        out.mutable_output()->mutable_output_region()}) {
    korvex::testing::FillRegion(region, batches, 1, 1, z);
  }
  return GraphOf({in, out});
}

// Tile k of a 2 x 2 grid holds `boxes[k]` (nothing when absent).
LayerTileInfo Holding(const std::vector<model::TensorLayout>& boxes) {
  return testing::TileGrid(2, 2, [&](TileInfo& tile) {
    const size_t k = static_cast<size_t>(tile.y * 2 + tile.x);
    model::TensorLayout box =
        k < boxes.size() ? boxes[k] : Box(model::kEmptyInterval);
    tile.output_buffer = model::MemoryBuffer(4, 0, box);
    tile.output_buffer.SetSlice(box);
  });
}

TEST(OutputSliceLayoutsTest, PiecesThatFillTheOutputMergeIntoOne) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph = OutputOf(8, 4, 4);
  const Layer& out = graph->LayerByName("out");
  SliceLayoutsRecord slices;
  AddSliceLayouts(
      out,
      Holding({Box({0, 3}, {0, 3}, {0, 3}), {}, Box({0, 3}, {0, 3}, {4, 7})}),
      chip, CompilerOptions(), {0, 0, 0, 0}, 0, slices);
  ASSERT_EQ(slices.layouts.size(), 1u);
  EXPECT_EQ(executable::TensorLayoutToString(slices.layouts[0]),
            "shape=[0:0][0:7][0:3][0:3],stride=128/16/4/1");
  EXPECT_EQ(SliceLayoutsTotalBytes(slices, chip, 1, 1), 128);
}

TEST(OutputSliceLayoutsTest, UnevenPiecesKeepAlignedOffsets) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph = OutputOf(1, 1, 16);
  const Layer& out = graph->LayerByName("out");
  CompilerOptions aligned;
  aligned.set_use_flexible_partitioner(true);
  ASSERT_EQ(OutputAlignment(chip, out, aligned), 8);
  EXPECT_EQ(OutputAlignment(chip, out, CompilerOptions()), 1);
  // 10 bytes are not whole granules of 4: two slices, the second at 16.
  SliceLayoutsRecord slices;
  AddSliceLayouts(out, Holding({Box({0, 9}), Box({10, 15})}), chip, aligned,
                  {0, 0, 0, 0}, 0, slices);
  ASSERT_EQ(slices.layouts.size(), 2u);
  EXPECT_EQ(slices.byte_offsets, (std::vector<int32_t>{0, 16}));
  EXPECT_EQ(SliceLayoutsTotalBytes(slices, chip, 1, 8), 24);
  // Unaligned, slices of 10 and 3 bytes take 13; the record rounds its
  // total up to whole rows of 8 bytes.
  SliceLayoutsRecord unaligned;
  AddSliceLayouts(out, Holding({Box({0, 9}), Box({10, 12})}), chip,
                  CompilerOptions(), {0, 0, 0, 0}, 0, unaligned);
  ASSERT_EQ(unaligned.byte_offsets, (std::vector<int32_t>{0, 10}));
  ASSERT_EQ(OutputRecordAlignment(chip), 8);
  EXPECT_EQ(SliceLayoutsTotalBytes(unaligned, chip, 1, 1), 16);
  slices.byte_offsets[1] = 10;
  EXPECT_EXIT(SliceLayoutsTotalBytes(slices, chip, 1, 8),
              ::testing::ExitedWithCode(1), "");
}

// Pieces of several batches are aligned to the host row even without the
// flexible partitioner's request; pieces that fill the output still merge.
TEST(OutputSliceLayoutsTest, SeveralBatchesAlignEachSlice) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph = BatchesOf(2, 10);
  const Layer& out = graph->LayerByName("out");
  ASSERT_EQ(OutputAlignment(chip, out, CompilerOptions()), 8);
  SliceLayoutsRecord slices;
  AddSliceLayouts(out,
                  Holding({Box({0, 9}, {0, 0}, {0, 0}, {0, 0}),
                           Box({0, 9}, {0, 0}, {0, 0}, {1, 1})}),
                  chip, CompilerOptions(), {0, 0, 0, 0}, 0, slices);
  ASSERT_EQ(slices.layouts.size(), 2u);
  EXPECT_EQ(executable::TensorLayoutToString(slices.layouts[1]),
            "shape=[1:1][0:0][0:0][0:9],stride=10/10/10/1");
  EXPECT_EQ(slices.byte_offsets, (std::vector<int32_t>{0, 16}));
  EXPECT_EQ(SliceLayoutsTotalBytes(slices, chip, 1, 8), 32);

  auto whole = BatchesOf(2, 12);
  SliceLayoutsRecord merged;
  AddSliceLayouts(whole->LayerByName("out"),
                  Holding({Box({0, 11}, {0, 0}, {0, 0}, {0, 0}),
                           Box({0, 11}, {0, 0}, {0, 0}, {1, 1})}),
                  chip, CompilerOptions(), {0, 0, 0, 0}, 0, merged);
  ASSERT_EQ(merged.layouts.size(), 1u);
  EXPECT_EQ(executable::TensorLayoutToString(merged.layouts[0]),
            "shape=[0:1][0:0][0:0][0:11],stride=12/12/12/1");
}

TEST(OutputSliceLayoutsTest, APieceBeyondTheOutputIsClippedNotRestrided) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph = OutputOf(3, 1, 4);
  const Layer& out = graph->LayerByName("out");
  // Rows 0-1 and 2-3 of a 3-row output: the second reaches one row past.
  SliceLayoutsRecord slices;
  AddSliceLayouts(
      out,
      Holding({Box({0, 5}, {0, 0}, {0, 1}), {}, Box({0, 5}, {0, 0}, {2, 3})}),
      chip, CompilerOptions(), {0, 0, 0, 0}, 0, slices);
  ASSERT_EQ(slices.layouts.size(), 2u);
  EXPECT_EQ(executable::TensorLayoutToString(slices.layouts[1]),
            "shape=[0:0][2:2][0:0][0:3],stride=12/6/6/1");
  EXPECT_EQ(slices.byte_offsets[1], 12);
}

// An output laid out as its own region (here its input's 2 x 2 x 4 as one
// row of 16) is one slice of that region: its tiles' pieces merge as the
// input lies, whatever boxes they hold.
TEST(OutputSliceLayoutsTest, AnOutputWithItsOwnLayoutIsOneSliceOfIt) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  auto graph = GraphOf({MakeInputLayer("in", 2, 2, 4), Output("in", 1, 1, 16)});
  const Layer& out = graph->LayerByName("out");
  ASSERT_TRUE(out.ChangesLayout());
  SliceLayoutsRecord slices;
  AddSliceLayouts(
      out,
      Holding({Box({0, 3}, {0, 1}, {0, 0}), {}, Box({0, 3}, {0, 1}, {1, 1})}),
      chip, CompilerOptions(), {0, 0, 0, 0}, 0, slices);
  ASSERT_EQ(slices.layouts.size(), 1u);
  EXPECT_EQ(executable::TensorLayoutToString(slices.layouts[0]),
            "shape=[0:0][0:0][0:0][0:15],stride=16/16/16/1");
}

// Slices align to the host row only for outputs read from the tiles: not
// for shards, nor for outputs a scalar layer writes, even when asked.
TEST(OutputSliceLayoutsTest, AlignmentByTheOutputsSource) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  CompilerOptions aligned;
  aligned.set_use_flexible_partitioner(true);
  korvex::testing::LayerNet net;
  net.Add(MakeInputLayer("in", 1, 3, 2));
  net.Add(korvex::testing::MakeScalarOpLayer(
      "add", {"in"}, model::ScalarOpLayerParameters::ADD, 1));
  net.Add(Output("add", 1, 3, 2));
  net.Link();
  net.SetShapeOfAll(1, 1, 3, 2);
  EXPECT_EQ(OutputAlignment(chip, net["out"], aligned), 1);
  auto sharded =
      GraphOf({MakeInputLayer("in", 4, 2, 3), testing::Shard("s0", 0)});
  EXPECT_EQ(OutputAlignment(chip, sharded->LayerByName("s0"), aligned), 1);
}

}  // namespace
}  // namespace korvex::codegen
