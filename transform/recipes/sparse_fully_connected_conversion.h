#ifndef KORVEX_TRANSFORM_RECIPES_SPARSE_FULLY_CONNECTED_CONVERSION_H_
#define KORVEX_TRANSFORM_RECIPES_SPARSE_FULLY_CONNECTED_CONVERSION_H_

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// A FULLY_CONNECTED layer as an SFC layer whose weights are packed by the
// block size with the best packing gain (row length over packed length),
// when that gain exceeds `threshold`; null when no block size does, and the
// caller keeps its graph.
std::unique_ptr<LayerGraph> ConvertFullyConnectedToSparse(
    const LayerGraph& graph, const Layer& fully_connected, int32_t threshold);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_SPARSE_FULLY_CONNECTED_CONVERSION_H_
