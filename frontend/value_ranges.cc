/*
 * Decides whether the numbers in a node (window sizes, tensor extents, quantization and activation
 * ranges) are ones the layer model can hold. Each of the three public checks returns the support
 * code of the first rule that fails, or kSupported, so the order of the tests decides which code
 * is reported. Beside each check stands a function that lists its conditions as text with the code
 * for breaking them; a change to a rule has to be made in both. Nothing is stored between calls:
 * the checks only read the converter state and the node.
 */
#include "frontend/value_ranges.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "frontend/support_rules.h"
#include "frontend/window_fields.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
namespace schema = tflite::schema;
using Op = schema::BuiltinOperator;
using tflite::Node;
using tflite::Tensor;

// kMalformed below 1, kTooLarge above kMaxWindow.
int32_t CheckWindowExtents(std::initializer_list<int64_t> values) {
  // Two passes let kMalformed win wherever the bad value stands: a list with a value above
  // kMaxWindow followed by a 0 is malformed, not too large.
  for (int64_t v : values) {
    if (v < 1) return code::kMalformed;
  }
  for (int64_t v : values) {
    if (v > kMaxWindow) return code::kTooLarge;
  }
  return code::kSupported;
}

// SAME padding of a window over the height and width of the 4-D input of
// `node`: kTooLarge when it pads a side by more than both the input's
// extent and kMaxSamePaddingOnSmallInputs. Windows at least 1 and at most
// kMaxWindow.
int32_t CheckSamePadding(const ConverterState& state, const Node& node,
                         schema::Padding padding, int64_t filter_h,
                         int64_t filter_w, int64_t stride_h, int64_t stride_w,
                         int64_t dilation_h, int64_t dilation_w) {
  // Callers run CheckWindowExtents first, which keeps the stride from being 0 in the division
  // below and the products small enough for int64.
  const Tensor* input = state.input(node, 0);
  if (padding != schema::Padding::SAME || input == nullptr ||
      input->rank() != 4) {
    return code::kSupported;
  }
  auto overreaches = [](int64_t in, int64_t filter, int64_t stride,
                        int64_t dilation) {
    // Dilation spreads the filter's taps apart: a filter of 3 at dilation 2 covers 5 positions.
    const int64_t effective = (filter - 1) * dilation + 1;
    // SAME padding gives the input extent divided by the stride, rounded up. For extent 224,
    // stride 2 and filter 3 that is 112, and the total padding is 111 * 2 + 3 - 224 = 1.
    const int64_t out = (in + stride - 1) / stride;
    const int64_t total =
        std::max<int64_t>(0, (out - 1) * stride + effective - in);
    // This is the larger half of the padding, since an odd total puts the extra element on one
    // side: a total of 5 splits into 2 and 3, and 3 is compared.
    return total - total / 2 > std::max(in, kMaxSamePaddingOnSmallInputs);
  };
  return overreaches(input->dims[1], filter_h, stride_h, dilation_h) ||
                 overreaches(input->dims[2], filter_w, stride_w, dilation_w)
             ? code::kTooLarge
             : code::kSupported;
}

// Used in two opposite ways: HasStorableQuantization lets types outside this set pass unexamined,
// while CheckTensorValues refuses constants outside it when they are read as data.
bool IsEightOrSixteenBit(schema::TensorType type) {
  return type == schema::TensorType::UINT8 ||
         type == schema::TensorType::INT8 || type == schema::TensorType::INT16;
}

// Quantization the layer model can hold: affine, every scale finite and in
// [kMinScale, kMaxScale], zero points within the type (0 for int16).
bool HasStorableQuantization(const Tensor& tensor) {
  if (!IsEightOrSixteenBit(tensor.type)) return true;
  if (tensor.quantization_type != tflite::QuantizationType::kAffine) {
    return false;
  }
  for (float scale : tensor.quantization.scale) {
    if (!std::isfinite(scale) || !(scale >= kMinScale) ||
        !(scale <= kMaxScale)) {
      return false;
    }
  }
  // For int16 the switch leaves both bounds at 0, so 0 is the only zero point that passes.
  int64_t low = 0, high = 0;
  switch (tensor.type) {
    case schema::TensorType::UINT8:
      high = 255;
      break;
    case schema::TensorType::INT8:
      low = -128;
      high = 127;
      break;
    default:
      break;
  }
  for (int64_t zero_point : tensor.quantization.zero_point) {
    if (zero_point < low || zero_point > high) return false;
  }
  return true;
}

