// Convolutions, pooling, fully-connected layers and normalisations.

#include "absl/strings/str_cat.h"
#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "frontend/translate/node_translators.h"
#include "frontend/translate/tensor_types.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "support/check.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

namespace schema = tflite::schema;
using Op = schema::BuiltinOperator;

// Ends the translation unless a support check accepts the node. The fully-connected and pooling
// translators repeat their check through this, so a node must already satisfy it when it reaches
// them.
void CheckSupported(int32_t code) {
  KORVEX_CHECK(code == support_code::kSupported);
}

// The constant filter (input 1) of a convolution whose optional bias
// (input 2) is constant too.
const tflite::Tensor& CheckedFilter(PartitionTranslator& t,
                                    const tflite::Node& node, int version) {
  // The two translators that call this have no version check of their own and rely on this one.
  KORVEX_CHECK(version <= 3);
  const tflite::Tensor& filter = t.Input(node, 1);
  // The rank is established before the callers index dims: dims[1] and dims[2] for the kernel and,
  // in TranslateConv2d, dims[0] for the channel count.
  KORVEX_CHECK(filter.is_constant() && filter.rank() == 4);
  const tflite::Tensor* bias = t.state().input(node, 2);
  if (bias != nullptr) KORVEX_CHECK(bias->is_constant());
  return filter;
}

// The bias constant of a node whose last input, `index`, is its bias;
// nothing when the node has no such input.
void AddBiasOfInput(PartitionTranslator& t, const tflite::Node& node, int index,
                    model::LayerProto& layer) {
  const tflite::Tensor* bias = t.state().input(node, index);
  // The exact count matters: index 2 is taken as a bias only in a node of three inputs, and index
  // 3 only in a node of four. An optional input that was left out is null and adds nothing.
  if (static_cast<int>(node.inputs.size()) == index + 1 && bias != nullptr) {
    t.AddBiasConstant(*bias, /*gate=*/false, layer);
  }
}

}  // namespace

// Works in two stages: the builder gets the types, the window and the name of the data layer, then
// the filter and bias constants go into the local layer. AddLayer comes last so that it receives
// the completed layer. The filter is laid out as output channels, height, width, input channels,
// so {8, 3, 3, 16} gives 8 output channels and a 3 by 3 kernel.
void TranslateConv2d(PartitionTranslator& t, const tflite::Node& node,
                     int version, int32_t /*builtin_code*/) {
  const tflite::Tensor& filter = CheckedFilter(t, node, version);
  const std::string data = t.AddConstantInputLayer(node, 0);
  const auto& o = node.BuiltinOptionsOrDefault<schema::Conv2DOptions>();
  model::LayerProto layer = model::MakeConvolutionLayerExplicitDefault(
      t.Output(node, 0).name, MakeTensorTypeFromTfLiteTensor(filter),
      MakeTensorTypeFromTfLiteTensor(t.Output(node, 0)),
      LayerActivationFromFused(static_cast<int>(o.fused_activation_function())),
      LayerPaddingFromTfLite(o.padding()), filter.dims[0],
      model::KernelAndStrides{filter.dims[1], filter.dims[2], o.stride_h(),
                              o.stride_w()},
      model::Dilations{o.dilation_h_factor(), o.dilation_w_factor()}, data);
  t.SetFilterConstant(filter, layer);
  AddBiasOfInput(t, node, 2, layer);
  t.AddLayer(layer);
}

// Follows the steps of TranslateConv2d, but passes the depth multiplier instead of a channel count
// from dims[0], since a depthwise filter keeps its output channels in the last dimension. Height
// and width are still dims[1] and dims[2].
void TranslateDepthwiseConv2d(PartitionTranslator& t, const tflite::Node& node,
                              int version, int32_t /*builtin_code*/) {
  const tflite::Tensor& filter = CheckedFilter(t, node, version);
  const std::string data = t.AddConstantInputLayer(node, 0);
  const auto& o =
      node.BuiltinOptionsOrDefault<schema::DepthwiseConv2DOptions>();
  model::LayerProto layer = model::MakeDepthwiseConvolutionLayer(
      t.Output(node, 0).name, MakeTensorTypeFromTfLiteTensor(filter),
      MakeTensorTypeFromTfLiteTensor(t.Output(node, 0)), model::MAC,
      LayerActivationFromFused(static_cast<int>(o.fused_activation_function())),
      LayerPaddingFromTfLite(o.padding()),
      model::KernelAndStrides{filter.dims[1], filter.dims[2], o.stride_h(),
                              o.stride_w()},
      model::Dilations{o.dilation_h_factor(), o.dilation_w_factor()},
      o.depth_multiplier(), data);
  t.SetDepthwiseFilterConstant(filter, layer);
  AddBiasOfInput(t, node, 2, layer);
  t.AddLayer(layer);
}

// Input 0 of this operator is the output shape, so the data is input 2 and the bias input 3.
// CheckedFilter does not fit here, because it takes input 2 for the bias.
void TranslateTransposeConv(PartitionTranslator& t, const tflite::Node& node,
                            int version, int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 3);
  const tflite::Tensor& filter = t.Input(node, 1);
  KORVEX_CHECK(filter.is_constant() && filter.rank() == 4);
  const std::string data = t.AddConstantInputLayer(node, 2);
  const auto& o = node.BuiltinOptionsOrDefault<schema::TransposeConvOptions>();
  const tflite::Tensor& output = t.Output(node, 0);
  // Height, width and channels of the result are taken from the output tensor's own dims and not
  // from the shape input, so all four extents must be there.
  KORVEX_CHECK(output.rank() == 4);
  model::LayerProto layer = model::MakeTransposedConvolutionLayerDefault(
      output.name, MakeTensorTypeFromTfLiteTensor(filter),
      MakeTensorTypeFromTfLiteTensor(output), model::NONE,
      LayerPaddingFromTfLite(o.padding()), output.dims[1], output.dims[2],
      output.dims[3],
      model::KernelAndStrides{filter.dims[1], filter.dims[2], o.stride_h(),
                              o.stride_w()},
      data);
  t.SetFilterConstant(filter, layer);
  AddBiasOfInput(t, node, 3, layer);
  t.AddLayer(layer);
}

