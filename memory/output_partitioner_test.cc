#include "memory/output_partitioner.h"

#include <memory>
#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/testing/graph_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/shapes/distribute_tensor.h"
#include "model/shapes/region_proto.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"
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

// An identity movement of `input`, as the transformer puts before every
// layer that method B plans.
model::LayerProto Move(const std::string& name, const std::string& input) {
  model::TensorTransformProto identity;
  identity.mutable_identity();
  return model::MakeTensorMovementLayer(name, {identity}, input);
}

model::LayerProto ZConcatenation(const std::string& name,
                                 const std::vector<std::string>& inputs,
                                 bool along_z = true) {
  return model::MakeConcatenationLayer(
      name,
      along_z ? model::ConcatenationLayerParameters::Z
              : model::ConcatenationLayerParameters::X,
      inputs);
}

TEST_F(OutputPartitionerTest, HeavyComputeChoosesFirstAndTiesKeepTheOrder) {
  auto graph = testing::ModelMaker()
                   .Input("in", 12, 12, 16)
                   .Add(testing::L("constant", layer_kind::kConstant))
                   .Add(Move("m1", "in"))
                   .Conv("conv1", "m1", 16, 3, 3)
                   .Add(Move("m2", "in"))
                   .Conv("conv2", "m2", 16, 3, 3)
                   .Add(Move("m3", "conv1"))
                   .MaxPool("pool", "m3", 3)
                   .Add(Move("m4", "pool"))
                   .Add(Move("m5", "conv2"))
                   .AddLayers("sum", "m4", "m4")
                   .Build();
  std::vector<std::string> names;
  for (const Layer* layer : Partitioner(*graph).PriorityOrder()) {
    names.push_back(layer->name());
  }
  EXPECT_THAT(names,
              ElementsAre("conv1", "conv2", "constant", "pool", "sum", "in"));
}

