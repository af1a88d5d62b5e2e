/*
 * Tests counts, padding, text and variant choice of the depthwise and fully connected layers. The
 * count and text tests build a small graph with GraphOf, because a count needs an input whose
 * shape is known. The variant tests build the depthwise layer alone, since UnrollFactors looks
 * only at the multiplier and the chip configuration. WindowSpan is called directly with numbers.
 */
#include "model/layers/depthwise_and_fully_connected_layers.h"

#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/layer_graph.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::GraphOf;
using ::korvex::testing::MakeInputLayer;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// The name "in" has to match the input name that the layers under test use, as the graph links
// layers by name.
model::LayerProto Input(int y, int x, int z) {
  model::LayerProto input = MakeInputLayer("in", y, x, z);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  return input;
}

// A 3 x 3 SAME depthwise convolution with dilations 2 (y) and 3 (x).
model::LayerProto Depthwise(int depth_multiplier) {
  model::LayerProto layer;
  layer.set_name("dw");
  layer.add_input_layers("in");
  layer.set_kernel_y_dim(3);
  layer.set_kernel_x_dim(3);
  layer.set_y_stride(1);
  layer.set_x_stride(1);
  model::DepthwiseConvolutionLayerParameters* p =
      layer.mutable_depthwise_convolution();
  p->set_depth_multiplier(depth_multiplier);
  p->mutable_window()->set_padding(model::SAME);
  p->mutable_window()->set_y_dilation_rate(2);
  p->mutable_window()->set_x_dilation_rate(3);
  // Selects the case that the expected text shows as None.
  p->mutable_flexible_activation_function()->mutable_none();
  AddQuantization(layer.mutable_parameter_type(), 0.25, 0);
  AddQuantization(layer.mutable_output_type(), 0.5, 0);
  return layer;
}

TEST(DepthwiseConvolutionLayerTest, CountsPaddingAndText) {
  // At stride 1, SAME keeps the 4 x 5 positions, while the multiplier turns 3 channels into 6.
  auto graph = GraphOf({Input(4, 5, 3), Depthwise(2)});
  const Layer& dw = graph->LayerByName("dw");
  // 5 x 4 positions, multiplier 2, a 3 x 3 kernel over 3 input channels
  // (not the 6 output channels).
  EXPECT_EQ(dw.mac_count(), 5 * 4 * 2 * 3 * 3 * 3);
  // SAME with dilations 2 and 3: the window reaches 2 rows and 3 columns
  // to each side.
  EXPECT_EQ(dw.padding().pad_before_y, 2);
  // Three kernel columns at dilation 3 span 1 + 2 * 3 = 7, which leaves 3 on each side of the
  // centre; in y, 1 + 2 * 2 = 5 leaves 2.
  EXPECT_EQ(dw.padding().pad_before_x, 3);
  // "padding: 2" is the enum number of SAME and not the 2 rows checked above.
  EXPECT_THAT(dw.ParametersToString(),
              HasSubstr("kernel_y_dim: 3, kernel_x_dim: 3, y_stride: 1, "
                        "x_stride: 1, y_dilation: 2, x_dilation: 3, "
                        "padding: 2, flexible_activation_function: None"));
}

TEST(FullyConnectedLayerTest, CountsAndText) {
  model::LayerProto fc;
  fc.set_name("fc");
  fc.add_input_layers("in");
  fc.mutable_fully_connected()->set_z_out_dim(16);
  AddQuantization(fc.mutable_parameter_type(), 0.25, 0);
  AddQuantization(fc.mutable_output_type(), 0.5, 0);
  auto plain = GraphOf({Input(1, 1, 64), fc});
  // 16 outputs of 64 inputs each.
  EXPECT_EQ(plain->LayerByName("fc").mac_count(), 16 * 64);
  // Without sub-parameters nothing may follow the shapes text.
  EXPECT_THAT(plain->LayerByName("fc").ParametersToString(),
              EndsWith(plain->LayerByName("fc").ShapesToString()));

  // Two segments of 8 divide the 16 output channels into 0 to 7 and 8 to 15.
  for (const auto& [kind, offset] : {std::pair{model::INPUT_TO_CELL, 0},
                                     std::pair{model::INPUT_TO_OUTPUT, 8}}) {
    model::FullyConnectedSubParameters* sub =
        fc.mutable_fully_connected()->add_sub_parameters();
    sub->set_kind(kind);
    sub->set_z_out_offset(offset);
    sub->set_z_out_size(8);
  }
  auto parts = GraphOf({Input(1, 1, 64), fc});
  const Layer& layer = parts->LayerByName("fc");
  // Segments must appear in the order they were added, after the shapes text.
  EXPECT_THAT(layer.ParametersToString(),
              EndsWith(layer.ShapesToString() + ", 1[0:8], 3[8:8]"));
}

DepthwiseConvolutionLayer::Unroll UnrollOf(int32_t depth_multiplier,
                                           bool high_bandwidth_chip) {
  model::LayerProto proto;
  proto.set_name("dw");
  proto.add_input_layers("in");
  proto.mutable_depthwise_convolution()->set_depth_multiplier(depth_multiplier);
  // No input is linked and no shape inferred, as neither method called below needs them.
  const DepthwiseConvolutionLayer layer(proto,
                                        std::make_shared<ParameterStore>());
  ChipConfig config;
  config.mutable_tile_config()->set_tensor_op_option_112(high_bandwidth_chip);
  // Every call compares the two methods, so each combination tried below also proves that they
  // agree.
  EXPECT_EQ(layer.UsesHighBandwidth(config),
            layer.UnrollFactors(config).high_bandwidth);
  return layer.UnrollFactors(config);
}

TEST(DepthwiseVariantTest, UnrollIsOneAndHighBandwidthNeedsMultiplierOne) {
  const DepthwiseConvolutionLayer::Unroll plain = UnrollOf(1, false);
  EXPECT_EQ(plain.y, 1);
  EXPECT_EQ(plain.x, 1);
  EXPECT_FALSE(plain.high_bandwidth);
  EXPECT_TRUE(UnrollOf(1, true).high_bandwidth);
  EXPECT_FALSE(UnrollOf(2, true).high_bandwidth);
}

TEST(DepthwiseVariantTest, WindowSpan) {
  // (3 + 2 * 3) * 3 = 27. The next line swaps the axes and must give the same result.
  EXPECT_EQ(WindowSpan(3, 2, 4, 3, 1, 1), 27);
  EXPECT_EQ(WindowSpan(3, 1, 1, 3, 2, 4), 27);
  // With no unrolling the span is just the kernel, 3 * 3, whatever the stride.
  EXPECT_EQ(WindowSpan(3, 1, 1, 3, 1, 1), 9);
}

}  // namespace
}  // namespace korvex
