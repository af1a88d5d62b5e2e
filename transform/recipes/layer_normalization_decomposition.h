#ifndef KORVEX_TRANSFORM_RECIPES_LAYER_NORMALIZATION_DECOMPOSITION_H_
#define KORVEX_TRANSFORM_RECIPES_LAYER_NORMALIZATION_DECOMPOSITION_H_

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// A layer normalisation over z (output 1 x 1 in y and x) as five layers:
// "reduce_mean", "diff", "sq_diff", "stddev_inv" (a mean with a reciprocal
// square root) and the product under the layer's name. 16-bit input gets
// quantized intermediates sized for a 32-bit accumulator; 16-bit floats
// keep their own type. Other input types are fatal.
std::unique_ptr<LayerGraph> DecomposeLayerNormalization(
    const LayerGraph& graph, const Layer& normalization);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_LAYER_NORMALIZATION_DECOMPOSITION_H_