TEST_F(OutputPartitionerTest, PreferredMethodsByKindAndBatch) {
  struct Case {
    const char* what;
    std::unique_ptr<LayerGraph> graph;
    PartitionMethod method;
    bool mesh = false;
  };
  std::vector<Case> cases;
  // A pooling of a 1 x 3 window over 8 rows and 64 channels keeps z and y;
  // one of a 3 x 1 window keeps z and x.
  cases.push_back({"1x3 pooling",
                   testing::ModelMaker()
                       .Input("in", 8, 24, 64)
                       .AveragePool("layer", "in", 1, 3)
                       .Build(),
                   {0, 2}});
  cases.push_back({"3x1 pooling",
                   testing::ModelMaker()
                       .Input("in", 24, 8, 64)
                       .AveragePool("layer", "in", 3, 1)
                       .Build(),
                   {0, 1}});
  // A pooling to a single row splits along z; one to a 4 x 4 image has no
  // preference.
  cases.push_back({"pooling to a row",
                   testing::ModelMaker()
                       .Input("in", 3, 12, 64)
                       .MaxPool("layer", "in", 3)
                       .Build(),
                   {0}});
  cases.push_back({"pooling to an image",
                   testing::ModelMaker()
                       .Input("in", 12, 12, 64)
                       .MaxPool("layer", "in", 3)
                       .Build(),
                   {}});
  // A batch that fills the 16 tiles splits along batch; one that fills a
  // row of tiles only does not.
  cases.push_back({"batch 16",
                   testing::ModelMaker()
                       .Input("in", 12, 12, 64, 16)
                       .MaxPool("layer", "in", 3)
                       .Build(),
                   {3}});
  cases.push_back({"batch 4",
                   testing::ModelMaker()
                       .Input("in", 12, 12, 64, 4)
                       .MaxPool("layer", "in", 3)
                       .Build(),
                   {}});
  // A source splits along batch only when its pixels fill whole host
  // rows of 8 bytes: 3 x 3 x 3 does not.
  cases.push_back({"source of odd pixels",
                   testing::ModelMaker()
                       .Input("layer", 3, 3, 3, 16)
                       .MaxPool("pool", "layer", 3)
                       .Build(),
                   {1, 2}});
  // A concatenation along z splits over the image; one along x along z.
  cases.push_back({"z concatenation",
                   testing::ModelMaker()
                       .Input("a", 4, 4, 8)
                       .Input("b", 4, 4, 8)
                       .Add(ZConcatenation("layer", {"a", "b"}))
                       .Build(),
                   {1, 2}});
  cases.push_back(
      {"x concatenation",
       testing::ModelMaker()
           .Input("a", 4, 4, 8)
           .Input("b", 4, 4, 8)
           .Add(ZConcatenation("layer", {"a", "b"}, /*along_z=*/false))
           .Build(),
       {0}});
  // With the mesh, a one-row input of whole transfers feeding a
  // convolution through a movement still splits over the image.
  cases.push_back({"input feeding a convolution",
                   testing::ModelMaker()
                       .Input("layer", 1, 4, 256)
                       .Add(Move("m", "layer"))
                       .Conv("conv", "m", 16, 1, 1)
                       .Build(),
                   {1, 2},
                   /*mesh=*/true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config_.mutable_interconnect()->set_mesh_enabled(c.mesh);
    EXPECT_EQ(
        Partitioner(*c.graph).PreferredMethod(c.graph->LayerByName("layer")),
        c.method);
  }
}

// An undecided pooling between decided neighbours takes the method with the
// most output bytes among them; of two readers with the same bytes only the
// first counts, and equal totals keep the smaller method.
TEST_F(OutputPartitionerTest, UndecidedLayersFollowTheirBoundaryBytes) {
  struct Case {
    const char* what;
    int fc_outputs;   // the fully connected reader, {z}: 4 bytes an output
    bool with_input;  // the input, {x, y}: 72 bytes
    PartitionMethod method;
  };
  // The z concatenation of the pooling with itself, {x, y}, holds 16 bytes.
  const Case cases[] = {
      {"equal bytes, first counts", 4, false, {0}},
      {"equal totals", 22, true, {0}},
      {"more bytes over the image", 2, false, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto graph = testing::ModelMaker()
                     .Input("in", 6, 6, 2)
                     .MaxPool("mid", "in", 3)
                     .FullyConnected("fc", "mid", c.fc_outputs)
                     .Add(ZConcatenation("cat", {"mid", "mid"}))
                     .Build();
    OutputPartitioner& partitioner = Partitioner(*graph);
    std::vector<Layer*> order = {&graph->LayerByName("fc"),
                                 &graph->LayerByName("cat"),
                                 &graph->LayerByName("mid")};
    if (c.with_input) order.push_back(&graph->LayerByName("in"));
    partitioner.AssignPartitionMethods(order);
    EXPECT_EQ(partitioner.partition_methods().at(&graph->LayerByName("mid")),
              c.method);
  }
}

model::LayerProto Product(const std::string& name, const std::string& a,
                          const std::string& b) {
  model::LayerProto product;
  product.set_name(name);
  product.add_input_layers(a);
  product.add_input_layers(b);
  product.mutable_matrix_multiply();
  *product.mutable_output_type() =
      model::MakeQuantizedTensorType(0, 128, 256, 0.05);
  return product;
}

TEST_F(OutputPartitionerTest, EqualVotesGoToTheFirstName) {
  auto graph = testing::ModelMaker()
                   .Input("in", 6, 6, 2)
                   .MaxPool("mid", "in", 3)
                   .FullyConnected("fc", "mid", 16)
                   .Add(Product("product", "mid", "fc"))
                   .Add(ZConcatenation("cat", {"mid", "mid"}))
                   .Build();
  OutputPartitioner& partitioner = Partitioner(*graph);
  // The product ({x}) and the fully connected reader ({z}) vote once each;
  // the concatenation only moves data. "x" comes before "z".
  partitioner.AssignPartitionMethods(
      {&graph->LayerByName("fc"), &graph->LayerByName("product")});
  EXPECT_EQ(partitioner.VoteMethodOfNeighbours(graph->LayerByName("mid")),
            (PartitionMethod{1}));
  EXPECT_EQ(partitioner.VoteMethodOfNeighbours(graph->LayerByName("cat")),
            std::nullopt);
  auto shapes = testing::ModelMaker()
                    .Input("row", 1, 4, 8)
                    .Input("pixel", 1, 1, 8)
                    .Input("image", 4, 4, 8)
                    .Build();
  EXPECT_EQ(DefaultPartitionMethod(shapes->LayerByName("row")),
            (PartitionMethod{1, 2}));
  EXPECT_EQ(DefaultPartitionMethod(shapes->LayerByName("pixel")),
            (PartitionMethod{0}));
  EXPECT_EQ(DefaultPartitionMethod(shapes->LayerByName("image")),
            (PartitionMethod{1, 2}));
}

// Two ids: z over the columns in granules of the z alignment, y over the
// rows.
TEST_F(OutputPartitionerTest, ZOverTheColumnsKeepsItsAlignment) {
  auto graph = OneLayer(64);
  const model::TensorDistribution d = Partitioner(*graph).PartitionShape(
      model::DenseRegion(1, 8, 1, 100), {0, 2}, 64);
  EXPECT_EQ(model::RegionToString(d.TileRegion(1, 1)),
            model::RegionToString(
                model::RegionFromIntervals({0, 0}, {2, 3}, {0, 0}, {64, 99})));
  EXPECT_THAT(d.NonEmptyPositions(),
              ::testing::Each(::testing::Field(&model::TilePosition::second,
                                               ::testing::Lt(2))));
}

// A layer nobody reads is partitioned by its input's shape.
TEST_F(OutputPartitionerTest, ASinkIsPartitionedByItsInput) {
  auto graph = testing::ModelMaker()
                   .Input("in", 8, 8, 16)
                   .Add(Move("m", "in"))
                   .MaxPool("sink", "m", 2)
                   .Build();
  OutputPartitioner& partitioner = Partitioner(*graph);
  const Layer& sink = graph->LayerByName("sink");
  partitioner.DecideOutputDistribution(sink);
  EXPECT_EQ(partitioner.Distribution(sink).TileRegion(0, 0),
            model::DenseRegion(graph->LayerByName("m").output_region()));
}

// Mode 2 lays the output and the movement feeding it out for the host,
// mode 1 keeps them, and an output of another shape than its input is
// never relaid out.
TEST_F(OutputPartitionerTest, OutputRelayoutByMode) {
  struct Case {
    int mode;
    int output_y;
    bool relaid;
  };
  for (const Case& c :
       {Case{2, 8, true}, Case{1, 8, false}, Case{2, 4, false}}) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << c.mode << ", output y " << c.output_y);
    auto graph = testing::ModelMaker()
                     .Input("in", 8, 8, 16)
                     .Add(Move("m", "in"))
                     .Output("out", "m", 1, c.output_y, 8, 16)
                     .Build();
    OutputPartitioner& partitioner = Partitioner(*graph);
    const Layer& m = graph->LayerByName("m");
    const Layer& out = graph->LayerByName("out");
    const model::TensorDistribution spread =
        partitioner.PartitionShape(m.output_region(), {1, 2}, 64);
    partitioner.SetDistribution(m, spread);
    partitioner.SetDistribution(out, spread);
    partitioner.RelayoutOutput(out, c.mode);
    const model::TensorDistribution aligned = model::BuildAlignedDistribution(
        out.output_region(), model::Region2DFromIntervals({0, 3}, {0, 3}), 8);
    EXPECT_TRUE(partitioner.Distribution(out) == (c.relaid ? aligned : spread));
    EXPECT_TRUE(partitioner.Distribution(m) == (c.relaid ? aligned : spread));
  }
}

