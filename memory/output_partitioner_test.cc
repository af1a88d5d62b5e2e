#include "memory/output_partitioner.h"

#include <memory>
#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/shapes/region_proto.h"
#include "model/testing/model_maker.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;

// A square layer of `z` channels over a 16 x 16 input.
std::unique_ptr<LayerGraph> OneLayer(int z, int multiplier = 1) {
  testing::ModelMaker m;
  m.Input("in", 16, 16, z / multiplier);
  if (multiplier > 1) {
    m.Depthwise("layer", "in", 3, 1, multiplier);
  } else {
    m.Conv("layer", "in", z, 3, 3);
  }
  return m.Build();
}

class OutputPartitionerTest : public ::testing::Test {
 protected:
  OutputPartitioner& Partitioner(const LayerGraph& graph) {
    order_ = graph.layers();
    partitioner_ = std::make_unique<OutputPartitioner>(
        &graph, &config_, &options_,
        model::Region2DFromIntervals({0, 3}, {0, 3}), order_);
    return *partitioner_;
  }

  // The chip switch and option that turn the z-alignment search on.
  void SearchZAlignment() {
    config_.mutable_interconnect()->set_mesh_enabled(true);
    options_.mutable_fitter_policy()->set_policy(FITTER_POLICY_1);
  }

  ChipConfig config_ = LoadChipConfig(kFirstGenerationChipKind);
  CompilerOptions options_;
  std::vector<Layer*> order_;
  std::unique_ptr<OutputPartitioner> partitioner_;
};

TEST_F(OutputPartitionerTest, MethodsAreNamedByTheirDimensions) {
  EXPECT_EQ(PartitionMethodName({1, 2}), "xy");
  EXPECT_EQ(PartitionMethodName({0, 2}), "zy");
  EXPECT_EQ(PartitionMethodName({0}), "z");
  EXPECT_EQ(PartitionMethodName({}), "");
}

TEST_F(OutputPartitionerTest,
       TheEmbeddedChipAlignsZTo64AndSplitsConvsSpatially) {
  auto graph = OneLayer(256);
  OutputPartitioner& partitioner = Partitioner(*graph);
  const Layer& layer = graph->LayerByName("layer");
  EXPECT_EQ(partitioner.ZAlignment(layer), 64);
  // A tile of the x split reuses each parameter more than once: {x, y}.
  EXPECT_EQ(partitioner.ConvolutionMethod(layer), (PartitionMethod{1, 2}));
}

TEST_F(OutputPartitionerTest, TheZAlignmentSearchStopsWhenTheTilesAreBusy) {
  SearchZAlignment();
  // 64 channels a tile fill 4 tiles, 16 fill all 16: the second candidate
  // is 64 / 4, not 64 / 2.
  auto wide = OneLayer(256);
  EXPECT_EQ(Partitioner(*wide).ZAlignment(wide->LayerByName("layer")), 16);
  // 64 channels: 1, 4 and 8 tiles for 64, 16 and 8; 4 is the first below
  // the 8 of two rows and is taken.
  auto narrow = OneLayer(64);
  EXPECT_EQ(Partitioner(*narrow).ZAlignment(narrow->LayerByName("layer")), 4);
  // A depthwise convolution of multiplier 3 takes the least common multiple.
  auto depthwise = OneLayer(255, 3);
  EXPECT_EQ(Partitioner(*depthwise).ZAlignment(depthwise->LayerByName("layer")),
            48);
}

TEST_F(OutputPartitionerTest, TheSearchEndsWhenTheSecondCandidateIsTheFirst) {
  SearchZAlignment();
  config_.mutable_tile_config()->set_cells_per_group(1);
  auto graph = OneLayer(64);
  EXPECT_EQ(Partitioner(*graph).ZAlignment(graph->LayerByName("layer")), 4);
}

TEST_F(OutputPartitionerTest,
       TheZAlignmentSearchKeepsAGranuleThatBusiesAllButOneTile) {
  SearchZAlignment();
  // 15 pieces of 64 channels: all tiles but one are busy, 64 stays.
  auto fifteen = OneLayer(960);
  EXPECT_EQ(Partitioner(*fifteen).ZAlignment(fifteen->LayerByName("layer")),
            64);
  // 32 channels: 1, 2 and 4 tiles for 64, 16 and 8; 4 lies below the 8 of
  // two rows and ends the search, unsplit further.
  auto narrow = OneLayer(32);
  EXPECT_EQ(Partitioner(*narrow).ZAlignment(narrow->LayerByName("layer")), 4);
}

