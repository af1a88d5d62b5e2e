#include "tiles/compute_graph/compute_graph_options.h"

#include <memory>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"

namespace korvex::tiles {
namespace {

using testing::BuildGraph;
using ::testing::ExitedWithCode;
using testing::InputLayer;

// Cell words of 32 bytes.
ChipConfig WideCells() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_element_group_bits(256);
  return chip;
}

TEST(ComputeGraphOptionsTest, ZInBlockDim) {
  struct Case {
    const char* kind;
    int depth;
    bool cell_groups;
    int32_t expected;
  };
  // Input depths rounded up to whole cell words (32 one-byte elements,
  // 128 in groups of 4 cells); a fully connected layer takes at most the
  // 12 rows a compute unit holds.
  for (const Case& c :
       {Case{"conv", 100, false, 128}, Case{"conv", 64, false, 64},
        Case{"conv", 100, true, 128}, Case{"conv", 129, true, 256},
        Case{"fc", 5000, false, 384}, Case{"fc", 40, false, 64}}) {
    ChipConfig chip = WideCells();
    // Rows per compute unit: 4 bytes x 64 cells / 32 = 8, at least 12.
    chip.mutable_tile_config()->set_wide_row_segments(32);
    const bool conv = std::string(c.kind) == "conv";
    std::unique_ptr<LayerGraph> graph =
        BuildGraph({InputLayer("in", conv ? 4 : 1, conv ? 4 : 1, c.depth),
                    conv ? testing::ConvolutionLayer("layer", "in", 8)
                         : testing::FullyConnectedLayer("layer", "in", 8)});
    const CompilerOptions options;
    ModelCompileState state(graph->layers(), chip, &options);
    const Layer& layer = graph->LayerByName("layer");
    if (c.cell_groups) state.SelectForCellGroups(layer);
    const ComputeGraphOptions read = ReadComputeGraphOptions(layer, state);
    EXPECT_EQ(read.z_in_block_dim, c.expected) << c.kind << " " << c.depth;
    EXPECT_EQ(read.use_cell_group_mode, c.cell_groups);
    EXPECT_EQ(CellsPerGroup(chip, c.cell_groups), c.cell_groups ? 4 : 1);
  }
  // Two-byte elements do not fill 3-byte words.
  ChipConfig odd = isa::testing::FirstGenerationChip();
  odd.mutable_tile_config()->set_element_group_bits(24);
  std::unique_ptr<LayerGraph> graph = BuildGraph(
      {InputLayer("in", 4, 4, 8, 1), testing::ConvolutionLayer("c", "in", 8)});
  const CompilerOptions options;
  ModelCompileState state(graph->layers(), odd, &options);
  EXPECT_EXIT(ReadComputeGraphOptions(graph->LayerByName("c"), state),
              ExitedWithCode(1), "");
}

TEST(ComputeGraphOptionsTest, TilingHighBandwidthAndOutput) {
  testing::ShapedLayers shaped = testing::BuildShapedLayers();
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  const CompilerOptions options;
  ModelCompileState state(shaped.graph->layers(), chip, &options);
  const ComputeGraphOptions conv =
      ReadComputeGraphOptions(*shaped.convolution, state);
  EXPECT_EQ(conv.z_in_tiling, 1);
  EXPECT_FALSE(conv.use_high_bandwidth);
  // The layer's output has no reader: it is written as a tensor.
  EXPECT_TRUE(conv.output_in_nm);
  EXPECT_EQ(ComputeGraphOptionsToString(conv),
            "  use cell group mode 0, use high bandwidth 0, z in block dim 8, "
            "z in tiling 1, output in NM 1");
  ZInTilingInfo tiling;
  tiling.kind = 3;
  tiling.zin_dim = 4;
  state.SetZInTiling(*shaped.convolution, tiling);
  const ComputeGraphOptions tiled =
      ReadComputeGraphOptions(*shaped.convolution, state);
  EXPECT_EQ(tiled.z_in_tiling, 3);
  EXPECT_EQ(tiled.z_in_block_dim, 4);

  // Depth multiplier 1 on a chip with tile field 112; never with 2.
  EXPECT_TRUE(
      ReadComputeGraphOptions(*shaped.depthwise, state).use_high_bandwidth);
  model::LayerProto doubled = testing::DepthwiseLayer("dw", "in");
  doubled.mutable_depthwise_convolution()->set_depth_multiplier(2);
  std::unique_ptr<LayerGraph> graph =
      BuildGraph({InputLayer("in", 4, 4, 8), doubled});
  ModelCompileState other(graph->layers(), chip, &options);
  EXPECT_FALSE(ReadComputeGraphOptions(graph->LayerByName("dw"), other)
                   .use_high_bandwidth);
}

}  // namespace
}  // namespace korvex::tiles
