#include "model/layers/transposed_convolution_layer.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "model/graph/parameter_store.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"

namespace korvex {
namespace {

using ::testing::ExitedWithCode;

model::LayerProto TransposedConvolution(model::PaddingType type, int kernel,
                                        int stride, int out_y, int out_x) {
  model::LayerProto proto;
  proto.set_name("deconv");
  proto.add_input_layers("in");
  proto.set_kernel_y_dim(kernel);
  proto.set_kernel_x_dim(kernel);
  proto.set_y_stride(stride);
  proto.set_x_stride(stride);
  auto* parameters = proto.mutable_transposed_convolution();
  parameters->set_y_out_dim(out_y);
  parameters->set_x_out_dim(out_x);
  parameters->set_z_out_dim(8);
  parameters->mutable_window()->set_padding(type);
  parameters->mutable_flexible_activation_function()->mutable_none();
  return proto;
}

struct AxisPadding {
  int pad_before, pad_after, kernel_before, kernel_after;
};

void ExpectBothAxes(const model::WindowPadding& p, const AxisPadding& e) {
  EXPECT_EQ(p.pad_before_y, e.pad_before);
  EXPECT_EQ(p.pad_after_y, e.pad_after);
  EXPECT_EQ(p.kernel_before_y, e.kernel_before);
  EXPECT_EQ(p.kernel_after_y, e.kernel_after);
  EXPECT_EQ(p.pad_before_x, e.pad_before);
  EXPECT_EQ(p.pad_after_x, e.pad_after);
  EXPECT_EQ(p.kernel_before_x, e.kernel_before);
  EXPECT_EQ(p.kernel_after_x, e.kernel_after);
  EXPECT_EQ(p.pad_before_depth, 0);
  EXPECT_EQ(p.kernel_after_depth, 0);
}

TEST(TransposedConvolutionPaddingTest, EquivalentForwardConvolution) {
  // SAME, 3 x 3, stride 2, 4 -> 8: the forward pad is 0 before, 1 after.
  ExpectBothAxes(
      TransposedConvolutionPadding(
          TransposedConvolution(model::SAME, 3, 2, 8, 8), 4, 4, 8, 8),
      {2, 1, 2, 0});
  // VALID pads nothing forward, so the transposed window reaches fully.
  ExpectBothAxes(
      TransposedConvolutionPadding(
          TransposedConvolution(model::VALID, 3, 2, 7, 7), 3, 3, 7, 7),
      {2, 2, 2, 0});
  // SAME, stride 1: the forward pad of 2 splits 1 / 1.
  ExpectBothAxes(
      TransposedConvolutionPadding(
          TransposedConvolution(model::SAME, 3, 1, 5, 5), 5, 5, 5, 5),
      {1, 1, 1, 1});
}

TEST(TransposedConvolutionPaddingTest, UnequalAxesKeepTheirWindows) {
  // SAME, 3 x 1, strides 2 and 1, 4 x 4 -> 8 x 4: along y the forward pad
  // is 0 before and 1 after; along x there is none.
  model::LayerProto layer = TransposedConvolution(model::SAME, 3, 2, 8, 4);
  layer.set_kernel_x_dim(1);
  layer.set_x_stride(1);
  const model::WindowPadding p =
      TransposedConvolutionPadding(layer, 4, 4, 8, 4);
  EXPECT_EQ(p.pad_before_y, 2);
  EXPECT_EQ(p.pad_after_y, 1);
  EXPECT_EQ(p.kernel_before_y, 2);
  EXPECT_EQ(p.kernel_after_y, 0);
  EXPECT_EQ(p.pad_before_x, 0);
  EXPECT_EQ(p.pad_after_x, 0);
  EXPECT_EQ(p.kernel_before_x, 0);
  EXPECT_EQ(p.kernel_after_x, 0);
  // VALID, 3 x 1 over 3 x 4 -> 7 x 4: each axis runs back with its own
  // kernel.
  layer.mutable_transposed_convolution()->mutable_window()->set_padding(
      model::VALID);
  const model::WindowPadding valid =
      TransposedConvolutionPadding(layer, 3, 4, 7, 4);
  EXPECT_EQ(valid.pad_before_y, 2);
  EXPECT_EQ(valid.pad_before_x, 0);
}

TEST(TransposedConvolutionPaddingTest, ForwardWindowMustLeadBackToTheInput) {
  // VALID, kernel 3, stride 2 over an input of 3: outputs 7 and 8 both run
  // back to 3 (ceil(5 / 2) = ceil(6 / 2) = 3); 9 runs back to 4.
  for (int out : {7, 8}) {
    TransposedConvolutionPadding(
        TransposedConvolution(model::VALID, 3, 2, out, 3), 3, 1, out, 3);
  }
  EXPECT_EXIT(TransposedConvolutionPadding(
                  TransposedConvolution(model::VALID, 3, 2, 9, 3), 3, 1, 9, 3),
              ExitedWithCode(1), "");
  // An output too short for the forward VALID window.
  EXPECT_EXIT(TransposedConvolutionPadding(
                  TransposedConvolution(model::VALID, 3, 1, 1, 1), 1, 1, 1, 1),
              ExitedWithCode(1), "");
  // Explicit padding has no equivalent here.
  EXPECT_EXIT(TransposedConvolutionPadding(
                  TransposedConvolution(model::CUSTOM, 3, 2, 8, 8), 4, 4, 8, 8),
              ExitedWithCode(1), "");
}

// A layer of any kind whose output region the test sets.
class SourceLayer : public Layer {
 public:
  using Layer::Layer;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ""; }
};

TEST(TransposedConvolutionLayerTest, ShapeUpdateSetsPaddingAndText) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto input_proto;
  input_proto.set_name("in");
  input_proto.mutable_reshape();
  SourceLayer input(input_proto, store);
  input.set_output_region(model::DenseRegion(1, 8, 8, 16));

  // SAME with stride 1 keeps 8 x 8; the forward pad of 2 splits 1 / 1.
  TransposedConvolutionLayer layer(
      TransposedConvolution(model::SAME, 3, 1, 8, 8), store);
  layer.AddInput(&input);
  const std::string before = layer.ParametersToString();
  EXPECT_NE(before.find(", padding: 2, Padding: Y(0, 0), X(0, 0), "
                        "Kernel: Y(0, 0), X(0, 0), "
                        "flexible_activation_function: None"),
            std::string::npos)
      << before;

  layer.UpdateOutputShape();
  EXPECT_EQ(model::RangeSize(layer.output_region().y), 8);
  EXPECT_EQ(layer.mac_count(), 0);
  EXPECT_EQ(layer.ParametersToString(),
            layer.ShapesToString() +
                ", kernel_y_dim: 3, kernel_x_dim: 3, y_stride: 1, "
                "x_stride: 1, padding: 2, Padding: Y(1, 1), X(1, 1), "
                "Kernel: Y(1, 1), X(1, 1), flexible_activation_function: "
                "None");
}

TEST(TransposedConvolutionLayerTest, KindAndInputCountAreChecked) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto two_inputs = TransposedConvolution(model::SAME, 3, 2, 8, 8);
  two_inputs.add_input_layers("bias");
  EXPECT_EXIT(TransposedConvolutionLayer(two_inputs, store), ExitedWithCode(1),
              "");
  model::LayerProto other;
  other.add_input_layers("in");
  other.mutable_reshape();
  EXPECT_EXIT(TransposedConvolutionLayer(other, store), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