// The x split of a 16 x 16 conv over 16 tiles leaves tile (0, 0) a column
// of 16 pixels: with 18 threads a tile reuses each streamed parameter 16 / 18
// times, within the 1.3 margin of the one streaming cycle; with 24 threads it
// falls short of it.
TEST_F(OutputPartitionerTest,
       ConvsSplitSpatiallyWhileTheirParameterReuseCovers) {
  struct Case {
    int threads;
    int z;
    PartitionMethod method;
  };
  const Case cases[] = {
      {18, 128, {1, 2}},
      {24, 128, {0}},
      // A z split needs a row of channels for every tile.
      {24, 64, {0}},
      {24, 60, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threads << " threads, z " << c.z);
    config_.mutable_tile_config()->set_threads_per_tile(c.threads);
    auto graph = OneLayer(c.z);
    EXPECT_EQ(
        Partitioner(*graph).ConvolutionMethod(graph->LayerByName("layer")),
        c.method);
  }
}

// A narrow conv with little parameter reuse splits along z only for a
// reshaping movement after it, and only when its z split lands on one tile.
TEST_F(OutputPartitionerTest, ANarrowConvSplitsZForAReshapeOnOneTile) {
  config_.mutable_tile_config()->set_threads_per_tile(24);
  const model::Region region =
      OneLayer(32)->LayerByName("layer").output_region();
  auto followed_by = [&](bool reshape) {
    model::TensorTransformProto transform;
    if (reshape) {
      *transform.mutable_reshape()->mutable_region() =
          model::RegionToProto(region);
    } else {
      transform.mutable_identity();
    }
    testing::ModelMaker m;
    m.Input("in", 16, 16, 32).Conv("layer", "in", 32, 3, 3);
    m.Add(model::MakeTensorMovementLayer("move", {transform}, "layer"));
    return m.Build();
  };
  auto reshaped = followed_by(true);
  EXPECT_EQ(
      Partitioner(*reshaped).ConvolutionMethod(reshaped->LayerByName("layer")),
      (PartitionMethod{0}));
  auto copied = followed_by(false);
  EXPECT_EQ(
      Partitioner(*copied).ConvolutionMethod(copied->LayerByName("layer")),
      (PartitionMethod{1, 2}));
  // With the search, 4-channel granules spread the 32 channels over 8 tiles.
  SearchZAlignment();
  EXPECT_EQ(
      Partitioner(*reshaped).ConvolutionMethod(reshaped->LayerByName("layer")),
      (PartitionMethod{1, 2}));
}

TEST_F(OutputPartitionerTest, MatrixMultiplySplitsZFrom256Channels) {
  for (const auto& [depth, expected] :
       std::vector<std::pair<int, PartitionMethod>>{{256, {0}}, {128, {1}}}) {
    testing::ModelMaker m;
    m.Input("a", 4, 4, 4).Input("b", 4, 4, depth);
    model::LayerProto product;
    product.set_name("product");
    product.add_input_layers("a");
    product.add_input_layers("b");
    product.mutable_matrix_multiply();
    *product.mutable_output_type() =
        model::MakeQuantizedTensorType(0, 128, 256, 0.05);
    auto graph = m.Add(product).Build();
    EXPECT_EQ(
        Partitioner(*graph).PreferredMethod(graph->LayerByName("product")),
        expected)
        << depth;
  }
}

TEST_F(OutputPartitionerTest, TwoDimensionsStayOnlyWhenTheyHelp) {
  auto graph = OneLayer(64);
  OutputPartitioner& partitioner = Partitioner(*graph);
  // y 8, z 64 on 4 x 4 tiles: 2 x 16 = 32 against 64 x 1.
  model::Region deep = model::DenseRegion(1, 8, 1, 64);
  EXPECT_EQ(partitioner.RefineTwoDimensionMethod({0, 2}, deep),
            (PartitionMethod{0, 2}));
  model::Region shallow = model::DenseRegion(1, 8, 1, 2);
  EXPECT_EQ(partitioner.RefineTwoDimensionMethod({0, 2}, shallow),
            (PartitionMethod{2}));
}

TEST_F(OutputPartitionerTest, ShapesSplitXOverColumnsAndYOverRows) {
  auto graph = OneLayer(64);
  OutputPartitioner& partitioner = Partitioner(*graph);
  const model::Region shape = model::DenseRegion(1, 8, 8, 64);
  const model::TensorDistribution spatial =
      partitioner.PartitionShape(shape, {1, 2}, 64);
  EXPECT_EQ(model::RegionToString(spatial.TileRegion(1, 2)),
            model::RegionToString(
                model::RegionFromIntervals({0, 0}, {2, 3}, {4, 5}, {0, 63})));
  const model::TensorDistribution whole =
      partitioner.PartitionShape(shape, {}, 64);
  EXPECT_THAT(whole.NonEmptyPositions(),
              ElementsAre(model::TilePosition{0, 0}));
  EXPECT_EQ(whole.TileRegion(0, 0), model::DenseRegion(shape));
}

}  // namespace
}  // namespace korvex