// Where a node keeps its per-channel parameters: the input and the axis of
// its output channels.
struct ParameterAxis {
  // The default matches no input position, so operators without per-channel parameters have all
  // their tensors treated as data.
  int input = -1;
  int axis = 0;
};

ParameterAxis ParameterAxisOf(int32_t builtin_code) {
  switch (static_cast<Op>(builtin_code)) {
    case Op::CONV_2D:
    case Op::FULLY_CONNECTED:
    case Op::TRANSPOSE_CONV:
      return {1, 0};
    case Op::DEPTHWISE_CONV_2D:
      // A depthwise filter keeps its output channels last, while the other filters and weights
      // have them first.
      return {1, 3};
    default:
      return {};
  }
}

// The inputs whose values become layer data; the others are sizes, axes,
// bounds and biases, which their operators' rules check.
std::vector<int> DataInputs(const Node& node, int32_t builtin_code) {
  // The result feeds the test that constants have 8 or 16 bits. A 32-bit bias would fail it, which
  // is why input 2 of a convolution is not listed.
  switch (static_cast<Op>(builtin_code)) {
    case Op::CONV_2D:
    case Op::DEPTHWISE_CONV_2D:
    case Op::FULLY_CONNECTED:
    case Op::ADD:
    case Op::SUB:
    case Op::MUL:
    case Op::MAXIMUM:
    case Op::MINIMUM:
    case Op::PRELU:
      return {0, 1};
    case Op::TRANSPOSE_CONV:
      // Input 0 is the output shape here; for SPLIT below, input 0 is the axis.
      return {1, 2};
    case Op::SPLIT:
      return {1};
    case Op::CONCATENATION:
    case Op::PACK: {
      std::vector<int> all;
      for (size_t i = 0; i < node.inputs.size(); ++i) {
        all.push_back(static_cast<int>(i));
      }
      return all;
    }
    case Op::LSTM:
      return {};  // its own checks know its many inputs
    default:
      return {0};
  }
}

int32_t CheckSize(const Tensor& tensor) {
  int64_t elements = 1;
  for (int32_t d : tensor.dims) {
    // Testing the extent before the multiplication and the product after it keeps the running
    // product from growing past one step beyond kMaxTensorElements, whatever the rank.
    if (d > kMaxExtent) return code::kTooLarge;
    elements *= d;
    if (elements > kMaxTensorElements) return code::kTooLarge;
  }
  // An extent of 0 makes the product 0. That is accepted for a constant but not for run-time data.
  // A rank 0 tensor counts as one element.
  if (elements == 0 && !tensor.is_constant()) return code::kUnsupportedShape;
  return code::kSupported;
}

int32_t CheckQuantization(const Tensor& tensor, bool is_parameter,
                          int parameter_axis) {
  // This comes before the count of scales, so a bad scale or zero point is malformed for data and
  // parameters alike.
  if (!HasStorableQuantization(tensor)) return code::kMalformed;
  const size_t scales = tensor.quantization.scale.size();
  if (scales <= 1) return code::kSupported;
  if (!is_parameter) {
    // Data carries one scale; only parameters are quantized per channel.
    return tensor.is_constant() ? code::kSupported : code::kUnsupportedDataType;
  }
  // A convolution filter of {8, 3, 3, 16} needs quantized dimension 0 and 8 scales; a depthwise
  // filter of {1, 3, 3, 16} needs dimension 3 and 16 scales. The rank is compared before dims is
  // indexed.
  const bool along_channels =
      tensor.quantization.quantized_dimension == parameter_axis &&
      parameter_axis < tensor.rank() &&
      static_cast<size_t>(tensor.dims[parameter_axis]) == scales;
  return along_channels ? code::kSupported : code::kMalformed;
}

