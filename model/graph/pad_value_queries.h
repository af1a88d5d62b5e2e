#ifndef KORVEX_MODEL_GRAPH_PAD_VALUE_QUERIES_H_
#define KORVEX_MODEL_GRAPH_PAD_VALUE_QUERIES_H_

// The value that pads a layer's output, as a bit pattern of its output
// data type, chosen so that padding does not change what its consumers
// compute.

#include <cstdint>

#include "model/layers/layer.h"

namespace korvex {

// When every consumer (also none) is a MAX POOLING: minus infinity for the
// 16-bit float types, 0 otherwise. Else the output zero point.
uint16_t PaddingValue(const Layer& layer);

// The neutral value of the layer's z reductions (MAX, MIN, SUM and MEAN
// REDUCTIONs over z, and NORMALIZATIONs): the lowest value for a maximum,
// the highest for a minimum, the zero point for sums; 0 without such
// consumers. Consumers that disagree, and LOGICAL or unset z reductions,
// are fatal.
uint32_t ZReductionPadValue(const Layer& layer);

// What the layer's output padding must hold for its consumers:
// ZReductionPadValue when a consumer reduces over z or normalises (its
// consumers' disagreement fatal as there), else PaddingValue.
uint32_t PadValueForConsumers(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_PAD_VALUE_QUERIES_H_
