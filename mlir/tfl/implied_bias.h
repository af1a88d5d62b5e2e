#ifndef KORVEX_MLIR_TFL_IMPLIED_BIAS_H_
#define KORVEX_MLIR_TFL_IMPLIED_BIAS_H_

// TensorFlow Lite's integer convolutions and fully-connected layers add
// their int32 bias at the input scale times the filter's scale, whatever
// the bias tensor's own quantization says. A bias whose own quantization
// MLIR cannot type (a scale that is not positive and finite, a zero point
// out of range) is imported with that implied quantization instead.

#include <cstdint>
#include <optional>

#include "tflite/tensor.h"

namespace korvex::mlir_tfl {

// The input index of the operator's int32 bias (CONV_2D, DEPTHWISE_CONV_2D,
// FULLY_CONNECTED, TRANSPOSE_CONV); -1 for other operators.
int BiasInputIndex(int32_t builtin_code);

// `bias` with the quantization the operation implies: zero point 0 and the
// input's scale times the filter's, per tensor or per channel (axis 0) as
// the filter is quantized. Nothing unless the bias is an affine quantized
// int32 tensor and the input and filter are affine quantized with finite,
// positive scales and one filter scale or one per bias element.
std::optional<tflite::Tensor> BiasWithImpliedQuantization(
    const tflite::Tensor& bias, const tflite::Tensor& input,
    const tflite::Tensor& filter);

}  // namespace korvex::mlir_tfl

#endif  // KORVEX_MLIR_TFL_IMPLIED_BIAS_H_