// A distribution passes down through an internal padding, grown to the
// padded shape, and on to the output that reads it.
TEST_F(OutputPartitionerTest, PropagatedDownThroughAnInternalPadding) {
  model::Region padded = model::DenseRegion(1, 8, 8, 20);
  padded.z.segments = {{false, 0, 15}, {true, 16, 19}};
  auto graph = testing::ModelMaker()
                   .Input("in", 8, 8, 16)
                   .AveragePool("p", "in", 1, 1)
                   .Add(model::MakeInternalPaddingLayer(
                       "pad", model::DenseRegion(1, 8, 8, 16), padded,
                       model::PADDING_TYPE_ZERO, "p"))
                   .Output("out", "pad", 1, 8, 8, 20)
                   .Build();
  OutputPartitioner& partitioner = Partitioner(*graph);
  const Layer& p = graph->LayerByName("p");
  partitioner.SetDistribution(
      p, partitioner.PartitionShape(p.output_region(), {1, 2}, 64));
  partitioner.PropagateDown(p);
  const model::TensorDistribution& pad =
      partitioner.Distribution(graph->LayerByName("pad"));
  EXPECT_EQ(model::RegionToString(model::RegionBounds(pad)),
            model::RegionToString(model::DenseRegion(1, 8, 8, 20)));
  EXPECT_TRUE(partitioner.Distribution(graph->LayerByName("out")) == pad);
}

