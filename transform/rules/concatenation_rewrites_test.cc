/*
 * Tests both concatenation rewrites on small graphs, checking the predicate as well as the layers
 * of the rebuilt graph. The lowering tests share a graph of two equal parts joined in "cat", and
 * vary the mode and the consumers. The depthwise test builds its graphs inline: one that matches,
 * then several that each break the pattern. Layer names are compared in order, so the tests also
 * pin down the naming scheme and the position of the new layers.
 */
#include "transform/rules/concatenation_rewrites.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/activation_function.h"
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

// The input is fixed to "cat", so these layers only fit graphs made by Concatenated. Passing
// another window makes a convolution that is no longer pointwise.
model::LayerProto Pointwise(const std::string& name, int depth,
                            model::KernelAndStrides window = {1, 1, 1, 1}) {
  return model::MakeConvolutionLayerDefault(name, testing::U8(), testing::U8(),
                                            model::NONE, model::SAME, depth,
                                            window, "cat");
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
  // Weights can only be stored once the graph exists. Consumers of other kinds, such as an
  // identity, are skipped; the convolutions get zero weights over 16 input channels and one zero
  // bias per output channel.
  for (const model::LayerProto& consumer : consumers) {
    if (KindOf(consumer) != layer_kind::kConvolution) continue;
    const int depth = consumer.convolution().z_out_dim();
    testing::StoreWeights(*graph, consumer.name(),
                          TypedArray(0, {depth, consumer.kernel_y_dim(),
                                         consumer.kernel_x_dim(), 16}),
                          std::vector<int32_t>(depth, 0));
  }
  return graph;
}

TEST(LowerConcatenationTest, EachPartThroughTheConvolution) {
  auto graph = Concatenated(Concat::Y, {Pointwise("v", 4)});
  // Depth 4 gives 16 * 8 * 4 = 512 bytes against the 2048 of the concatenation.
  ASSERT_TRUE(ShouldLowerConcatenation(graph->LayerByName("cat")));
  auto result =
      LowerConcatenationIntoConvolutions(*graph, graph->LayerByName("cat"));
  ASSERT_TRUE(result.ok()) << result.status();
  // The digits are the mode's number, 3 for Y, and the part's index. "cat" is gone, and "v" is now
  // the concatenation of the parts.
  EXPECT_THAT(LayerNames(**result), ElementsAre("a", "b", "v.30", "v.31", "v"));
  EXPECT_THAT(InputNames(**result, "v.31"), ElementsAre("b"));
  EXPECT_EQ((*result)->LayerByName("v").kind(), layer_kind::kConcatenation);
  // The two parts of 8 rows give 16 again, now with the 4 channels of the convolution.
  EXPECT_EQ(Extents(**result, "v"), (std::array<int64_t, 4>{1, 16, 8, 4}));
}

TEST(LowerConcatenationTest, ConcatenationsComeInConsumerOrder) {
  // The identity "r" reads "v" and not "cat", so it is no consumer and has to come through
  // unchanged.
  auto graph = Concatenated(Concat::X, {Pointwise("v", 4), Pointwise("w", 2),
                                        model::MakeIdentityLayer("r", "v")});
  auto result =
      LowerConcatenationIntoConvolutions(*graph, graph->LayerByName("cat"));
  ASSERT_TRUE(result.ok());
  // "v" is complete before the parts of "w" begin, and "r" still finds its input under the old
  // name.
  EXPECT_THAT(LayerNames(**result), ElementsAre("a", "b", "v.20", "v.21", "v",
                                                "w.20", "w.21", "w", "r"));
}

TEST(LowerConcatenationTest, WhenNotToLower) {
  // Depth 4 is small enough in bytes, so it is the z mode alone that rules this out.
  EXPECT_FALSE(ShouldLowerConcatenation(
      Concatenated(Concat::Z, {Pointwise("v", 4)})->LayerByName("cat")));
  // Sixteen channels give the consumer as many bytes as the concatenation.
  for (int depth : {16, 32}) {
    // Depth 16 gives exactly 2048 bytes, the boundary of the strict comparison, and depth 32 gives
    // twice that.
    EXPECT_FALSE(ShouldLowerConcatenation(
        Concatenated(Concat::Y, {Pointwise("v", depth)})->LayerByName("cat")))
        << depth;
  }
  // Windows, strides or padding of their own mix the parts.
  const model::LayerProto windowed[] = {
      Pointwise("v", 4, {3, 3, 1, 1}),
      Pointwise("v", 4, {1, 1, 2, 2}),
      model::MakeConvolutionLayerWithPaddingExplicitDefault(
          "v", testing::U8(), testing::U8(), model::NONE,
          [] {
            model::Padding2dProto padding;
            // One row of padding on a single side is enough to fail the pointwise check.
            padding.set_y_before(1);
            return padding;
          }(),
          4, {1, 1, 1, 1}, {1, 1}, "cat"),
  };
  // At depth 4 each of these writes fewer bytes than the concatenation, so the rejection has to
  // come from the form of the convolution.
  for (const model::LayerProto& consumer : windowed) {
    EXPECT_FALSE(ShouldLowerConcatenation(
        Concatenated(Concat::Y, {consumer})->LayerByName("cat")))
        << consumer.kernel_y_dim() << " " << consumer.y_stride();
  }
  // Nothing reads it: the consumers' bytes (none) are fewer.
  auto unread = Concatenated(Concat::Y, {});
  // The loops over consumers have nothing to visit, so lowering amounts to removing the
  // concatenation.
  ASSERT_TRUE(ShouldLowerConcatenation(unread->LayerByName("cat")));
  auto result =
      LowerConcatenationIntoConvolutions(*unread, unread->LayerByName("cat"));
  ASSERT_TRUE(result.ok());
  EXPECT_THAT(LayerNames(**result), ElementsAre("a", "b"));
}