int32_t CheckWindowExtentsAndPadding(const ConverterState& state,
                                     const Node& node, int32_t builtin_code) {
  const Tensor* filter = state.input(node, 1);
  // Without a 4-D filter, both extents stay 1 and pass the window rules, so only the values in the
  // options are judged.
  const bool has_filter = filter != nullptr && filter->rank() == 4;
  const int64_t filter_h = has_filter ? filter->dims[1] : 1;
  const int64_t filter_w = has_filter ? filter->dims[2] : 1;
  switch (static_cast<Op>(builtin_code)) {
    case Op::CONV_2D: {
      const auto& o = node.BuiltinOptionsOrDefault<schema::Conv2DOptions>();
      const int32_t extents =
          CheckWindowExtents({o.stride_w(), o.stride_h(), o.dilation_w_factor(),
                              o.dilation_h_factor(), filter_h, filter_w});
      // The early return is needed: CheckSamePadding divides by the stride and expects values
      // already in range.
      if (extents != code::kSupported) return extents;
      return CheckSamePadding(state, node, o.padding(), filter_h, filter_w,
                              o.stride_h(), o.stride_w(), o.dilation_h_factor(),
                              o.dilation_w_factor());
    }
    case Op::DEPTHWISE_CONV_2D: {
      const auto& o =
          node.BuiltinOptionsOrDefault<schema::DepthwiseConv2DOptions>();
      // The layer model dilates a depthwise window only at stride 1.
      if ((o.stride_h() > 1 && o.dilation_h_factor() > 1) ||
          (o.stride_w() > 1 && o.dilation_w_factor() > 1)) {
        return code::kMalformed;
      }
      const int32_t extents = CheckWindowExtents(
          {o.stride_w(), o.stride_h(), o.dilation_w_factor(),
           o.dilation_h_factor(), o.depth_multiplier(), filter_h, filter_w});
      if (extents != code::kSupported) return extents;
      return CheckSamePadding(state, node, o.padding(), filter_h, filter_w,
                              o.stride_h(), o.stride_w(), o.dilation_h_factor(),
                              o.dilation_w_factor());
    }
    case Op::TRANSPOSE_CONV: {
      const auto& o =
          node.BuiltinOptionsOrDefault<schema::TransposeConvOptions>();
      // Transposed convolutions have no dilation in their options, and their padding is not
      // measured here.
      return CheckWindowExtents(
          {o.stride_w(), o.stride_h(), filter_h, filter_w});
    }
    case Op::AVERAGE_POOL_2D:
    case Op::MAX_POOL_2D: {
      const auto& o = node.BuiltinOptionsOrDefault<schema::Pool2DOptions>();
      const int32_t extents = CheckWindowExtents(
          {o.stride_w(), o.stride_h(), o.filter_width(), o.filter_height()});
      if (extents != code::kSupported) return extents;
      // Pooling windows are not dilated, so both dilations are 1.
      return CheckSamePadding(state, node, o.padding(), o.filter_height(),
                              o.filter_width(), o.stride_h(), o.stride_w(), 1,
                              1);
    }
    case Op::SPACE_TO_DEPTH:
      return CheckWindowExtents(
          {node.BuiltinOptionsOrDefault<schema::SpaceToDepthOptions>()
               .block_size()});
    default:
      return code::kSupported;
  }
}

}  // namespace

// The limits are put into the text from the same constants the checks compare with, so changing a
// constant changes both.
std::vector<SupportCondition> WindowValueConditions() {
  return {{"windows, strides, dilations, depth multipliers and block sizes of "
           "1 or more; no depthwise window dilated at a stride above 1",
           code::kMalformed},
          {absl::StrCat("those values at most ", kMaxWindow,
                        "; SAME padding of a side by no more than the "
                        "larger of the input's extent and ",
                        kMaxSamePaddingOnSmallInputs),
           code::kTooLarge}};
}

int32_t CheckWindowValues(const ConverterState& state, const Node& node,
                          int32_t builtin_code) {
  // The plain values are judged first, so CheckWindowFields sees only nodes whose window values
  // have passed.
  const int32_t values =
      CheckWindowExtentsAndPadding(state, node, builtin_code);
  if (values != code::kSupported) return values;
  return CheckWindowFields(state, node, builtin_code);
}

// The entries follow the order in which CheckTensorValues tests them. std::ilogb gives the whole
// binary exponent, so the printed powers are exact only while the constants are powers of two; a
// limit of 3000 would print as 2^11.
std::vector<SupportCondition> TensorValueConditions() {
  return {
      {absl::StrCat("tensor extents of at most ", kMaxExtent, ", at most 2^",
                    std::ilogb(static_cast<double>(kMaxTensorElements)),
                    " elements in one tensor"),
       code::kTooLarge},
      {"run-time data with elements", code::kUnsupportedShape},
      {"constants read as data of 8 or 16 bits", code::kUnsupportedDataType},
      {absl::StrCat("affine quantization, finite scales in [2^",
                    std::ilogb(kMinScale), ", 2^", std::ilogb(kMaxScale),
                    "], zero points within the type"),
       code::kMalformed},
      {"run-time data of one scale", code::kUnsupportedDataType},
      {"filters and weights quantized per output channel, if per channel",
       code::kMalformed}};
}

