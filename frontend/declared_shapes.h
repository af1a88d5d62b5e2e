#ifndef KORVEX_FRONTEND_DECLARED_SHAPES_H_
#define KORVEX_FRONTEND_DECLARED_SHAPES_H_

// Whether a node's declared tensor shapes are those its inputs and options
// give. The CPU runtime computes the shapes again when it runs a node, so a
// model whose declared shapes disagree still runs there; the translation
// takes the declared shapes as they are, and a layer built from shapes
// that disagree breaks the layer model's own invariants.

#include <cstdint>
#include <optional>

#include "frontend/converter_state.h"
#include "tflite/node.h"

namespace korvex::frontend {

// support_code::kSupported when the shapes of `node` agree as TensorFlow
// Lite computes them for operator `builtin_code`, kMalformed when they do
// not, kUnsupportedShape for a grouped convolution (its filter covers a
// part of the input channels), which the translation does not map.
// Operators without a translation, and LSTM (its own checks), pass. Reads
// windows, strides and dilations that the value-range checks bounded.
int32_t CheckDeclaredShapes(const ConverterState& state,
                            const tflite::Node& node, int32_t builtin_code);

// The output extent of a window of `filter` elements dilated by `dilation`
// and moved by `stride` over `input` elements, TensorFlow Lite's way with
// SAME padding (`same_padding`) or VALID; nothing when no window position
// fits (VALID padding of a window larger than the input). All values at
// least 1.
std::optional<int64_t> WindowOutputExtent(int64_t input, int64_t filter,
                                          int64_t stride, int64_t dilation,
                                          bool same_padding);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_DECLARED_SHAPES_H_