// Mode 0 lays the output out for the host only when the scratch of the
// movement feeding it (448 bytes from channels split over the tiles) fits
// in half the narrow memory: 896 bytes is just enough.
TEST_F(OutputPartitionerTest, OutputRelayoutInModeZeroFitsItsScratch) {
  for (const auto& [bytes, relaid] :
       std::vector<std::pair<int, bool>>{{896, true}, {894, false}}) {
    options_.set_narrow_memory_bytes(bytes);
    auto graph = testing::ModelMaker()
                     .Input("in", 8, 8, 16)
                     .Add(Move("m", "in"))
                     .Output("out", "m", 1, 8, 8, 16)
                     .Build();
    OutputPartitioner& partitioner = Partitioner(*graph);
    const Layer& m = graph->LayerByName("m");
    const Layer& out = graph->LayerByName("out");
    const model::TensorDistribution spread =
        partitioner.PartitionShape(m.output_region(), {1, 2}, 64);
    partitioner.SetDistribution(
        graph->LayerByName("in"),
        partitioner.PartitionShape(m.output_region(), {0}, 4));
    partitioner.SetDistribution(m, spread);
    partitioner.SetDistribution(out, spread);
    partitioner.RelayoutOutput(out, 0);
    EXPECT_EQ(!(partitioner.Distribution(out) == spread), relaid) << bytes;
  }
}

// A movement ending in a duplicate and read first by a VECTOR keeps one
// element of each duplicated dimension, and two columns for an addition
// that does not duplicate z; a reader whose movement operand is another
// layer leaves it whole.
TEST(NarrowDuplicatedDimensionsTest, FirstElementsOfTheDuplicatedDimensions) {
  const auto movement = [](const std::string& name,
                           std::vector<model::DimensionKind> duplicated) {
    model::LayerProto layer =
        korvex::testing::MakeLayer(name, layer_kind::kTensorMovement, {"v"});
    auto* chain = layer.mutable_tensor_movement();
    chain->add_transforms()->mutable_reshape();
    chain->add_transforms()->mutable_permute();
    auto* duplicate = chain->add_transforms()->mutable_duplicate();
    for (model::DimensionKind d : duplicated) duplicate->add_dimensions(d);
    return layer;
  };
  const auto vector = [](const std::string& name,
                         std::vector<std::string> inputs,
                         model::VectorLayerParameters::VectorOperation op) {
    model::LayerProto layer =
        korvex::testing::MakeLayer(name, layer_kind::kVector, inputs);
    layer.mutable_vector()->set_op(op);
    return layer;
  };
  constexpr auto kAdd = model::VectorLayerParameters::ADD;
  constexpr auto kMultiply = model::VectorLayerParameters::MULTIPLY;
  korvex::testing::LayerNet net;
  net.Add(korvex::testing::MakeInputLayer("in"));
  net.Add(vector("v", {"in", "in"}, kAdd));
  net.Add(movement("rows", {model::DIMENSION_Y}));
  net.Add(vector("add_rows", {"rows", "in"}, kAdd));
  net.Add(movement("deep", {model::DIMENSION_Z, model::DIMENSION_Y}));
  net.Add(vector("add_deep", {"deep", "in"}, kAdd));
  net.Add(movement("scaled", {model::DIMENSION_Y}));
  net.Add(vector("mul_scaled", {"scaled", "in"}, kMultiply));
  net.Add(movement("second", {model::DIMENSION_Y}));
  net.Add(vector("add_second", {"rows", "second"}, kAdd));
  net.Link();
  model::TensorDistribution d(model::Region2DFromIntervals({0, 3}, {0, 3}));
  d.pieces.At(0, 0) = {model::DenseRegion(1, 4, 4, 8)};
  struct Case {
    const char* movement;
    model::Interval y, x, z;
  };
  for (const Case& c : {Case{"rows", {0, 0}, {0, 1}, {0, 7}},
                        Case{"deep", {0, 0}, {0, 3}, {0, 0}},
                        Case{"scaled", {0, 0}, {0, 3}, {0, 7}},
                        Case{"second", {0, 3}, {0, 3}, {0, 7}}}) {
    const model::Region piece =
        NarrowDuplicatedDimensions(net[c.movement], d).TileRegion(0, 0);
    EXPECT_EQ(model::RegionToString(piece),
              model::RegionToString(
                  model::RegionFromIntervals({0, 0}, c.y, c.x, c.z)))
        << c.movement;
  }
}