TEST(RepeatedChannelConcatenationTest, BecomesADepthwiseConvolution) {
  // All scales differ, so a channel given the wrong one would show up below.
  std::vector<float> scales = {0.5f, 1, 2, 3, 4, 5, 6, 7};
  auto graph =
      BuildGraph({Input("in", 1, 4, 4, 1),
                  model::MakeConcatenationLayer(
                      "c", Concat::Z, std::vector<std::string>(8, "in")),
                  model::MakeRescalingLayerForActivationKind(
                      "r", scales, testing::U8(), model::RELU, "c"),
                  model::MakeIdentityLayer("after", "r")});
  // The values are distinct as well, to show that they reach the new layer in channel order.
  graph->store()->InsertValueList(graph->LayerByName("r").int_values_key(),
                                  {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(IsRepeatedChannelConcatenation(graph->LayerByName("c")));
  auto result =
      RepeatedChannelConcatenationToDepthwise(*graph, graph->LayerByName("c"));
  ASSERT_TRUE(result.ok()) << result.status();
  // One layer replaces both "c" and "r", named after the two.
  EXPECT_THAT(LayerNames(**result), ElementsAre("in", "c#r", "after"));
  const Layer& depthwise = (*result)->LayerByName("c#r");
  // A single input channel with multiplier 8 gives the eight outputs the concatenation used to
  // supply.
  EXPECT_EQ(depthwise.layer_proto().depthwise_convolution().depth_multiplier(),
            8);
  EXPECT_EQ(depthwise.layer_proto().parameter_type().quantization_size(), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_DOUBLE_EQ(
        depthwise.layer_proto().parameter_type().quantization(i).scale(),
        scales[i])
        << i;
  }
  const TypedArray* weights =
      (*result)->store()->FindArray(depthwise.parameter_key());
  ASSERT_NE(weights, nullptr);
  // Every stored weight is 1, so the factor of each channel comes from its quantization scale
  // alone.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(weights->GetBits(i), 1u) << i;
  EXPECT_THAT(*(*result)->store()->FindValueList(depthwise.int_values_key()),
              ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  // The activation has to move along with the scales, since the rescaling that held it is gone.
  EXPECT_EQ(model::ActivationKindOf(depthwise.layer_proto()
                                        .depthwise_convolution()
                                        .flexible_activation_function()),
            model::RELU);
  EXPECT_EQ(Extents(**result, "c#r"), (std::array<int64_t, 4>{1, 4, 4, 8}));
  // The reader of the rescaling now names the merged layer as its input.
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
  // The three inputs are the same single-channel layer and a rescaling reads them, so only the
  // absent scales can fail the check.
  EXPECT_FALSE(IsRepeatedChannelConcatenation(unscaled->LayerByName("c")));

  // Two different single channels, or a float result.
  auto pair = BuildGraph(
      {Input("in", 1, 4, 4, 1), Input("other", 1, 4, 4, 1),
       model::MakeConcatenationLayer("c", Concat::Z, {"in", "other"}),
       model::MakeRescalingLayerForActivationKind("r", {1, 2}, testing::U8(),
                                                  model::NONE, "c")});
  // Scales are present here; the two inputs are different layers, which is what fails.
  EXPECT_FALSE(IsRepeatedChannelConcatenation(pair->LayerByName("c")));
  // The output type is set by hand, because the predicate looks at the concatenation's own type:
  // data type 3 is above the limit of 2.
  model::LayerProto float_concat = model::MakeConcatenationLayer(
      "c", Concat::Z, std::vector<std::string>(2, "in"));
  *float_concat.mutable_output_type() = testing::FloatType(3);
  auto floats =
      BuildGraph({Input("in", 1, 4, 4, 1, testing::FloatType(3)), float_concat,
                  model::MakeRescalingLayerForActivationKind(
                      "r", {1, 2}, testing::FloatType(3), model::NONE, "c")});
  EXPECT_FALSE(IsRepeatedChannelConcatenation(floats->LayerByName("c")));

  auto plain = Concatenated(Concat::Z, {Pointwise("v", 4)});
  // The parts have 16 channels each and the reader is a convolution, so this z concatenation is
  // not the pattern.
  EXPECT_FALSE(IsRepeatedChannelConcatenation(plain->LayerByName("cat")));
  // Called on such a graph, the rewrite reports an error status and does not reach its casts.
  EXPECT_EQ(
      RepeatedChannelConcatenationToDepthwise(*plain, plain->LayerByName("cat"))
          .status()
          .message(),
      "Make sure condition is met before calling this method.");
}

}  // namespace
}  // namespace korvex
