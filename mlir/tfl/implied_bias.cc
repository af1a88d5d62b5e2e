/*
 * Maps operator codes to a bias operand position and derives a bias tensor's quantization from its
 * input and filter. The two functions share no state. The derivation edits a copy, so a refusal
 * midway leaves the caller's tensor unchanged.
 */
#include "mlir/tfl/implied_bias.h"

#include <cmath>
#include <vector>

#include "tflite/schema_generated.h"

namespace korvex::mlir_tfl {
namespace {

using tflite::schema::BuiltinOperator;

bool Usable(double scale) { return std::isfinite(scale) && scale > 0; }

bool IsAffine(const tflite::Tensor& tensor) {
  return tensor.quantization_type == tflite::QuantizationType::kAffine;
}

}  // namespace

int BiasInputIndex(int32_t builtin_code) {
  switch (static_cast<BuiltinOperator>(builtin_code)) {
    case BuiltinOperator::CONV_2D:
    case BuiltinOperator::DEPTHWISE_CONV_2D:
    case BuiltinOperator::FULLY_CONNECTED:
      return 2;
    // TRANSPOSE_CONV takes its output shape as input 0, which moves the bias one place along.
    case BuiltinOperator::TRANSPOSE_CONV:
      return 3;
    default:
      return -1;
  }
}

std::optional<tflite::Tensor> BiasWithImpliedQuantization(
    const tflite::Tensor& bias, const tflite::Tensor& input,
    const tflite::Tensor& filter) {
  if (bias.type != tflite::schema::TensorType::INT32 || !IsAffine(bias) ||
      !IsAffine(input) || !IsAffine(filter) ||
      input.quantization.scale.size() > 1 || !Usable(input.params.scale)) {
    return std::nullopt;
  }
  std::vector<float> filter_scales = filter.quantization.scale;
  // Zero or one listed scale means per-tensor, read from params.
  if (filter_scales.size() < 2) filter_scales = {filter.params.scale};
  if (filter_scales.size() > 1 &&
      (bias.dims.size() != 1 ||
       static_cast<size_t>(bias.dims[0]) != filter_scales.size())) {
    return std::nullopt;
  }
  tflite::Tensor implied = bias;
  // Clears the copied lists, because the loop appends to them.
  implied.quantization = {};
  for (float scale : filter_scales) {
    const double product = double{input.params.scale} * scale;
    // Checked after narrowing to float: 1e-30 times 1e-30 becomes 0 and is refused.
    if (!Usable(scale) || !Usable(static_cast<float>(product))) {
      return std::nullopt;
    }
    implied.quantization.scale.push_back(static_cast<float>(product));
    implied.quantization.zero_point.push_back(0);
  }
  // Element 0 exists because filter_scales is never empty here.
  implied.params.scale = implied.quantization.scale[0];
  implied.params.zero_point = 0;
  return implied;
}

}  // namespace korvex::mlir_tfl