// A layer written into its owner's buffer takes the owner's layout: the
// pooling padded by a zero padding is laid out as the padded rows.
TEST_F(OutputPartitionerTest, OwnedLayersTakeTheirOwnersLayout) {
  auto graph =
      testing::GraphOf({testing::L("a", layer_kind::kInput),
                        testing::L("l", layer_kind::kPooling, {"a"}),
                        testing::L("z", layer_kind::kZeroPadding, {"l"})});
  OutputPartitioner& partitioner = Partitioner(*graph);
  const auto on_first_tile = [](const model::Region& piece) {
    model::TensorDistribution d(model::Region2DFromIntervals({0, 3}, {0, 3}));
    d.pieces.At(0, 0) = {piece};
    return d;
  };
  const model::Region inner =
      model::RegionFromIntervals({0, 0}, {1, 4}, {1, 4}, {0, 7});
  partitioner.SetDistribution(graph->LayerByName("a"), on_first_tile(inner));
  partitioner.SetDistribution(graph->LayerByName("l"), on_first_tile(inner));
  partitioner.SetDistribution(graph->LayerByName("z"),
                              on_first_tile(model::DenseRegion(1, 6, 6, 8)));
  partitioner.ApplyOwnerLayouts();
  ASSERT_EQ(partitioner.layer_owners().at(&graph->LayerByName("l"))->name(),
            "z");
  EXPECT_EQ(partitioner.Distribution(graph->LayerByName("l"))
                .pieces.At(0, 0)
                .front()
                .box,
            partitioner.Distribution(graph->LayerByName("z"))
                .pieces.At(0, 0)
                .front()
                .box);
}

// A movement replicating channels split in shares of 16 lays both sides
// out in whole shares: 40 channels take 48. Not for a movement feeding the
// model output.
TEST_F(OutputPartitionerTest, ReplicatedShareKeepsWholeShares) {
  for (const bool to_output : {false, true}) {
    testing::ModelMaker maker;
    maker.Input("in", 1, 1, 40)
        .AveragePool("p", "in", 1, 1)
        .Add(Move("m", "p"));
    if (to_output) {
      maker.Output("r", "m", 1, 1, 1, 40);
    } else {
      maker.AveragePool("r", "m", 1, 1);
    }
    auto graph = maker.Build();
    OutputPartitioner& partitioner = Partitioner(*graph);
    const Layer& p = graph->LayerByName("p");
    model::TensorDistribution everywhere(
        model::Region2DFromIntervals({0, 3}, {0, 3}));
    for (const model::TilePosition& tile : everywhere.pieces.Positions()) {
      everywhere.pieces.At(tile) = {model::DenseRegion(1, 1, 1, 40)};
    }
    model::PackDistributionOffsets(everywhere);
    partitioner.SetDistribution(graph->LayerByName("in"), everywhere);
    model::TensorDistribution shares(
        model::Region2DFromIntervals({0, 3}, {0, 3}));
    for (int32_t c = 0; c < 3; ++c) {
      shares.pieces.At(0, c) = {model::RegionFromIntervals(
          {0, 0}, {0, 0}, {0, 0}, {16 * c, std::min(16 * c + 15, 39)})};
    }
    model::PackDistributionOffsets(shares);
    partitioner.SetDistribution(p, shares);
    partitioner.SetDistribution(graph->LayerByName("m"), everywhere);
    partitioner.SetDistribution(graph->LayerByName("r"), everywhere);
    partitioner.AvoidBankConflicts();
    const int32_t last = to_output ? 39 : 47;
    EXPECT_EQ(partitioner.Distribution(graph->LayerByName("m"))
                  .pieces.At(3, 3)
                  .front()
                  .box.intervals[3],
              (model::Interval{0, last}))
        << to_output;
    EXPECT_EQ(
        partitioner.Distribution(p).pieces.At(0, 2).front().box.intervals[3],
        (model::Interval{32, last}))
        << to_output;
  }
}

