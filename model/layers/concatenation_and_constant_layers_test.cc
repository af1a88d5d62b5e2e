#include "model/layers/concatenation_and_constant_layers.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/index_range.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeWideConvolutionLayer;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::IsEmpty;
using ::testing::StartsWith;

model::LayerProto Input(const std::string& name, int z, double scale = 0.5,
                        int y = 2, int x = 2, int data_type = 0) {
  model::LayerProto input = MakeInputLayer(name, y, x, z, data_type);
  if (data_type < 3) AddQuantization(input.mutable_output_type(), scale, 0);
  return input;
}

model::LayerProto Concatenation(int mode) {
  model::LayerProto layer;
  layer.set_name("concat");
  for (const char* input : {"a", "b", "c"}) layer.add_input_layers(input);
  layer.mutable_concatenation()->set_mode(
      static_cast<model::ConcatenationLayerParameters_ConcatenationMode>(mode));
  AddQuantization(layer.mutable_output_type(), 0.5, 0);
  return layer;
}

TEST(ConcatenationLayerTest, OffsetsAlongTheJoinedDimension) {
  auto z =
      GraphOf({Input("a", 8), Input("b", 16), Input("c", 8), Concatenation(1)});
  const auto& concat =
      static_cast<const ConcatenationLayer&>(z->LayerByName("concat"));
  EXPECT_THAT(concat.offsets(), ElementsAre(0, 8, 24));
  EXPECT_THAT(concat.ParametersToString(), StartsWith("mode: 1, in: "));

  auto batch =
      GraphOf({Input("a", 8), Input("b", 8), Input("c", 8), Concatenation(4)});
  EXPECT_THAT(
      static_cast<const ConcatenationLayer&>(batch->LayerByName("concat"))
          .offsets(),
      IsEmpty());
}

TEST(ConcatenationLayerTest, OffsetsAlongYAndX) {
  const auto offsets = [](int mode, int y0, int y1, int y2, int x0, int x1,
                          int x2) {
    auto graph =
        GraphOf({Input("a", 8, 0.5, y0, x0), Input("b", 8, 0.5, y1, x1),
                 Input("c", 8, 0.5, y2, x2), Concatenation(mode)});
    return static_cast<const ConcatenationLayer&>(graph->LayerByName("concat"))
        .offsets();
  };
  // y sizes 2, 3, 1 at an x of 2; x sizes 4, 1, 2 at a y of 3.
  EXPECT_THAT(offsets(model::ConcatenationLayerParameters::Y, 2, 3, 1, 2, 2, 2),
              ElementsAre(0, 2, 5));
  EXPECT_THAT(offsets(model::ConcatenationLayerParameters::X, 3, 3, 3, 4, 1, 2),
              ElementsAre(0, 4, 5));
}

TEST(ConcatenationLayerDeathTest, InputsMustShareTheirRecord) {
  EXPECT_EXIT(GraphOf({Input("a", 8), Input("b", 8, 0.25), Input("c", 8),
                       Concatenation(1)}),
              ExitedWithCode(1), "");
}

TEST(ConstantLayerTest, SourceRegionAndText) {
  const auto constant = [](int data_type) {
    model::LayerProto layer;
    layer.set_name("k");
    model::ConstantLayerParameters* p = layer.mutable_constant();
    p->set_batch_dim(1);
    p->set_y_dim(2);
    p->set_x_dim(3);
    p->set_z_dim(4);
    p->set_inferred_z_dim(4);
    layer.mutable_output_type()->set_data_type(
        static_cast<model::DataType>(data_type));
    return layer;
  };
  auto half = GraphOf({constant(4)});
  const Layer& layer = half->LayerByName("k");
  EXPECT_EQ(RangeSize(layer.SourceShape().x), 3);
  EXPECT_EQ(RangeSize(layer.SourceShape().z), 4);
  EXPECT_THAT(layer.ParametersToString(), StartsWith("output_byte_width: 2, "));
  EXPECT_THAT(GraphOf({constant(2)})->LayerByName("k").ParametersToString(),
              StartsWith("output_byte_width: 4, "));

  model::LayerProto with_input = constant(0);
  with_input.add_input_layers("a");
  EXPECT_EXIT(GraphOf({Input("a", 4), with_input}), ExitedWithCode(1), "");
}

TEST(BatchToSpaceAndBroadcastTest, ConstructionAndShapeChecks) {
  const auto batch_to_space = [](int y, int x) {
    model::LayerProto layer;
    layer.set_name("b2s");
    layer.add_input_layers("a");
    layer.mutable_batch_to_space()->mutable_block_size()->set_y_dim(y);
    layer.mutable_batch_to_space()->mutable_block_size()->set_x_dim(x);
    return layer;
  };
  EXPECT_EXIT(GraphOf({Input("a", 4), batch_to_space(1, 1)}), ExitedWithCode(1),
              "");
  // Only the block check matters here, not the shape that follows.
  const model::LayerProto accepted = batch_to_space(1, 2);
  auto store = std::make_shared<ParameterStore>();
  BatchToSpaceLayer layer(accepted, store);
  EXPECT_EQ(layer.ParametersToString(), layer.ShapesToString());

  model::LayerProto broadcast;
  broadcast.set_name("bc");
  broadcast.add_input_layers("a");
  broadcast.mutable_broadcast()->add_dimensions(model::DIMENSION_Y);  // x
  EXPECT_EXIT(GraphOf({Input("a", 4, 0.5, 1, 4), broadcast}), ExitedWithCode(1),
              "");
  auto fine = GraphOf({Input("a", 4, 0.5, 4, 1), broadcast});
  EXPECT_TRUE(BroadcastEntry(fine->LayerByName("bc"), 3));
  EXPECT_FALSE(BroadcastEntry(fine->LayerByName("bc"), 2));
  EXPECT_FALSE(BroadcastEntry(fine->LayerByName("a"), 3));
}

