/*
 * Builds small graphs, runs the two convolution folds on them and inspects the layer names, inputs
 * and windows that come out. The dilation tests share one configurable graph whose defaults can be
 * fused, and each test changes just the fields it is about. The zero-padding tests build their
 * graphs inline. Patterns that must be refused run as death tests, which expect the process to
 * exit with code 1.
 */
#include "transform/recipes/convolution_pattern_folding.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;

// A convolution with a square k x k window and the same stride in y and x. The defaults, stride 1
// and VALID, are what the dilated fusion demands.
model::LayerProto Conv(const std::string& name, const std::string& input, int k,
                       int stride = 1,
                       model::PaddingType padding = model::VALID) {
  return model::MakeConvolutionLayerDefault(name, testing::U8(), testing::U8(),
                                            model::NONE, padding, 8,
                                            {k, k, stride, stride}, input);
}

// Arguments run top, bottom, left, right, so the first two are the y amounts and the last two the
// x amounts.
model::Padding2dProto Padding(int top, int bottom, int left, int right) {
  model::Padding2dProto padding;
  padding.set_y_before(top);
  padding.set_y_after(bottom);
  padding.set_x_before(left);
  padding.set_x_after(right);
  return padding;
}

// Settings for DilatedGraph. The defaults keep the 12 x 12 extent: 12 + 2 + 2 = 16 splits into 8,
// the 3-wide window leaves 6, and gathering by 2 restores 12.
struct Dilated {
  model::Padding2dProto padding = Padding(2, 2, 2, 2);
  model::Padding2dProto crops = Padding(0, 0, 0, 0);
  // crop_block_x is separate from block_x so that a test can make the two layers disagree. A test
  // that wants another valid x block has to set both.
  int block_y = 2, block_x = 2, crop_block_x = 2;
  int stride = 1;
  model::PaddingType conv_padding = model::VALID;
};

// Chains in -> s -> c -> b -> after. The s and b layers start as identity protos and then receive
// their block parameters; the trailing layer gives b a reader that must survive the fusion.
std::unique_ptr<LayerGraph> DilatedGraph(const Dilated& d) {
  model::LayerProto s = model::MakeIdentityLayer("s", "in");
  s.mutable_space_to_batch()->mutable_block_size()->set_y_dim(d.block_y);
  s.mutable_space_to_batch()->mutable_block_size()->set_x_dim(d.block_x);
  *s.mutable_space_to_batch()->mutable_padding_amount() = d.padding;
  model::LayerProto b = model::MakeIdentityLayer("b", "c");
  b.mutable_batch_to_space()->mutable_block_size()->set_y_dim(d.block_y);
  b.mutable_batch_to_space()->mutable_block_size()->set_x_dim(d.crop_block_x);
  *b.mutable_batch_to_space()->mutable_crop_amount() = d.crops;
  auto graph = BuildGraph({Input("in", 1, 12, 12, 8), s,
                           Conv("c", "s", 3, d.stride, d.conv_padding), b,
                           model::MakeIdentityLayer("after", "b")});
  // Gives c stored parameters, which the fused layer is later expected to share.
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 3, 3, 8}),
                        std::vector<int32_t>(8, 0));
  return graph;
}

// Reads the plain convolution's window, so it does not suit depthwise layers. The reference points
// into graph, which has to outlive it.
const model::WindowProto& WindowOfLayer(const LayerGraph& graph,
                                        const std::string& name) {
  return graph.LayerByName(name).layer_proto().convolution().window();
}

// Covers the default pattern first and then the same pattern with crops.
TEST(FuseDilatedConvolutionTest, ThreeLayersBecomeOne) {
  auto graph = DilatedGraph({});
  auto result =
      FuseDilatedConvolution(*graph, graph->LayerByName("s"),
                             graph->LayerByName("c"), graph->LayerByName("b"));
  // s and c are gone, and the fused layer sits under the name b, so the layer after it still finds
  // its input.
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "b", "after"));
  EXPECT_THAT(InputNames(*result, "b"), ElementsAre("in"));
  const model::WindowProto& window = WindowOfLayer(*result, "b");
  EXPECT_EQ(window.padding(), model::CUSTOM);
  EXPECT_EQ(window.y_dilation_rate(), 2);
  EXPECT_EQ(window.x_dilation_rate(), 2);
  EXPECT_EQ(window.custom_padding().y_before(), 2);
  EXPECT_EQ(window.custom_padding().x_after(), 2);
  // The fused layer takes over the convolution's weights.
  EXPECT_EQ(result->LayerByName("b").parameter_key(),
            graph->LayerByName("c").parameter_key());

  Dilated cropped;
  // One row and one column are cropped at the end only, so the expected padding is 2 - 0 = 2
  // before and 2 - 1 = 1 after.
  cropped.crops = Padding(0, 1, 0, 1);
  auto with_crops = DilatedGraph(cropped);
  auto fused = FuseDilatedConvolution(*with_crops, with_crops->LayerByName("s"),
                                      with_crops->LayerByName("c"),
                                      with_crops->LayerByName("b"));
  const model::Padding2dProto& padding =
      WindowOfLayer(*fused, "b").custom_padding();
  EXPECT_EQ(padding.y_before(), 2);
  EXPECT_EQ(padding.y_after(), 1);
  EXPECT_EQ(padding.x_before(), 2);
  EXPECT_EQ(padding.x_after(), 1);
}

