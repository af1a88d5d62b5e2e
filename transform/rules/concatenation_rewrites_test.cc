#include "transform/rules/concatenation_rewrites.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;
using Concat = model::ConcatenationLayerParameters;

model::LayerProto Pointwise(const std::string& name, int depth) {
  return model::MakeConvolutionLayerDefault(name, testing::U8(), testing::U8(),
                                            model::NONE, model::SAME, depth,
                                            {1, 1, 1, 1}, "cat");
}

// Two 8 x 8 x 16 parts concatenated along `mode`, read by the layers given.
std::unique_ptr<LayerGraph> Concatenated(
    Concat::ConcatenationMode mode,
    const std::vector<model::LayerProto>& consumers) {
  std::vector<model::LayerProto> layers = {
      Input("a", 1, 8, 8, 16), Input("b", 1, 8, 8, 16),
      model::MakeConcatenationLayer("cat", mode, {"a", "b"})};
  for (const model::LayerProto& consumer : consumers)
    layers.push_back(consumer);
  auto graph = BuildGraph(layers);
  for (const model::LayerProto& consumer : consumers) {
    if (KindOf(consumer) != layer_kind::kConvolution) continue;
    const int depth = consumer.convolution().z_out_dim();
    testing::StoreWeights(*graph, consumer.name(),
                          TypedArray(0, {depth, 1, 1, 16}),
                          std::vector<int32_t>(depth, 0));
  }
  return graph;
}

TEST(LowerConcatenationTest, EachPartThroughTheConvolution) {
  auto graph = Concatenated(Concat::Y, {Pointwise("v", 4)});
  ASSERT_TRUE(ShouldLowerConcatenation(graph->LayerByName("cat")));
  auto result =
      LowerConcatenationIntoConvolutions(*graph, graph->LayerByName("cat"));
  ASSERT_TRUE(result.ok()) << result.status();
  EXPECT_THAT(LayerNames(**result), ElementsAre("a", "b", "v.30", "v.31", "v"));
  EXPECT_THAT(InputNames(**result, "v.31"), ElementsAre("b"));
  EXPECT_EQ((*result)->LayerByName("v").kind(), layer_kind::kConcatenation);
  EXPECT_EQ(Extents(**result, "v"), (std::array<int64_t, 4>{1, 16, 8, 4}));
}

TEST(LowerConcatenationTest, ConcatenationsComeInConsumerOrder) {
  auto graph = Concatenated(Concat::X, {Pointwise("v", 4), Pointwise("w", 2),
                                        model::MakeIdentityLayer("r", "v")});
  auto result =
      LowerConcatenationIntoConvolutions(*graph, graph->LayerByName("cat"));
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(LayerNames(**result), ElementsAre("a", "b", "v.20", "v.21", "v",
                                                "w.20", "w.21", "w", "r"));
}

TEST(LowerConcatenationTest, WhenNotToLower) {
  EXPECT_FALSE(ShouldLowerConcatenation(
      Concatenated(Concat::Z, {Pointwise("v", 4)})->LayerByName("cat")));
  EXPECT_FALSE(ShouldLowerConcatenation(
      Concatenated(Concat::Y, {Pointwise("v", 32)})->LayerByName("cat")));
  // Nothing reads it: the consumers' bytes (none) are fewer.
  auto unread = Concatenated(Concat::Y, {});
  ASSERT_TRUE(ShouldLowerConcatenation(unread->LayerByName("cat")));
  auto result =
      LowerConcatenationIntoConvolutions(*unread, unread->LayerByName("cat"));
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(LayerNames(**result), ElementsAre("a", "b"));
}

TEST(RepeatedChannelConcatenationTest, BecomesADepthwiseConvolution) {
  std::vector<float> scales = {0.5f, 1, 2, 3, 4, 5, 6, 7};
  auto graph =
      BuildGraph({Input("in", 1, 4, 4, 1),
                  model::MakeConcatenationLayer(
                      "c", Concat::Z, std::vector<std::string>(8, "in")),
                  model::MakeRescalingLayerForActivationKind(
                      "r", scales, testing::U8(), model::NONE, "c"),
                  model::MakeIdentityLayer("after", "r")});
  ASSERT_TRUE(IsRepeatedChannelConcatenation(graph->LayerByName("c")));
  auto result =
      RepeatedChannelConcatenationToDepthwise(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok()) << result.status();
  EXPECT_THAT(LayerNames(**result), ElementsAre("in", "c#r", "after"));
  const Layer& depthwise = (*result)->LayerByName("c#r");
  EXPECT_EQ(depthwise.layer_proto().depthwise_convolution().depth_multiplier(),
            8);
  EXPECT_EQ(depthwise.layer_proto().parameter_type().quantization_size(), 8);
  EXPECT_DOUBLE_EQ(
      depthwise.layer_proto().parameter_type().quantization(0).scale(), 0.5);
  EXPECT_EQ(Extents(**result, "c#r"), (std::array<int64_t, 4>{1, 4, 4, 8}));
  EXPECT_THAT(InputNames(**result, "after"), ElementsAre("c#r"));

  // A rescaling without a scale per channel (a clamp alone) gives the
  // depthwise convolution none: the pattern does not hold.
  auto unscaled =
      BuildGraph({Input("in", 1, 4, 4, 1),
                  model::MakeConcatenationLayer(
                      "c", Concat::Z, std::vector<std::string>(3, "in")),
                  model::MakeRescalingLayerForActivationKind(
                      "r", {}, testing::U8(), model::RELU6, "c"),
                  model::MakeIdentityLayer("after", "r")});
  EXPECT_FALSE(IsRepeatedChannelConcatenation(unscaled->LayerByName("c")));

  auto plain = Concatenated(Concat::Z, {Pointwise("v", 4)});
  EXPECT_FALSE(IsRepeatedChannelConcatenation(plain->LayerByName("cat")));
  EXPECT_EQ(
      RepeatedChannelConcatenationToDepthwise(*plain, plain->LayerByName("cat"))
          .status()
          .message(),
      "Make sure condition is met before calling this method.");
}

}  // namespace
}  // namespace korvex