int32_t CheckTensorValues(const ConverterState& state, const Node& node,
                          int32_t builtin_code) {
  // Sizes are tested for every tensor of the node before any type or quantization, so a tensor
  // that is too large is reported as such even when another has bad quantization.
  for (const std::vector<int>* tensors :
       {&node.inputs, &node.outputs, &node.intermediates}) {
    for (int index : *tensors) {
      // An omitted optional tensor has a marker in place of an index, which must not be looked up.
      if (index == tflite::kOptionalTensor) continue;
      if (int32_t size = CheckSize(state.tensor(index));
          size != code::kSupported) {
        return size;
      }
    }
  }
  for (int i : DataInputs(node, builtin_code)) {
    const Tensor* input = state.input(node, i);
    // Only constants are held to 8 or 16 bits here; run-time data of another type passes this
    // test.
    if (input != nullptr && input->is_constant() &&
        !IsEightOrSixteenBit(input->type)) {
      return code::kUnsupportedDataType;
    }
  }
  const ParameterAxis parameter = ParameterAxisOf(builtin_code);
  for (const std::vector<int>* tensors :
       {&node.inputs, &node.outputs, &node.intermediates}) {
    for (size_t i = 0; i < tensors->size(); ++i) {
      const int index = (*tensors)[i];
      if (index == tflite::kOptionalTensor) continue;
      // The list is compared as well as the position, so that output 1 or intermediate 1 is not
      // taken for the filter at input 1.
      const bool is_parameter =
          tensors == &node.inputs && static_cast<int>(i) == parameter.input;
      if (int32_t quantization = CheckQuantization(
              state.tensor(index), is_parameter, parameter.axis);
          quantization != code::kSupported) {
        return quantization;
      }
    }
  }
  return code::kSupported;
}

std::vector<SupportCondition> ActivationRangeConditions() {
  return {
      {"a clamping activation (`RELU`, `RELU6`, `RELU_N1_TO_1`, fused or "
       "as the operator) that leaves the output a range",
       code::kUnsupportedActivation}};
}

// Intersects the range of the clamp with the real values the output type can represent, and
// refuses the node when nothing but a point, or nothing at all, is left. Cases it cannot judge
// return kSupported: no clamp, no output, not exactly one scale and zero point, or a type other
// than uint8 and int8.
int32_t CheckActivationRange(const ConverterState& state, const Node& node,
                             int32_t builtin_code) {
  using Activation = schema::ActivationFunctionType;
  auto activation =
      static_cast<Activation>(FusedActivationOfNode(node, builtin_code));
  // A standalone clamping operator overrides whatever fused activation was read above, so both
  // forms share the rest of the check.
  switch (static_cast<Op>(builtin_code)) {
    case Op::RELU:
      activation = Activation::RELU;
      break;
    case Op::RELU6:
      activation = Activation::RELU6;
      break;
    case Op::RELU_N1_TO_1:
      activation = Activation::RELU_N1_TO_1;
      break;
    default:
      break;
  }
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  // RELU leaves the upper bound infinite; the range of the output type makes it finite below.
  float low = -kInfinity, high = kInfinity;
  switch (activation) {
    case Activation::RELU:
      low = 0;
      break;
    case Activation::RELU6:
      low = 0;
      high = 6;
      break;
    case Activation::RELU_N1_TO_1:
      low = -1;
      high = 1;
      break;
    default:
      return code::kSupported;
  }
  const Tensor* output = state.output(node, 0);
  if (output == nullptr || output->quantization.scale.size() != 1 ||
      output->quantization.zero_point.size() != 1) {
    return code::kSupported;
  }
  int64_t first = 0, last = 255;
  if (output->type == schema::TensorType::INT8) {
    first = -128;
    last = 127;
  } else if (output->type != schema::TensorType::UINT8) {
    return code::kSupported;
  }
  // As the layer model computes it, in float.
  const float scale = output->quantization.scale[0];
  const int64_t zero_point = output->quantization.zero_point[0];
  // For uint8 with scale 0.5 and zero point 255, the type covers -127.5 to 0, so RELU leaves low 0
  // and high 0. With zero point 0 it covers 0 to 127.5, and RELU6 leaves 0 to 6.
  low = std::max(low, static_cast<float>(first - zero_point) * scale);
  high = std::min(high, static_cast<float>(last - zero_point) * scale);
  // The comparison is strict, so a range of one point is refused. Computing in double could decide
  // differently when the bounds nearly meet.
  return high > low ? code::kSupported : code::kUnsupportedActivation;
}

}  // namespace korvex::frontend
