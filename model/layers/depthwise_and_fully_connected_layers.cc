/*
 * Implements the depthwise convolution and fully connected layers: their multiply counts,
 * parameter text and, for depthwise, the choice of variant. The counts combine the output region
 * with the channels of input 0, so that input must be linked and both shapes settled before
 * OnOutputShapeUpdated runs. The variant depends only on the depth multiplier and the chip
 * configuration. WindowSpan is plain arithmetic that uses no layer state.
 */
#include "model/layers/depthwise_and_fully_connected_layers.h"

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_predicates.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {

DepthwiseConvolutionLayer::DepthwiseConvolutionLayer(
    const model::LayerProto& layer, std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)),
      depth_multiplier_(layer.depthwise_convolution().depth_multiplier()) {
  // The multiplier has been read by now; for a message of another kind protobuf supplied a
  // default, and this check then refuses the message.
  CheckKindAndInputCount(*this, layer_kind::kDepthwiseConvolution, 1);
}

void DepthwiseConvolutionLayer::UpdateOutputShape() {
  // Strides, dilations and padding type affect the output size and the padding alike, so both are
  // settled in one step.
  UpdateOutputShapeAndPadding();
}

void DepthwiseConvolutionLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  // Counts input channels, not output ones: out.z already includes the multiplier, which would
  // then count twice. A 4 x 5 x 3 input with multiplier 2 and a 3 x 3 kernel at stride 1 with SAME
  // padding gives 5 * 4 * 1 * 2 * 3 * 3 * 3 = 1080.
  set_mac_count(RangeSize(out.x) * RangeSize(out.y) * RangeSize(out.batch) *
                int64_t{depth_multiplier_} * layer_proto().kernel_y_dim() *
                RangeSize(InputShape(0).z) * layer_proto().kernel_x_dim());
}

std::string DepthwiseConvolutionLayer::ParametersToString() const {
  const model::DepthwiseConvolutionLayerParameters& p =
      layer_proto().depthwise_convolution();
  // Kernel sizes and strides come from the layer message itself, dilations and padding from the
  // window of the depthwise sub-message.
  return absl::StrFormat(
      "parameter_type: %s, depth_multiplier: %d, %s, kernel_y_dim: %d, "
      "kernel_x_dim: %d, y_stride: %d, x_stride: %d, y_dilation: %d, "
      "x_dilation: %d, padding: %s, flexible_activation_function: %s",
      model::EnumName(layer_proto().parameter_type().data_type(),
                      model::DataType_IsValid),
      depth_multiplier_, ShapesToString(), layer_proto().kernel_y_dim(),
      layer_proto().kernel_x_dim(), layer_proto().y_stride(),
      layer_proto().x_stride(), p.window().y_dilation_rate(),
      p.window().x_dilation_rate(),
      model::EnumName(p.window().padding(), model::PaddingType_IsValid),
      FlexibleActivationToString(p.flexible_activation_function()));
}

FullyConnectedLayer::FullyConnectedLayer(const model::LayerProto& layer,
                                         std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer.fully_connected()) {
  CheckKindAndInputCount(*this, layer_kind::kFullyConnected, 1);
}

void FullyConnectedLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  // Each output value takes one multiply per input channel: 16 outputs from 64 channels at a
  // single position give 1024.
  set_mac_count(RangeSize(out.z) * RangeSize(out.x) * RangeSize(out.y) *
                RangeSize(out.batch) * RangeSize(InputShape(0).z));
}

std::string FullyConnectedLayer::ParametersToString() const {
  std::string text = absl::StrFormat(
      "output_type: %s, parameter_type: %s, %s",
      model::EnumName(layer_proto().output_type().data_type(),
                      model::DataType_IsValid),
      model::EnumName(layer_proto().parameter_type().data_type(),
                      model::DataType_IsValid),
      ShapesToString());
  // Each segment prints as kind[offset:size]. The second number is a length and not an end, so
  // channels 8 to 15 print as [8:8].
  for (const model::FullyConnectedSubParameters& sub :
       parameters_.sub_parameters()) {
    absl::StrAppendFormat(
        &text, ", %s[%d:%d]",
        model::EnumName(sub.kind(), model::FullyConnectedKind_IsValid),
        sub.z_out_offset(), sub.z_out_size());
  }
  return text;
}

bool DepthwiseConvolutionLayer::UsesHighBandwidth(
    const ChipConfig& config) const {
  // Both conditions are needed: multiplier 2 gives false even with the chip option on.
  return depth_multiplier_ == 1 && config.tile_config().tensor_op_option_112();
}

DepthwiseConvolutionLayer::Unroll DepthwiseConvolutionLayer::UnrollFactors(
    const ChipConfig& config) const {
  Unroll unroll;
  unroll.high_bandwidth = UsesHighBandwidth(config);
  return unroll;
}

int32_t WindowSpan(int32_t kernel_y, int32_t stride_y, int32_t unroll_y,
                   int32_t kernel_x, int32_t stride_x, int32_t unroll_x) {
  // Each further output along an axis widens the window by one stride. Kernel 3, stride 2 and
  // unroll 4 span 3 + 2 * 3 = 9; times 3 for the other axis at unroll 1, that is 27. The
  // arithmetic is 32-bit, so the product must fit.
  return (kernel_y + stride_y * (unroll_y - 1)) *
         (kernel_x + stride_x * (unroll_x - 1));
}

}  // namespace korvex
