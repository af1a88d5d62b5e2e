/*
 * Checks that AddOutputLayers gives computing outputs an explicit OUTPUT layer and that
 * CopyLayerGraph preserves layers and regions. The tests build a small graph with ModelSketch,
 * transform it, and then compare layer order, input names and the region stored in the layer
 * message. Layer order matters in these checks: a renamed compute layer stands directly before the
 * OUTPUT layer that took its name. The other cases cover repeated outputs, name collisions, flat
 * outputs, padded producers and outputs that must stay as they are.
 */
#include "transform/output_layers.h"

#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/shapes/region_proto.h"
#include "transform/testing/model_sketch.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::ModelSketch;
using ::testing::ElementsAre;

// Reads the region from the OUTPUT layer's message, not from Layer::output_region(), so a test
// sees what the transformation wrote and not what the graph computes.
model::DenseRegion StoredRegion(const LayerGraph& graph,
                                const std::string& name) {
  return model::RegionFromProto(
      graph.LayerByName(name).layer_proto().output().output_region());
}

TEST(OutputLayersTest, ComputeOutputGetsAnOutputLayerUnderItsName) {
  // conv is both a listed output and the input of two other outputs, so one graph shows the
  // rename, the new OUTPUT layer and the redirected consumers together.
  auto graph = ModelSketch("net")
                   .Input("in", 4, 4, 8)
                   .Convolution("conv", "in", 8)
                   .Convolution("a", "conv", 8)
                   .Convolution("b", "conv", 8)
                   .Output("conv")
                   .Output("a")
                   .Output("b")
                   .Build();
  auto result = AddOutputLayers(*graph, "renamed");
  EXPECT_EQ(result->model().name(), "renamed");
  // Each pair takes the place of the old layer instead of gathering the OUTPUT layers at the end,
  // so a producer still precedes its readers: conv.compute comes before a.compute, which reads it.
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "conv.compute", "conv", "a.compute", "a",
                          "b.compute", "b"));
  EXPECT_EQ(result->LayerByName("conv").kind(), k::kOutput);
  EXPECT_THAT(InputNames(*result, "conv"), ElementsAre("conv.compute"));
  // The other consumers read the compute layer, not the OUTPUT layer.
  EXPECT_THAT(InputNames(*result, "a.compute"), ElementsAre("conv.compute"));
  EXPECT_THAT(InputNames(*result, "b.compute"), ElementsAre("conv.compute"));
  EXPECT_EQ(StoredRegion(*result, "a"), model::DenseRegion(1, 4, 4, 8));
  // The list of model outputs needs no renaming, because the names conv, a and b now belong to the
  // OUTPUT layers.
  EXPECT_THAT(result->model().output_layer_names(),
              ElementsAre("conv", "a", "b"));
  // The caller's graph is untouched.
  EXPECT_THAT(LayerNames(*graph), ElementsAre("in", "conv", "a", "b"));
}

// The OUTPUT layer of a compute output takes its extents, unequal here,
// its loop information and the data type the host sees.
TEST(OutputLayersTest, OutputLayerTakesTheComputeLayersDescription) {
  // The convolution makes 8 channels from an input of 4, so the expected region (2, 3, 5, 8) can
  // only match if the extents come from the convolution's output. With batch, y, x and z all
  // different, swapped dimensions would show as well.
  model::LayerProto conv = model::MakeConvolutionLayerDefault(
      "conv", testing::EightBit(0.25, 0), testing::EightBit(), model::NONE,
      model::SAME, 8, {1, 1, 1, 1}, "in");
  // Both fields are set to recognizable values so that the checks below can tell a copied field
  // from a default one.
  conv.mutable_loop_info()->set_layer_name("conv");
  conv.set_host_data_type(model::FLOAT32);
  auto graph = ModelSketch()
                   .Input("in", 3, 5, 4, /*batch=*/2)
                   .Add(conv)
                   .Output("conv")
                   .Build();
  auto result = AddOutputLayers(*graph, "m");
  EXPECT_EQ(StoredRegion(*result, "conv"), model::DenseRegion(2, 3, 5, 8));
  const model::LayerProto& output = result->LayerByName("conv").layer_proto();
  EXPECT_EQ(output.loop_info().layer_name(), "conv");
  EXPECT_EQ(output.host_data_type(), model::FLOAT32);
}

