#ifndef KORVEX_MODEL_GRAPH_LAYER_QUERY_SUPPORT_H_
#define KORVEX_MODEL_GRAPH_LAYER_QUERY_SUPPORT_H_

// Small pieces the layer queries share: shape tests, parameter modes, loop
// links and the checked arithmetic of byte sizes.

#include <cstdint>

#include "model/layers/layer.h"
#include "model/layers/layer_kinds.h"

namespace korvex {

inline bool IsKind(const Layer& layer, LayerType kind) {
  return layer.kind() == kind;
}

// The layer's output region has one element in y and one in x.
bool IsSinglePixel(const Layer& layer);

// No input region has more than one valid element in y or in x; true for a
// layer without inputs.
bool AllInputsHaveUnitSpatialSize(const Layer& layer);

// Input i; a missing input is fatal.
Layer& InputAt(const Layer& layer, int i);

// The "mode" of a CONCATENATION, SLICE or DYNAMIC_SLICE; 0 for other kinds.
int32_t DimensionModeOf(const Layer& layer);
bool IsZConcatenation(const Layer& layer);

// A FULLY_CONNECTED layer with at least one output segment.
bool IsSegmentedFullyConnected(const Layer& layer);

// The first loop link of `direction` (1 forward, 2 backward); null when
// the layer has none. Later links are not looked at.
const LoopLink* FirstLoopLink(const Layer& layer, int32_t direction);

// Control flow, scalar operations and what they feed through outputs and
// argument copies; every other layer is in the tensor domain.
bool IsScalarDomain(const Layer& layer);

// Bytes per element of the output and of the parameter type.
int32_t OutputElementSize(const Layer& layer);
int32_t ParameterElementSize(const Layer& layer);

// `value` rounded up to a multiple of `step`, a power of two (fatal
// otherwise).
int64_t RoundUpToPowerOfTwoMultiple(int64_t value, int64_t step);

// `value` as a 32-bit result; out of range is fatal.
int32_t CheckedInt32(int64_t value);

// Ceiling of a non-negative dividend over a positive divisor (fatal
// otherwise).
int64_t CeilDivide(int64_t dividend, int64_t divisor);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_LAYER_QUERY_SUPPORT_H_
