/*
 * Checks the window arithmetic against values worked out by hand, first on bare numbers and then
 * through layers built in code, and ends with the accessors, clamps and scales. Status errors are
 * mostly compared by their full message, so rewording one in the implementation breaks a test
 * here. Fatal checks run under EXPECT_EXIT in a child process and must end with code 1.
 */
#include "model/shapes/window_padding.h"

#include <vector>

#include "gtest/gtest.h"

namespace korvex::model {
namespace {

TEST(WindowPaddingTest, OutputExtents) {
  // SAME ignores the kernel: 7 / 2 rounds up to 4. VALID has 7 - 3 + 1 = 5 window positions, and 5
  // / 2 rounds up to 3.
  EXPECT_EQ(ComputePadding(SAME, 7, 3, 2).value(), 4);
  EXPECT_EQ(ComputePadding(VALID, 7, 3, 2).value(), 3);
  // An input of kernel - 1 is the smallest VALID accepts, and it gives an empty output; one less
  // is the error below.
  EXPECT_EQ(ComputePadding(VALID, 2, 3, 1).value(), 0);
  EXPECT_EQ(ComputePadding(VALID, 1, 3, 1).status().message(),
            "Invalid parameters for valid padding in_dim=1, kernel_dim=3.");
  EXPECT_EQ(ComputePadding(CUSTOM, 7, 3, 1).status().message(),
            "Unsupported padding 255.");
  // 5 + 1 + 1 - 3 + 1 = 5 positions, which at stride 2 round up to 3.
  EXPECT_EQ(WindowOutputSize(1, 1, 5, 3, 2).value(), 3);
  // A zero stride is refused rather than divided by.
  EXPECT_EQ(ComputePadding(SAME, 7, 3, 0).status().code(),
            absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(WindowOutputSize(0, 0, 5, 3, 0).status().code(),
            absl::StatusCode::kInvalidArgument);
}

TEST(WindowPaddingTest, SamePaddingPerAxis) {
  struct Case {
    int type;
    int32_t in, kernel, stride;
    int32_t before, after, kernel_before, kernel_after;
  };
  // In the first row 5 % 2 = 1, so the pad is 3 - 1 = 2, one on each side. In the last row VALID
  // adds no padding and puts the other 5 - 1 = 4 kernel elements after the anchor.
  const Case cases[] = {
      {SAME, 5, 3, 2, 1, 1, 1, 1},
      {SAME, 6, 3, 2, 0, 1, 0, 2},  // The odd element goes after.
      {SAME, 4, 1, 2, 0, 0, 0, 0},
      {SAME, 9, 1, 3, 0, 0, 0, 0},  // k - s = -2 becomes 0.
      {VALID, 9, 5, 3, 0, 0, 0, 4},
  };
  for (const Case& c : cases) {
    // The same axis through width, height and depth in turn.
    for (int axis = 0; axis < 3; ++axis) {
      // The two idle axes keep extent, kernel and stride 1, which pass every check and need no
      // padding. Index 0 is width, 1 height and 2 depth, matching the argument order of the call.
      int32_t in[3] = {1, 1, 1}, k[3] = {1, 1, 1}, s[3] = {1, 1, 1};
      in[axis] = c.in;
      k[axis] = c.kernel;
      s[axis] = c.stride;
      absl::StatusOr<WindowPadding> padding = ComputeSamePadding3d(
          c.type, in[0], in[1], in[2], k[0], k[1], k[2], s[0], s[1], s[2]);
      ASSERT_TRUE(padding.ok()) << padding.status();
      // Rows follow the same width, height, depth order as the inputs, so got[axis] is the axis
      // under test.
      const int32_t got[3][4] = {
          {padding->pad_before_x, padding->pad_after_x,
           padding->kernel_before_x, padding->kernel_after_x},
          {padding->pad_before_y, padding->pad_after_y,
           padding->kernel_before_y, padding->kernel_after_y},
          {padding->pad_before_depth, padding->pad_after_depth,
           padding->kernel_before_depth, padding->kernel_after_depth}};
      EXPECT_EQ(got[axis][0], c.before) << c.in << " axis " << axis;
      EXPECT_EQ(got[axis][1], c.after) << c.in << " axis " << axis;
      EXPECT_EQ(got[axis][2], c.kernel_before) << c.in << " axis " << axis;
      EXPECT_EQ(got[axis][3], c.kernel_after) << c.in << " axis " << axis;
    }
  }
  // A negative input can push the pad up to the kernel: depth is checked
  // first.
  EXPECT_EQ(ComputeSamePadding3d(SAME, 1, -1, -1, 1, 3, 3, 1, 4, 4)
                .status()
                .message(),
            "Invalid pad_along_depth=4. kernel_w_size=3.");
  // Depth is fixed at 1 in the 2-D form and passes, so height is the first axis to fail: -1 % 4 is
  // -1, giving a pad of 3 + 1 = 4.
  EXPECT_EQ(ComputeSamePadding2d(SAME, 1, -1, 1, 3, 1, 4).status().message(),
            "Invalid pad_along_height=4. kernel_y_dim=3.");
}

// A layer with a 3 x 3 kernel. Strides and dilations stay unset, so tests that do not set them
// rely on the schema defaults being at least 1.
LayerProto Convolution(int padding_type) {
  LayerProto layer;
  layer.set_name("conv");
  layer.set_kernel_y_dim(3);
  layer.set_kernel_x_dim(3);
  layer.mutable_convolution()->mutable_window()->set_padding(
      static_cast<PaddingType>(padding_type));
  return layer;
}

TEST(WindowPaddingTest, LayerPadding) {
  LayerProto dilated = Convolution(VALID);
  // Dilation 2 stretches the y kernel to (3 - 1) * 2 + 1 = 5, so 4 elements follow the anchor; x
  // keeps 3 and therefore 2.
  dilated.mutable_convolution()->mutable_window()->set_y_dilation_rate(2);
  absl::StatusOr<WindowPadding> valid = ComputeLayerPadding(dilated, 10, 10);
  ASSERT_TRUE(valid.ok());
  EXPECT_EQ(valid->kernel_after_y, 4);
  EXPECT_EQ(valid->kernel_after_x, 2);
  EXPECT_EQ(valid->pad_before_y, 0);

  LayerProto custom = Convolution(CUSTOM);
  Padding2dProto* explicit_padding =
      custom.mutable_convolution()->mutable_window()->mutable_custom_padding();
  explicit_padding->set_y_before(2);
  // A negative amount is passed through unchanged and does not affect the kernel's reach, which
  // comes from y_before alone: 3 - 1 - 2 = 0 after the anchor. The unset x_after reads as 0.
  explicit_padding->set_y_after(-1);
  explicit_padding->set_x_before(1);
  absl::StatusOr<WindowPadding> given = ComputeLayerPadding(custom, 10, 10);
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(PaddingToString(*given),
            "Padding: Y(2, -1), X(1, 0), Kernel: Y(2, 0), X(1, 1)");

  LayerProto conv3d;
  conv3d.set_name("conv3d");
  conv3d.set_kernel_w_dim(3);
  conv3d.set_w_stride(2);
  // Depth 5 with kernel 3 and stride 2 leaves a remainder of 1, so the pad of 2 is split evenly.
  conv3d.mutable_convolution_3d()->mutable_window()->set_padding(SAME);
  absl::StatusOr<WindowPadding> deep =
      ComputeLayerPaddingForInput(conv3d, 5, 4, 4);
  ASSERT_TRUE(deep.ok());
  EXPECT_EQ(deep->pad_before_depth, 1);
  EXPECT_EQ(deep->pad_after_depth, 1);
  // The 2-D form gives a 3-D layer depth 1.
  EXPECT_EQ(ComputeLayerPadding(conv3d, 4, 4)->pad_before_depth, 0);
}

TEST(WindowPaddingTest, LayerPaddingReadsEachAxisOwnExtentStrideAndKernel) {
  // SAME over 8 rows at stride 2 and 7 columns at stride 1.
  LayerProto same = Convolution(SAME);
  // Extents and strides differ between the axes so that a mix-up shows. y has 8 % 2 = 0 and a pad
  // of 3 - 2 = 1, all of it after; x has 3 - 1 = 2, one on each side. Seven rows at stride 2 would
  // give Y(1, 1).
  same.set_y_stride(2);
  same.set_x_stride(1);
  absl::StatusOr<WindowPadding> padding = ComputeLayerPadding(same, 8, 7);
  ASSERT_TRUE(padding.ok());
  EXPECT_EQ(PaddingToString(*padding),
            "Padding: Y(0, 1), X(1, 1), Kernel: Y(0, 2), X(1, 1)");

  // Explicit padding with a y kernel dilated to 5 and an x kernel of 3.
  LayerProto custom = Convolution(CUSTOM);
  custom.mutable_convolution()->mutable_window()->set_y_dilation_rate(2);
  custom.mutable_convolution()
      ->mutable_window()
      ->mutable_custom_padding()
      ->set_x_before(1);
  absl::StatusOr<WindowPadding> given = ComputeLayerPadding(custom, 9, 9);
  ASSERT_TRUE(given.ok());
  // y_before is unset, so the dilated y kernel leaves 5 - 1 - 0 = 4 after the anchor, while x
  // leaves 3 - 1 - 1 = 1.
  EXPECT_EQ(given->kernel_after_y, 4);
  EXPECT_EQ(given->kernel_after_x, 1);

  // A window longer than its padded input: the extent rounds towards zero.
  EXPECT_EQ(WindowOutputSize(0, 0, 1, 5, 2).value(), -1);
}

TEST(WindowPaddingTest, NonPositiveStepsNameTheLayer) {
  LayerProto zero_stride = Convolution(SAME);
  zero_stride.set_x_stride(0);
  // A dilation of -1 would turn the kernel of 3 into (3 - 1) * -1 + 1 = -1. It has to be refused
  // by the layer check, because VALID computes its reach from any kernel.
  LayerProto negative_dilation = Convolution(VALID);
  negative_dilation.mutable_convolution()
      ->mutable_window()
      ->set_x_dilation_rate(-1);
  for (const LayerProto& layer : {zero_stride, negative_dilation}) {
    absl::StatusOr<WindowPadding> padding = ComputeLayerPadding(layer, 8, 8);
    EXPECT_EQ(padding.status().message(),
              "Layer conv has a stride or dilation below 1.");
  }
  LayerProto conv3d;
  conv3d.set_name("deep");
  // The depth stride is checked only by ComputeLayerPaddingForInput; ComputeLayerPadding does not
  // read it.
  conv3d.set_w_stride(0);
  // Selects the layer kind. Without it the call below would end the process in Window3dOf instead
  // of returning a status.
  conv3d.mutable_convolution_3d();
  EXPECT_EQ(ComputeLayerPaddingForInput(conv3d, 4, 4, 4).status().message(),
            "Layer deep has a stride or dilation below 1.");
}

TEST(WindowPaddingTest, WindowAccessors) {
  EXPECT_EQ(PaddingToString(WindowPadding()),
            "Padding: Y(0, 0), X(0, 0), Kernel: Y(0, 0), X(0, 0)");
  LayerProto pooling;
  EXPECT_FALSE(pooling.pooling().has_window());
  // Picks the pooling kind but leaves its window unset, so WindowOf returns the default window,
  // whose padding is VALID. The has_window checks around it show that reading creates nothing,
  // unlike MutableWindowOf.
  pooling.mutable_pooling();
  EXPECT_EQ(WindowOf(pooling).padding(), VALID);
  EXPECT_FALSE(pooling.pooling().has_window());
  MutableWindowOf(&pooling)->set_padding(SAME);
  EXPECT_TRUE(pooling.pooling().has_window());
  LayerProto vector;
  vector.mutable_vector();
  EXPECT_EXIT(WindowOf(vector), testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Window3dOf(vector), testing::ExitedWithCode(1), "");
  LayerProto conv3d;
  conv3d.mutable_convolution_3d()->mutable_window()->set_padding(CUSTOM);
  // The 2-D form looks for CUSTOM amounts through WindowOf, which refuses a 3-D layer. IgnoreError
  // discards the result explicitly, although the process exits before one is returned.
  EXPECT_EXIT(ComputeLayerPadding(conv3d, 4, 4).IgnoreError(),
              testing::ExitedWithCode(1), "");
}

TEST(WindowPaddingTest, ClampsAndScales) {
  FlexibleActivationFunctionProto relu;
  // Only the lower bound is set, so the range's own maximum of 10 survives.
  relu.mutable_clamp()->set_clamp_min(0);
  EXPECT_EQ(ClampRangeByActivation({-5, 10}, relu).min, 0);
  EXPECT_EQ(ClampRangeByActivation({-5, 10}, relu).max, 10);
  FlexibleActivationFunctionProto relu6 = relu;
  relu6.mutable_clamp()->set_clamp_max(6);
  EXPECT_EQ(ClampRangeByActivation({-5, 10}, relu6).max, 6);
  FlexibleActivationFunctionProto none;
  none.mutable_none();
  EXPECT_EQ(ClampRangeByActivation({-5, 10}, none).min, -5);
  // Raising the minimum to 0 gives {0, -1}, which is not increasing.
  EXPECT_EXIT(ClampRangeByActivation({-5, -1}, relu),
              testing::ExitedWithCode(1), "");
  FlexibleActivationFunctionProto tanh;
  tanh.mutable_tanh();
  EXPECT_EXIT(ClampRangeByActivation({-5, 5}, tanh), testing::ExitedWithCode(1),
              "");

  using Floats = std::vector<float>;
  // The outer parentheses stop the preprocessor from splitting the macro arguments at the commas
  // inside the braces.
  EXPECT_EQ(MultiplyScalesBroadcast({2}, {1, 2, 3}), (Floats{2, 4, 6}));
  EXPECT_EQ(MultiplyScalesBroadcast({1, 2, 3}, {2}), (Floats{2, 4, 6}));
  EXPECT_EQ(MultiplyScalesBroadcast({}, {1, 2}), (Floats{1, 2}));
  EXPECT_EQ(MultiplyScalesBroadcast({2, 3}, {4, 5}), (Floats{8, 15}));
  // Two and three elements neither match nor broadcast.
  EXPECT_EXIT(MultiplyScalesBroadcast({1, 2}, {1, 2, 3}),
              testing::ExitedWithCode(1), "");

  FlexibleActivationFunctionProto predicated;
  predicated.mutable_predicated_scale()->set_scale_pred(GT_ZERO);
  predicated.mutable_predicated_scale()->add_per_z_out_scales(0.5f);
  predicated.mutable_predicated_scale()->add_per_z_out_scales(2);
  // With no extra factors the activation's scales pass through as they are and extra_scales stays
  // empty.
  ActivationScales alone = CombineScales(predicated, {});
  EXPECT_EQ(alone.scale_pred, GT_ZERO);
  EXPECT_EQ(alone.scales, (Floats{0.5f, 2}));
  EXPECT_TRUE(alone.extra_scales.empty());
  // The single 3 is broadcast over both channels, 3 * 0.5 and 3 * 2, and is also reported on its
  // own.
  ActivationScales both = CombineScales(predicated, {3});
  EXPECT_EQ(both.scales, (Floats{1.5f, 6}));
  EXPECT_EQ(both.extra_scales, (Floats{3}));
  // Without a predicate the activation's scales are ignored.
  predicated.mutable_predicated_scale()->set_scale_pred(NO_PREDICATION);
  ActivationScales ignored = CombineScales(predicated, {3});
  EXPECT_EQ(ignored.scale_pred, 0);
  EXPECT_EQ(ignored.scales, (Floats{3}));
  // The predicate must be set again first: with NO_PREDICATION the empty scale list would not be
  // examined, and the call would return normally.
  predicated.mutable_predicated_scale()->set_scale_pred(GT_ZERO);
  predicated.mutable_predicated_scale()->clear_per_z_out_scales();
  EXPECT_EXIT(CombineScales(predicated, {}), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::model