model::LayerProto Classifier(const std::string& input) {
  model::LayerProto layer;
  layer.set_name("softmax");
  layer.add_input_layers(input);
  layer.mutable_classifier()->set_op(model::SOFTMAX);
  layer.mutable_classifier()->set_beta(1.5f);
  AddQuantization(layer.mutable_output_type(), 1.0 / 256, 0);
  return layer;
}

TEST(ClassifierLayerTest, InputRecordsBySourceType) {
  auto eight_bit = GraphOf({Input("a", 4), Classifier("a")});
  const auto& direct =
      static_cast<const ClassifierLayer&>(eight_bit->LayerByName("softmax"));
  ASSERT_EQ(direct.classifier_inputs().size(), 1u);
  EXPECT_EQ(direct.classifier_inputs()[0].scale, 0.5f);
  EXPECT_THAT(direct.ParametersToString(),
              StartsWith("op: 1, output_type: 0, beta: 1.500000, in: "));

  auto bfloat = GraphOf({Input("a", 4, 0.5, 2, 2, 3), Classifier("a")});
  const auto& unit =
      static_cast<const ClassifierLayer&>(bfloat->LayerByName("softmax"));
  ASSERT_EQ(unit.classifier_inputs().size(), 1u);
  EXPECT_EQ(unit.classifier_inputs()[0].scale, 1.0f);

  auto equal = GraphOf({Input("a", 2), MakeWideConvolutionLayer({0.25, 0.25}),
                        Classifier("conv")});
  const auto& one =
      static_cast<const ClassifierLayer&>(equal->LayerByName("softmax"));
  ASSERT_EQ(one.classifier_inputs().size(), 1u);
  EXPECT_EQ(one.classifier_inputs()[0].scale, 0.125f);

  auto differing =
      GraphOf({Input("a", 2), MakeWideConvolutionLayer({0.25, 0.5}),
               Classifier("conv")});
  const auto& per_channel =
      static_cast<const ClassifierLayer&>(differing->LayerByName("softmax"));
  ASSERT_EQ(per_channel.classifier_inputs().size(), 2u);
  EXPECT_EQ(per_channel.classifier_inputs()[1].scale, 0.25f);

  // The scales come from the convolution through a reshape that keeps the
  // shape and, before it, an identity.
  model::LayerProto identity =
      korvex::testing::MakeLayer("identity", layer_kind::kIdentity, {"conv"});
  model::LayerProto reshape =
      korvex::testing::MakeLayer("reshape", layer_kind::kReshape, {"identity"});
  reshape.mutable_reshape()->set_y_out_dim(2);
  reshape.mutable_reshape()->set_x_out_dim(2);
  reshape.mutable_reshape()->set_z_out_dim(2);
  reshape.mutable_reshape()->set_batch_out_dim(1);
  auto through = GraphOf({Input("a", 2), MakeWideConvolutionLayer({0.25, 0.5}),
                          identity, reshape, Classifier("reshape")});
  const auto& passed =
      static_cast<const ClassifierLayer&>(through->LayerByName("softmax"));
  ASSERT_EQ(passed.classifier_inputs().size(), 2u);
  EXPECT_EQ(passed.classifier_inputs()[1].scale, 0.25f);
}

TEST(ClassifierLayerDeathTest, WideSourcesItCannotTakeScalesFrom) {
  // A reshape that moves y into the batch is the source itself, and has
  // no records.
  model::LayerProto reshape =
      korvex::testing::MakeLayer("reshape", layer_kind::kReshape, {"conv"});
  reshape.mutable_reshape()->set_y_out_dim(1);
  reshape.mutable_reshape()->set_x_out_dim(2);
  reshape.mutable_reshape()->set_z_out_dim(2);
  reshape.mutable_reshape()->set_batch_out_dim(2);
  EXPECT_EXIT(GraphOf({Input("a", 2), MakeWideConvolutionLayer({0.25, 0.5}),
                       reshape, Classifier("reshape")}),
              ExitedWithCode(1), "");
  // The scales of a max pooling's sources are not the maxima's.
  model::LayerProto pool =
      korvex::testing::MakeLayer("pool", layer_kind::kPooling, {"conv"});
  pool.set_kernel_y_dim(1);
  pool.set_kernel_x_dim(1);
  pool.set_y_stride(1);
  pool.set_x_stride(1);
  pool.mutable_pooling()->set_mode(model::PoolingLayerParameters::MAX);
  pool.mutable_output_type()->set_data_type(model::DataType(2));
  EXPECT_EXIT(GraphOf({Input("a", 2), MakeWideConvolutionLayer({0.25, 0.5}),
                       pool, Classifier("pool")}),
              ExitedWithCode(1), "max pooling");
  // Only a softmax takes 32-bit values.
  model::LayerProto on_tile = Classifier("conv");
  on_tile.mutable_classifier()->set_op(model::SOFTMAX_ON_TILE);
  EXPECT_EXIT(
      GraphOf({Input("a", 2), MakeWideConvolutionLayer({0.25, 0.5}), on_tile}),
      ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
