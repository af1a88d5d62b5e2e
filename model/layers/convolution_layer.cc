/*
 * Implements the 2-D and 3-D convolution layers: their output depth, their multiply-accumulate
 * counts and their text form. The constructors put the depth from the layer parameters into the
 * output region, the shape update works out the rest together with the padding, and the counts are
 * then taken from the finished region. For the 2-D layer, MakeEvaluator collects scales, records
 * and readers from the layer and leaves the arithmetic to MakeConvolutionOutputStage.
 */
#include "model/layers/convolution_layer.h"

#include "absl/strings/str_format.h"
#include "model/layers/convolution_output_stage.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_predicates.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

// The output region with its z range set to `depth` valid elements.
model::Region WithDepth(model::Region region, int32_t depth) {
  // The old range is cleared first, because RangeAppend adds to what is there. The region is a
  // copy, so x, y and batch carry over and the caller's region stays as it is.
  region.z = model::IndexRange();
  model::RangeAppend(&region.z, false, depth);
  return region;
}

}  // namespace

ConvolutionLayer::ConvolutionLayer(const model::LayerProto& layer,
                                   std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  // The kind is checked before convolution() is read: for a layer of another kind protobuf would
  // hand back a default message with a depth of 0.
  CheckKindAndInputCount(*this, layer_kind::kConvolution, 1);
  set_output_region(
      WithDepth(output_region(), layer_proto().convolution().z_out_dim()));
}

void ConvolutionLayer::UpdateOutputShape() { UpdateOutputShapeAndPadding(); }

// Each output element costs one multiplication per kernel position and input channel. A 3 x 3 x 1
// x 2 output over 2 input channels with a 1 x 1 kernel gives 18 * 2 * 1 = 36. Both the output
// region and the input shape must be up to date when this runs.
void ConvolutionLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  set_mac_count(RangeSize(out.x) * RangeSize(out.y) * RangeSize(out.batch) *
                RangeSize(out.z) * RangeSize(InputShape(0).z) *
                layer_proto().kernel_y_dim() * layer_proto().kernel_x_dim());
}

std::string ConvolutionLayer::ParametersToString() const {
  const model::WindowProto& window = model::WindowOf(layer_proto());
  return absl::StrFormat(
      "parameter_type: %s, %s, kernel_y_dim: %d, kernel_x_dim: %d, "
      "y_stride: %d, x_stride: %d, y_dilation_rate: %d, x_dilation_rate: %d, "
      "padding: %s, %s, flexible_activation_function: %s",
      model::EnumName(layer_proto().parameter_type().data_type(),
                      model::DataType_IsValid),
      ShapesToString(), layer_proto().kernel_y_dim(),
      layer_proto().kernel_x_dim(), layer_proto().y_stride(),
      layer_proto().x_stride(), window.y_dilation_rate(),
      window.x_dilation_rate(),
      model::EnumName(window.padding(), model::PaddingType_IsValid),
      model::PaddingToString(padding()),
      FlexibleActivationToString(
          layer_proto().convolution().flexible_activation_function()));
}

LayerEvaluator ConvolutionLayer::MakeEvaluator() const {
  const model::FlexibleActivationFunctionProto& activation =
      layer_proto().convolution().flexible_activation_function();
  ConvolutionOutputStageInputs in;
  in.float_source = SourceTypeIn3To5(*this);
  in.output_data_type = OutputDataType(*this);
  in.activation_function = FunctionCaseNeedsPolynomial(activation);
  // Stays 0 for activations that are not computed by a polynomial.
  if (in.activation_function) in.function_mode = FunctionCaseMode(activation);
  // One scale per parameter record, kept in record order, since the stage treats them as
  // per-channel scales. Zero points are not passed on.
  for (const QuantizationParams& record : parameter_quantization()) {
    in.parameter_scales.push_back(record.scale);
  }
  in.input_records = StageRecords(input_quantization());
  in.output_record = StageRecord(output_quantization());
  in.bias = LayerValueListReader(*this);
  in.combine_scales = ScaleCombinerFor(activation);
  // Captures this layer by pointer, so the reader must not outlive it. The stage calls it only on
  // the path without an activation function, and the spline reader only on the path with one.
  in.output_range = [this] { return OutputRange(); };
  in.spline = ActivationCaseSplineReader(activation);
  return MakeConvolutionOutputStage(in);
}

Convolution3dLayer::Convolution3dLayer(const model::LayerProto& layer,
                                       std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)) {
  CheckKindAndInputCount(*this, layer_kind::kConvolution3d, 1);
  set_output_region(
      WithDepth(output_region(), layer_proto().convolution_3d().z_out_dim()));
}

void Convolution3dLayer::UpdateOutputShape() { UpdateOutputShapeAndPadding(); }

void Convolution3dLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  // Same product as in 2-D with the kernel depth as a further factor: 3 x 4 x 1 x 2 outputs, 3
  // input channels and a 2 x 1 x 1 kernel give 24 * 3 * 2 = 144.
  set_mac_count(RangeSize(out.x) * RangeSize(out.y) * RangeSize(out.batch) *
                RangeSize(out.z) * RangeSize(InputShape(0).z) *
                layer_proto().kernel_w_dim() * layer_proto().kernel_y_dim() *
                layer_proto().kernel_x_dim());
}

std::string Convolution3dLayer::ParametersToString() const {
  // Unlike the 2-D text, this one starts with the output type and has no activation at its end.
  const model::Window3dProto& window = model::Window3dOf(layer_proto());
  return absl::StrFormat(
      "output_type: %s, parameter_type: %s, %s, kernel_w_dim: %d, "
      "kernel_y_dim: %d, kernel_x_dim: %d, w_stride: %d, y_stride: %d, "
      "x_stride: %d, w_dilation_rate: %d, y_dilation_rate: %d, "
      "x_dilation_rate: %d, padding: %s, %s",
      model::EnumName(layer_proto().output_type().data_type(),
                      model::DataType_IsValid),
      model::EnumName(layer_proto().parameter_type().data_type(),
                      model::DataType_IsValid),
      ShapesToString(), layer_proto().kernel_w_dim(),
      layer_proto().kernel_y_dim(), layer_proto().kernel_x_dim(),
      layer_proto().w_stride(), layer_proto().y_stride(),
      layer_proto().x_stride(), window.w_dilation_rate(),
      window.y_dilation_rate(), window.x_dilation_rate(),
      model::EnumName(window.padding(), model::PaddingType_IsValid),
      model::PaddingToString(padding()));
}

}  // namespace korvex
