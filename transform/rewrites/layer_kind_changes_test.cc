/*
 * Checks that a changed layer keeps what its neighbours and its stored arrays depend on: name,
 * inputs, output region, activation and array keys. The depthwise test runs one graph through five
 * window shapes, because padding, dilation and stride are where a wrong translation would alter
 * the output. The second test turns a fully connected layer into a convolution and feeds that
 * result to the opposite rewrite, so the second step works on a graph made by the first.
 */
#include "transform/rewrites/layer_kind_changes.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/region.h"
#include "transform/testing/padding_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::CountingArray;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::Runs;
using ::korvex::testing::StoreWeights;
using ::korvex::testing::U8;
using ::korvex::testing::ZRegion;
using model::LayerProto;
using ::testing::ElementsAre;

TEST(LayerKindChangesTest, DepthwiseOverOneChannelBecomesAConvolution) {
  model::Padding2dProto explicit_padding;
  // The amounts differ between the sides of an axis, so a swap of before and after shows up in the
  // serialized comparison. The output region would not reveal it: 6 + 1 - 3 + 1 gives 5 on both
  // axes either way.
  explicit_padding.set_y_before(1);
  explicit_padding.set_y_after(0);
  explicit_padding.set_x_before(0);
  explicit_padding.set_x_after(1);
  struct Case {
    std::string label;
    model::PaddingType padding;
    model::Dilations dilations;
    bool explicit_amounts;
    model::KernelAndStrides kernel = {3, 3, 1, 1};
  };
  // The 6 x 6 input tells the windows apart. For "dilated valid" the 3 x 3 kernel spans 3 rows and
  // 5 columns, giving a 4 x 2 output; with the dilation lost it would be 4 x 4. For "strided" the
  // 3 x 2 kernel with strides 2 and 1 gives 2 x 5, so mixing up the axes changes the region.
  for (const Case& c :
       {Case{"valid", model::VALID, {}, false},
        Case{"explicit", model::CUSTOM, {}, true},
        Case{"dilated", model::SAME, {2, 2}, false},
        Case{"dilated valid", model::VALID, {1, 2}, false},
        Case{"strided", model::VALID, {}, false, {3, 2, 2, 1}}}) {
    SCOPED_TRACE(c.label);
    // The builder gets VALID in the explicit case; the custom type and its amounts are written
    // into the window just below, before the graph is built.
    LayerProto depthwise = model::MakeDilatedDepthwiseConvolutionLayerDefault(
        "dw", U8(), U8(), model::RELU,
        c.padding == model::CUSTOM ? model::VALID : c.padding, c.kernel,
        c.dilations, 8, "in");
    if (c.explicit_amounts) {
      model::WindowProto* window =
          depthwise.mutable_depthwise_convolution()->mutable_window();
      window->set_padding(model::CUSTOM);
      *window->mutable_custom_padding() = explicit_padding;
    }
    auto graph = BuildGraph({Input("in", ZRegion(6, 6, Runs({1}))), depthwise,
                             model::MakeIdentityLayer("id", "dw")});
    // One bias for each of the 8 output channels, and 8 x 3 x 3 x 1 = 72 weights for a 3 x 3
    // kernel.
    StoreWeights(
        *graph, "dw",
        CountingArray(0, {8, c.kernel.kernel_y_dim, c.kernel.kernel_x_dim, 1}),
        std::vector<int32_t>(8, 3));
    const Layer& old_layer = graph->LayerByName("dw");
    auto rewritten = RewriteDepthwiseConvolution(*graph, old_layer);

    EXPECT_THAT(LayerNames(*rewritten), ElementsAre("in", "dw", "id"));
    const Layer& conv = rewritten->LayerByName("dw");
    ASSERT_EQ(conv.kind(), layer_kind::kConvolution);
    const model::ConvolutionLayerParameters& p =
        conv.layer_proto().convolution();
    // The depth multiplier of 8 over one input channel has become the output depth.
    EXPECT_EQ(p.z_out_dim(), 8);
    EXPECT_EQ(conv.layer_proto().kernel_y_dim(), c.kernel.kernel_y_dim);
    EXPECT_EQ(conv.layer_proto().kernel_x_dim(), c.kernel.kernel_x_dim);
    EXPECT_EQ(conv.layer_proto().y_stride(), c.kernel.y_stride);
    EXPECT_EQ(conv.layer_proto().x_stride(), c.kernel.x_stride);
    // Same window, so the same output.
    EXPECT_EQ(p.window().y_dilation_rate(), c.dilations.y);
    EXPECT_EQ(p.window().x_dilation_rate(), c.dilations.x);
    EXPECT_EQ(model::RegionToString(conv.output_region()),
              model::RegionToString(old_layer.output_region()));
    EXPECT_EQ(p.window().padding(), c.padding);
    if (c.explicit_amounts) {
      EXPECT_EQ(p.window().custom_padding().SerializeAsString(),
                explicit_padding.SerializeAsString());
    }
    EXPECT_EQ(p.flexible_activation_function().clamp().function_name(), "RELU");
    // The weights and biases pass to the convolution.
    EXPECT_EQ(conv.parameter_key(), old_layer.parameter_key());
    EXPECT_EQ(conv.int_values_key(), old_layer.int_values_key());
    EXPECT_THAT(InputNames(*rewritten, "id"), ElementsAre("dw"));
  }
}

// The identity layer reads "fc" by name, which stays valid through both rewrites.
TEST(LayerKindChangesTest, FullyConnectedAndOneByOneConvolutionSwap) {
  auto graph = BuildGraph({Input("in", ZRegion(1, 1, Runs({16}))),
                           model::MakeFullyConnectedLayerDefault(
                               "fc", U8(), U8(), model::RELU6, 10, "in"),
                           model::MakeIdentityLayer("id", "fc")});
  auto convolution = RewriteFullyConnected(*graph, graph->LayerByName("fc"));
  const Layer& conv = convolution->LayerByName("fc");
  ASSERT_EQ(conv.kind(), layer_kind::kConvolution);
  const model::ConvolutionLayerParameters& p = conv.layer_proto().convolution();
  EXPECT_EQ(p.z_out_dim(), 10);
  EXPECT_EQ(p.window().padding(), model::SAME);
  EXPECT_EQ(conv.layer_proto().kernel_x_dim(), 1);
  const model::ClampFunctionProto& clamp =
      p.flexible_activation_function().clamp();
  // The fully connected layer holds its activation as a kind, the convolution as a clamp function:
  // RELU6 has to arrive as the bounds 0 and 6.
  EXPECT_EQ(clamp.clamp_min(), 0.0f);
  EXPECT_EQ(clamp.clamp_max(), 6.0f);

  // conv belongs to the graph held by convolution, so that graph must stay alive during this call.
  auto back = RewriteConvolution(*convolution, conv);
  const Layer& connected = back->LayerByName("fc");
  ASSERT_EQ(connected.kind(), layer_kind::kFullyConnected);
  EXPECT_EQ(connected.layer_proto().fully_connected().z_out_dim(), 10);
  // The clamp must be recognized as RELU6 again, or RewriteConvolution would have ended in Fatal.
  EXPECT_EQ(connected.layer_proto().actv_function(), model::RELU6);
}

}  // namespace
}  // namespace korvex