// A tile holding only the second input's channels of a concatenation needs
// that input there, and nothing of the first.
TEST(RequiredInputDistributionTest, EachInputByItsOwnRegion) {
  auto graph = testing::ModelMaker()
                   .Input("a", 4, 4, 8)
                   .Input("b", 4, 4, 8)
                   .Add(model::MakeConcatenationLayer(
                       "cat", model::ConcatenationLayerParameters::Z,
                       std::vector<std::string>{"a", "b"}))
                   .Build();
  const Layer& cat = graph->LayerByName("cat");
  model::TensorDistribution d(model::Region2DFromIntervals({0, 3}, {0, 3}));
  d.pieces.At(
      0, 0) = {model::RegionFromIntervals({0, 0}, {0, 3}, {0, 3}, {8, 15})};
  EXPECT_TRUE(RequiredInputDistribution(cat, d, 0).pieces.At(0, 0).empty());
  const model::TensorDistribution required =
      RequiredInputDistribution(cat, d, 1);
  const std::vector<model::Region>& second = required.pieces.At(0, 0);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(model::RangeHullInterval(second.front().z),
            (model::Interval{0, 7}));
}

TEST_F(OutputPartitionerTest, NarrowMemoryFromTheOptionOrTheChip) {
  auto graph = OneLayer(64);
  for (const auto& [option, bytes] : std::vector<std::pair<int, int>>{
           {0, 196608}, {-5, 196608}, {1, 1}, {4096, 4096}}) {
    options_.set_narrow_memory_bytes(option);
    EXPECT_EQ(Partitioner(*graph).narrow_memory_bytes(), bytes) << option;
  }
}

// Layouts against bank conflicts, on a piece of one tile: a single row
// whose row stride is no whole number of memory rows (4 bytes) is padded
// to whole rows; with the bank padding on, z extents of a multiple of 16
// grow by 4.
TEST_F(OutputPartitionerTest, LayoutsAvoidBankConflicts) {
  struct Case {
    const char* what;
    int y;
    int z;         // the piece's channels
    int stride_z;  // the channels its layout's rows are laid out for
    bool bank_padding;
    model::Interval laid_out;  // the layout's z interval afterwards
  };
  const Case cases[] = {
      {"a row of 30", 1, 30, 30, false, {0, 31}},
      {"a row of 32", 1, 32, 32, false, {0, 31}},
      {"two rows of 30", 2, 30, 30, false, {0, 29}},
      {"a row of 30 in rows of 64", 1, 30, 64, false, {0, 29}},
      {"48 with bank padding", 1, 48, 48, true, {0, 51}},
      {"40 with bank padding", 1, 40, 40, true, {0, 39}},
      {"48 without", 1, 48, 48, false, {0, 47}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    config_.mutable_features()->set_flag_46(c.bank_padding);
    auto graph = testing::ModelMaker().Input("in", c.y, 1, c.z).Build();
    OutputPartitioner& partitioner = Partitioner(*graph);
    model::Region piece = model::DenseRegion(1, c.y, 1, c.z);
    piece.box =
        model::MakeStridedBox(model::DenseRegion(1, c.y, 1, c.stride_z));
    piece.box.intervals[3] = {0, c.z - 1};
    model::TensorDistribution d(model::Region2DFromIntervals({0, 3}, {0, 3}));
    d.pieces.At(0, 0) = {piece};
    const Layer& in = graph->LayerByName("in");
    partitioner.SetDistribution(in, d);
    partitioner.AvoidBankConflicts();
    const model::Region& after =
        partitioner.Distribution(in).pieces.At(0, 0)[0];
    EXPECT_EQ(after.box.intervals[3], c.laid_out);
    EXPECT_EQ(model::RangeHullInterval(after.z), (model::Interval{0, c.z - 1}));
  }
}

}  // namespace
}  // namespace korvex