void TranslateFullyConnected(PartitionTranslator& t, const tflite::Node& node,
                             int version, int32_t /*builtin_code*/) {
  CheckSupported(CheckFullyConnectedSupport(t.state(), node, version));
  const tflite::Tensor& output = t.Output(node, 0);
  // The last output extent is the number of units, and also sizes the zero bias below.
  const int32_t units = output.dims.back();
  const auto& o = node.BuiltinOptionsOrDefault<schema::FullyConnectedOptions>();
  const model::LayerActivationFunction activation =
      LayerActivationFromFused(static_cast<int>(o.fused_activation_function()));
  // Not const, because the reshape below may replace it with the name of its own layer.
  std::string input = t.AddConstantInputLayer(node, 0);
  const tflite::Tensor& data = t.Input(node, 0);
  // Only the extents before the last one count: {1, 1, 1, 64} is flat, while {1, 7, 7, 64} is not
  // and is reshaped to 3136 channels. A tensor of rank 0 or 1 skips the loop and stays flat.
  bool flat = true;
  for (int i = 0; i + 1 < data.rank(); ++i) {
    if (data.dims[i] != 1) flat = false;
  }
  if (!flat) {
    // Everything the layer reads becomes one vector of channels.
    input = t.AddLayer(model::MakeReshapeLayer(
        absl::StrCat(output.name, "/reshape"), 1, 1, 1, -1, input));
  }
  const tflite::Tensor& weights = t.Input(node, 1);
  model::LayerProto layer = model::MakeFullyConnectedLayerDefault(
      output.name, MakeTensorTypeFromTfLiteTensor(weights),
      MakeTensorTypeFromTfLiteTensor(output), activation, units, input);
  t.SetFullyConnectedWeights(weights, /*gate=*/false, layer);
  // The layer gets a bias constant on either branch; a bias that is absent or left out is replaced
  // by zeros.
  if (node.inputs.size() == 3 && t.state().input(node, 2) != nullptr) {
    AddBiasOfInput(t, node, 2, layer);
  } else {
    // This block owns the zero tensor and releases it at its end, before AddLayer runs, so the
    // layer must not be made to refer to its memory.
    const std::unique_ptr<OwnedTensor> zeros =
        MakeZeroBiasTensor(absl::StrCat(output.name, "_zero_bias"), units);
    t.AddBiasConstant(zeros->tensor, /*gate=*/false, layer);
  }
  t.AddLayer(layer);
}

void TranslatePooling(PartitionTranslator& t, const tflite::Node& node,
                      int version, int32_t builtin_code) {
  // Any code other than AVERAGE_POOL_2D is translated as max pooling, so this function must be
  // called for the two pooling operators only. The same flag selects the support check and the
  // layer's mode.
  const bool averaging = static_cast<Op>(builtin_code) == Op::AVERAGE_POOL_2D;
  CheckSupported(CheckPoolingSupport(t.state(), node, version, averaging));
  const std::string data = t.AddConstantInputLayer(node, 0);
  const auto& o = node.BuiltinOptionsOrDefault<schema::Pool2DOptions>();
  // Pooling has no filter tensor, so the kernel comes from the options along with the strides.
  t.AddLayer(model::MakePoolingLayerForMode(
      t.Output(node, 0).name, MakeTensorTypeFromTfLiteTensor(t.Output(node, 0)),
      averaging ? model::PoolingLayerParameters::AVERAGE
                : model::PoolingLayerParameters::MAX,
      LayerPaddingFromTfLite(o.padding()),
      model::KernelAndStrides{o.filter_height(), o.filter_width(), o.stride_h(),
                              o.stride_w()},
      data));
}

void TranslateL2Normalization(PartitionTranslator& t, const tflite::Node& node,
                              int version, int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 2);
  // The layer builder below takes no activation, so a fused one would be dropped silently if it
  // were let through.
  KORVEX_CHECK(node.BuiltinOptionsOrDefault<schema::L2NormOptions>()
                   .fused_activation_function() ==
               schema::ActivationFunctionType::NONE);
  const std::string data = t.AddConstantInputLayer(node, 0);
  t.AddLayer(model::MakeL2NormalizationLayer(
      t.Output(node, 0).name, MakeTensorTypeFromTfLiteTensor(t.Output(node, 0)),
      data));
}

void TranslateSoftmax(PartitionTranslator& t, const tflite::Node& node,
                      int version, int32_t /*builtin_code*/) {
  KORVEX_CHECK(version <= 2);
  const tflite::Tensor& output = t.Output(node, 0);
  const ModelCompileSpec& model_spec = t.state().model_spec();
  // The size limit is lifted only when both conditions hold: with the direct converter, profile 3
  // is still held to 16000 bytes. An output of exactly 16000 bytes passes.
  const bool unlimited =
      !model_spec.use_direct_converter() && model_spec.support_profile() == 3;
  KORVEX_CHECK(unlimited || output.bytes <= 16000);
  const std::string data = t.AddConstantInputLayer(node, 0);
  t.AddLayer(model::MakeClassifierLayer(
      output.name, MakeTensorTypeFromTfLiteTensor(output), model::SOFTMAX, data,
      node.BuiltinOptionsOrDefault<schema::SoftmaxOptions>().beta()));
}

}  // namespace korvex::frontend
