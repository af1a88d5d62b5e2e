#ifndef KORVEX_TRANSFORM_RECIPES_CLASSIFIER_DECOMPOSITION_H_
#define KORVEX_TRANSFORM_RECIPES_CLASSIFIER_DECOMPOSITION_H_

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// A CLASSIFIER (softmax over z with factor beta) as seven layers:
// "reduce_max", "subtract_max", "exp_beta", "reduce_sum" (with a
// reciprocal square root), "reciprocal_sqrt" (its square), "broadcast" and
// the final product under the classifier's name, which also takes over its
// loop information.
std::unique_ptr<LayerGraph> DecomposeClassifier(const LayerGraph& graph,
                                                const Layer& classifier);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_CLASSIFIER_DECOMPOSITION_H_
