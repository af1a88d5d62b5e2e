#ifndef KORVEX_FRONTEND_VALUE_RANGES_H_
#define KORVEX_FRONTEND_VALUE_RANGES_H_

// The values of a node that the layer model and the accelerator can hold:
// windows, strides, dilations and depth multipliers, tensor extents and
// sizes, tensor types, and quantization. A node outside these ranges stays
// on the CPU; bounding them here also keeps every later computation on
// them within 64 bits and within a compile of reasonable length.

#include <cstdint>

#include "frontend/converter_state.h"
#include "tflite/node.h"

namespace korvex::frontend {

// The largest window, stride, dilation, depth multiplier or block size
// the compile plans for.
inline constexpr int64_t kMaxWindow = 16384;
// The largest extent of a tensor dimension: with windows bounded too, the
// product of an extent and a window value stays below 2^31, and no layer
// needs more channels than its data movement can carry (flattening a larger
// tensor into one fully-connected input, say).
inline constexpr int64_t kMaxExtent = 65535;
// The most elements of one tensor the memory planning takes on in
// reasonable time.
inline constexpr int64_t kMaxTensorElements = int64_t{1} << 23;
// SAME padding may pad a side by as much as the input's extent, and on
// small inputs by this much: beyond both, a window reaches across far more
// padding than data (a dilation or pooling window of hundreds over a few
// dozen rows), which costs planning minutes and computes nothing useful.
inline constexpr int64_t kMaxSamePaddingOnSmallInputs = 16;
// Quantization scales, their products and their quotients stay normal
// floats: every scale lies in [2^-40, 2^40].
inline constexpr float kMinScale = 0x1p-40f;
inline constexpr float kMaxScale = 0x1p40f;

// The windows of CONV_2D, DEPTHWISE_CONV_2D, TRANSPOSE_CONV, the pooling
// operators and SPACE_TO_DEPTH: kMalformed for a stride, dilation, filter
// size, depth multiplier or block size below 1 (or a depthwise window
// dilated at a stride above 1, which the layer model does not take),
// kTooLarge for one above kMaxWindow, for SAME padding of a side wider
// than both the input it pads and kMaxSamePaddingOnSmallInputs, or for a
// window read whose steps pass the instruction fields (CheckWindowFields),
// else kSupported.
int32_t CheckWindowValues(const ConverterState& state, const tflite::Node& node,
                          int32_t builtin_code);

// The tensors of a node: kTooLarge for an extent above kMaxExtent or more
// than kMaxTensorElements elements, kUnsupportedShape for run-time data
// without elements, kUnsupportedDataType for a constant the layer model
// cannot store as data (its data inputs: 8- or 16-bit only) or data
// quantized per channel, kMalformed for quantization the layer model
// cannot hold (not affine, a scale that is not finite or outside
// [kMinScale, kMaxScale], a zero point outside its type) or per-channel
// parameters not along the output channels. Else kSupported.
int32_t CheckTensorValues(const ConverterState& state, const tflite::Node& node,
                          int32_t builtin_code);

// kUnsupportedActivation when a node's clamping activation (RELU, RELU6
// or RELU_N1_TO_1, fused or as the operator itself) leaves its output no
// range: the output's quantized values all lie on or beyond one bound.
int32_t CheckActivationRange(const ConverterState& state,
                             const tflite::Node& node, int32_t builtin_code);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_VALUE_RANGES_H_
