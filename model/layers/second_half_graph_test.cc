// Layers of the kinds in this folder's second half, built through the layer
// graph: the factory creates their classes, shapes flow through them and
// each gets its quantization and output stage.

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/layers/data_selection_layers.h"
#include "model/layers/vector_layer.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;

// Runs a -> diff <- b, then diff -> slice, through the whole graph build, and checks values that
// were derived during the build and not set on the layers directly.
TEST(SecondHalfGraphTest, VectorAndSliceThroughTheGraph) {
  model::LayerProto a = MakeInputLayer("a", 4, 6, 8);
  AddQuantization(a.mutable_output_type(), 0.5, 10);
  model::LayerProto b = MakeInputLayer("b", 4, 6, 8);
  AddQuantization(b.mutable_output_type(), 0.5, 20);
  model::LayerProto difference = MakeLayer("diff", k::kVector, {"a", "b"});
  difference.mutable_vector()->set_op(model::VectorLayerParameters::SUBTRACT);
  AddQuantization(difference.mutable_output_type(), 0.25, 128);
  model::LayerProto slice;
  slice.set_name("slice");
  slice.add_input_layers("diff");
  slice.mutable_slice()->set_mode(model::DIMENSION_MODE_X);
  // Takes columns 2, 3 and 4 of the six.
  slice.mutable_slice()->set_in_start(2);
  slice.mutable_slice()->set_in_size(3);
  AddQuantization(slice.mutable_output_type(), 0.25, 128);

  ModelBuilder builder;
  for (const auto& layer : {a, b, difference, slice}) builder.AddLayer(layer);
  const std::unique_ptr<LayerGraph> graph = BuildLayerGraph(builder);

  // The pointer cast yields null for another class, so this shows which class the factory created.
  auto* vector = dynamic_cast<VectorLayer*>(&graph->LayerByName("diff"));
  ASSERT_NE(vector, nullptr);
  // One operation is counted per output element: 4 x 6 x 8 = 192.
  EXPECT_EQ(vector->mac_count(), 4 * 6 * 8);
  // Input scale over output scale: 0.5 / 0.25 = 2.
  EXPECT_EQ(vector->rescale().rescale0, 2);
  // Both inputs have scale 0.5, so the second needs no scaling relative to the first.
  EXPECT_EQ(vector->rescale().subtract_rescale, 1);
  // (a - 10) - (b - 20) = a - b + 10, so the bias is the second zero point minus the first.
  EXPECT_EQ(vector->rescale().bias, 20 - 10);
  ASSERT_TRUE(vector->evaluator().built());
  EXPECT_EQ(vector->evaluator().index(), 0);

  auto* sliced = dynamic_cast<SliceLayer*>(&graph->LayerByName("slice"));
  ASSERT_NE(sliced, nullptr);
  EXPECT_EQ(sliced->x_start(), 2);
  // A data-moving layer takes its input's quantization.
  EXPECT_EQ(sliced->output_quantization().scale, 0.25f);
  EXPECT_EQ(sliced->output_quantization().zero_point, 128);
}

// A GATHER of `data` by indices of the given data type.
std::unique_ptr<LayerGraph> GatherGraph(int index_type) {
  // The indices must be input 0 and the data input 1, matching the order in which they are added
  // to the gather below.
  model::LayerProto indices = MakeInputLayer("indices", 1, 1, 4, index_type);
  model::LayerProto data = MakeInputLayer("data", 1, 1, 8);
  AddQuantization(data.mutable_output_type(), 0.5, 10);
  model::LayerProto gather;
  gather.set_name("gather");
  gather.add_input_layers("indices");
  gather.add_input_layers("data");
  // Touching the empty message is enough to select the layer kind.
  gather.mutable_gather();
  ModelBuilder builder;
  for (const auto& layer : {indices, data, gather}) builder.AddLayer(layer);
  return BuildLayerGraph(builder);
}

TEST(SecondHalfGraphTest, GatherTakesThirtyTwoBitIndices) {
  const std::unique_ptr<LayerGraph> graph = GatherGraph(model::SFIXED_INT32);
  // The gather message carries no quantization, so the zero point of 10 can only have come from
  // the data input.
  EXPECT_EQ(graph->LayerByName("gather").output_quantization().zero_point, 10);
}

TEST(SecondHalfGraphDeathTest, GatherRefusesNarrowIndices) {
  // The process ends while the graph is being built, so the returned graph is never looked at.
  EXPECT_EXIT(GatherGraph(model::UFIXED_INT8), ::testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace korvex