// The second listing of conv finds a name that already belongs to an OUTPUT layer. Handling it
// like the first would put another layer between conv.compute and conv.
TEST(OutputLayersTest, OutputListedTwiceGetsOneOutputLayer) {
  auto graph = ModelSketch()
                   .Input("in", 2, 2, 4)
                   .Convolution("conv", "in", 4)
                   .Output("conv")
                   .Output("conv")
                   .Build();
  auto result = AddOutputLayers(*graph, "m");
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "conv.compute", "conv"));
}

// Output x wants the name x.compute, which a later output holds, so it gets the suffix .0. When
// x.compute is renamed in turn it becomes x.compute.compute, and its input must follow x to
// x.compute.0.
TEST(OutputLayersTest, ComputeNameIsUniqueAgainstTheWholeModel) {
  // A layer further on already has the name the compute layer would take.
  auto graph = ModelSketch()
                   .Input("in", 2, 2, 4)
                   .Convolution("x", "in", 4)
                   .Convolution("x.compute", "x", 4)
                   .Output("x")
                   .Output("x.compute")
                   .Build();
  auto result = AddOutputLayers(*graph, "m");
  EXPECT_THAT(
      LayerNames(*result),
      ElementsAre("in", "x.compute.0", "x", "x.compute.compute", "x.compute"));
  EXPECT_THAT(InputNames(*result, "x.compute.compute"),
              ElementsAre("x.compute.0"));
}

TEST(OutputLayersTest, FlatOutputTakesItsProducersFourRanges) {
  // MakeOutputLayer is given just an element count of 8, whereas conv writes 4 x 4 x 8. The four
  // ranges therefore have to come from the producer.
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 8)
                   .Convolution("conv", "in", 8)
                   .Add(model::MakeOutputLayer("out", 8, "conv"))
                   .Output("out")
                   .Build();
  auto result = AddOutputLayers(*graph, "m");
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "conv", "out"));
  EXPECT_EQ(StoredRegion(*result, "out"), model::DenseRegion(1, 4, 4, 8));
  // Its own result is left as it is.
  auto again = AddOutputLayers(*result, "m");
  // A second run meets a four-range OUTPUT layer, which stays, so the transformation can be
  // repeated without stacking up layers.
  EXPECT_THAT(LayerNames(*again), ElementsAre("in", "conv", "out"));
  EXPECT_EQ(StoredRegion(*again, "out"), model::DenseRegion(1, 4, 4, 8));
}

TEST(OutputLayersTest, OutputCountsOnlyValidElements) {
  auto graph = ModelSketch()
                   .Input("in", 6, 4, 8)
                   .Convolution("conv", "in", 8)
                   .Output("conv")
                   .Build();
  // Six rows, the last two of them padding.
  model::Region padded = model::DenseRegion(1, 4, 4, 8);
  model::RangeAppend(&padded.y, /*padding=*/true, 2);
  // Overrides the region of conv in place: y becomes 4 valid rows followed by 2 padding rows,
  // which still add up to the 6 rows of the input. The OUTPUT layer must then describe 4 rows.
  graph->LayerByName("conv").set_output_region(padded);
  auto result = AddOutputLayers(*graph, "m");
  EXPECT_EQ(StoredRegion(*result, "conv"), model::DenseRegion(1, 4, 4, 8));
}

TEST(OutputLayersTest, ShardsAndFourRangeOutputsStay) {
  const model::LayerProto output =
      model::MakeOutputLayerFromExtents("out", 1, 4, 4, 8, "conv");
  // The shard and the full output both read conv, and both are listed as outputs. Neither
  // computes, so conv keeps its name and no .compute layer appears.
  auto graph = ModelSketch()
                   .Input("in", 4, 4, 8)
                   .Convolution("conv", "in", 8)
                   .Add(model::MakeOutputShardLayerFromOutput("shard", output,
                                                              4, 0, 4, "conv"))
                   .Add(output)
                   .Output("out")
                   .Output("shard")
                   .Build();
  auto result = AddOutputLayers(*graph, "m");
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "conv", "shard", "out"));
  auto copy = CopyLayerGraph(*graph);
  EXPECT_THAT(LayerNames(*copy), ElementsAre("in", "conv", "shard", "out"));
  // The copy must carry the region as well as the layers, since later steps read it from the
  // graph.
  EXPECT_EQ(copy->LayerByName("conv").output_region(),
            graph->LayerByName("conv").output_region());
}

}  // namespace
}  // namespace korvex
