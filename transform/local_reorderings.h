#ifndef KORVEX_TRANSFORM_LOCAL_REORDERINGS_H_
#define KORVEX_TRANSFORM_LOCAL_REORDERINGS_H_

// Two swaps of neighbouring layers: an INDEXED_SLICE moves below the
// element-wise layer that reads it, and a RESCALING moves above the
// duplicating TENSOR_MOVEMENT that feeds it.

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// `slice` is a one-input INDEXED_SLICE whose only consumer is `consumer`, a
// VECTOR or RESCALING layer.
bool CanSwapIndexedSlice(const Layer& slice, const Layer& consumer);

// The consumer reads the slice's input and the slice (with the consumer's
// output type) reads the consumer; the consumer's consumers read the slice.
std::unique_ptr<LayerGraph> SwapIndexedSliceWithConsumer(
    const LayerGraph& graph, const Layer& slice, const Layer& consumer);

// When `rescaling` is the only consumer of a TENSOR_MOVEMENT made only of
// duplicate steps (and is not per-channel while the first step duplicates
// along z): a new graph in which the rescaling reads the movement's input
// and the movement reads the rescaling. Null otherwise.
std::unique_ptr<LayerGraph> MoveRescalingAboveTensorMovement(
    const LayerGraph& graph, const Layer& rescaling);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_LOCAL_REORDERINGS_H_