// Blocks and paddings of four different amounts keep their dimensions.
TEST(FuseDilatedConvolutionTest, UnequalBlocksAndPaddings) {
  Dilated d;
  d.padding = Padding(1, 3, 2, 4);
  d.crops = Padding(0, 1, 1, 0);
  // Both x blocks become 3 while y stays at 2, so swapped dilation rates would show. In x, 12 + 2
  // + 4 = 18 splits evenly into 6.
  d.block_x = d.crop_block_x = 3;
  auto graph = DilatedGraph(d);
  auto result =
      FuseDilatedConvolution(*graph, graph->LayerByName("s"),
                             graph->LayerByName("c"), graph->LayerByName("b"));
  const model::WindowProto& window = WindowOfLayer(*result, "b");
  EXPECT_EQ(window.y_dilation_rate(), 2);
  EXPECT_EQ(window.x_dilation_rate(), 3);
  const model::Padding2dProto& padding = window.custom_padding();
  // Padding less crop on each side: 1 - 0, 3 - 1, 2 - 1 and 4 - 0. A crop taken from the wrong
  // side would change at least one of them.
  EXPECT_EQ(padding.y_before(), 1);
  EXPECT_EQ(padding.y_after(), 2);
  EXPECT_EQ(padding.x_before(), 1);
  EXPECT_EQ(padding.x_after(), 4);
}

// Each variant breaks one precondition and leaves the others intact: the stride, the equal x
// blocks, or the VALID padding.
TEST(FuseDilatedConvolutionDeathTest, StridesAndBlocksMustMatch) {
  Dilated strided;
  strided.stride = 2;
  // Blocks of 2 x 4 gathered back as 2 x 2: the shapes still agree.
  Dilated other_block;
  other_block.block_x = 4;
  other_block.crop_block_x = 2;
  Dilated padded;
  padded.conv_padding = model::SAME;
  for (const Dilated& d : {strided, other_block, padded}) {
    // Built outside EXPECT_EXIT, so an exit while building the graph cannot pass for a refusal by
    // the fusion.
    auto graph = DilatedGraph(d);
    EXPECT_EXIT(FuseDilatedConvolution(*graph, graph->LayerByName("s"),
                                       graph->LayerByName("c"),
                                       graph->LayerByName("b")),
                ::testing::ExitedWithCode(1), "");
  }
}

// One padding layer feeds two convolutions, and both must receive its padding and read its input
// directly.
TEST(FoldZeroPaddingTest, XPaddingAddsToTheWindow) {
  auto graph = BuildGraph(
      {Input("in", 1, 8, 8, 8),
       model::MakeZeroPaddingLayer("zp", model::ZeroPaddingLayerParameters::X,
                                   1, 2, "in"),
       Conv("c", "zp", 3, 1, model::SAME), Conv("d", "zp", 3, 1, model::SAME)});
  const Layer& zp = graph->LayerByName("zp");
  EXPECT_TRUE(IsFoldableZeroPadding(zp));
  auto result = FoldZeroPaddingIntoConvolutions(*graph, {&zp});
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "c", "d"));
  for (const char* name : {"c", "d"}) {
    EXPECT_THAT(InputNames(*result, name), ElementsAre("in"));
    const model::WindowProto& window = WindowOfLayer(*result, name);
    EXPECT_EQ(window.padding(), model::CUSTOM);
    // SAME on 11 columns gave (1, 1) in x; the padding layer adds (1, 2).
    EXPECT_EQ(window.custom_padding().x_before(), 2);
    EXPECT_EQ(window.custom_padding().x_after(), 3);
    // The rows are not padded by zp, so y keeps what SAME gives a 3-wide window at stride 1, one
    // on each side.
    EXPECT_EQ(window.custom_padding().y_before(), 1);
    EXPECT_EQ(window.custom_padding().y_after(), 1);
  }
}

// The y counterpart: SAME gives 1 on each side, and the layer's 1 and 2 raise that to 2 on top and
// 3 at the bottom, while x stays at 1 and 1.
TEST(FoldZeroPaddingTest, YPaddingAddsToTopAndBottom) {
  auto graph =
      BuildGraph({Input("in", 1, 8, 8, 8),
                  model::MakeZeroPaddingLayer(
                      "zp", model::ZeroPaddingLayerParameters::Y, 1, 2, "in"),
                  Conv("c", "zp", 3, 1, model::SAME)});
  auto result =
      FoldZeroPaddingIntoConvolutions(*graph, {&graph->LayerByName("zp")});
  const model::Padding2dProto& padding =
      WindowOfLayer(*result, "c").custom_padding();
  EXPECT_EQ(padding.y_before(), 2);
  EXPECT_EQ(padding.y_after(), 3);
  EXPECT_EQ(padding.x_before(), 1);
  EXPECT_EQ(padding.x_after(), 1);
}

// Two separate reasons to refuse: z pads the wrong dimension although a convolution reads it, and
// y pads a valid dimension but feeds an identity layer.
TEST(FoldZeroPaddingTest, OnlyYOrXPaddingBeforeConvolutionsIsFoldable) {
  auto graph =
      BuildGraph({Input("in", 1, 8, 8, 8),
                  model::MakeZeroPaddingLayer(
                      "z", model::ZeroPaddingLayerParameters::Z, 1, 1, "in"),
                  Conv("c", "z", 1),
                  model::MakeZeroPaddingLayer(
                      "y", model::ZeroPaddingLayerParameters::Y, 1, 1, "in"),
                  model::MakeIdentityLayer("i", "y")});
  EXPECT_FALSE(IsFoldableZeroPadding(graph->LayerByName("z")));
  EXPECT_FALSE(IsFoldableZeroPadding(graph->LayerByName("y")));
  // The consumer of z is a convolution, so the fold passes its kind check and stops only at the
  // switch over the padding dimension.
  EXPECT_EXIT(
      FoldZeroPaddingIntoConvolutions(*graph, {&graph->LayerByName("z")}),
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
