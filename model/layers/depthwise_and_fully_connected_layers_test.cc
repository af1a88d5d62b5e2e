#include "model/layers/depthwise_and_fully_connected_layers.h"

#include <memory>

#include "gtest/gtest.h"

namespace korvex {
namespace {

DepthwiseConvolutionLayer::Unroll UnrollOf(int32_t depth_multiplier,
                                           bool high_bandwidth_chip) {
  model::LayerProto proto;
  proto.set_name("dw");
  proto.add_input_layers("in");
  proto.mutable_depthwise_convolution()->set_depth_multiplier(depth_multiplier);
  const DepthwiseConvolutionLayer layer(proto,
                                        std::make_shared<ParameterStore>());
  ChipConfig config;
  config.mutable_tile_config()->set_tensor_op_option_112(high_bandwidth_chip);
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
  EXPECT_EQ(WindowSpan(3, 2, 4, 3, 1, 1), 27);
  EXPECT_EQ(WindowSpan(3, 1, 1, 3, 2, 4), 27);
  EXPECT_EQ(WindowSpan(3, 1, 1, 3, 1, 1), 9);
}

}  // namespace
}  // namespace korvex
