#ifndef KORVEX_MODEL_GRAPH_CONSUMER_PATTERN_QUERIES_H_
#define KORVEX_MODEL_GRAPH_CONSUMER_PATTERN_QUERIES_H_

// Small patterns of a layer and its consumers that memory planning and
// code generation treat specially.

#include <cstdint>
#include <functional>

#include "model/layers/layer.h"

namespace korvex {

// A RESHAPE whose sole consumer, through sole-consumer RESCALING layers,
// is an INDEXED_SLICE or DYNAMIC_SLICE.
bool ReshapeFeedsSlice(const Layer& layer);

// The first consumer that is a GATHER reading the layer as its input 0;
// null when there is none.
const Layer* GatherConsumerOf(const Layer& layer);

// For a segmented FULLY_CONNECTED: whether another segmented
// FULLY_CONNECTED reading the same input 0 costs less (the first of equal
// costs counts as the cheapest). False for other layers. An empty cost
// function is fatal.
bool IsNotCheapestSharedFullyConnected(
    const Layer& layer, const std::function<int32_t(const Layer&)>& cost);

// An IDENTITY of a ZERO_PADDING whose only consumer is a z CONCATENATION.
// An IDENTITY without exactly one input is fatal.
bool IsPaddedConcatIdentity(const Layer& layer);

// An IDENTITY that is the only consumer of a ZERO_PADDING: it lays the
// padded tensor out afresh over the tiles for every layer after it. An
// IDENTITY without exactly one input is fatal.
bool IsPaddedLayoutIdentity(const Layer& layer);

// A single-pixel RESCALING or VECTOR whose consumers are RESCALING or
// VECTOR layers fed only by such layers.
bool IsSinglePixelPointwiseChain(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_CONSUMER_PATTERN_QUERIES_H_
