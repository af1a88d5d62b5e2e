#ifndef KORVEX_TRANSFORM_REWRITES_RESCALING_REWRITE_H_
#define KORVEX_TRANSFORM_REWRITES_RESCALING_REWRITE_H_

// The model optimizer's rewrite of a RESCALING layer: equal bias values
// collapse into one, and a RESCALING fed only by another RESCALING merges
// with it into one layer that bears its name.

#include <cstdint>
#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// The new graph, or null when neither the collapse nor the merge applies.
std::unique_ptr<LayerGraph> RewriteRescaling(const LayerGraph& graph,
                                             const Layer& layer);

// The number of bias values stored for a layer; 0 for kinds without biases.
int64_t BiasValueCount(const Layer& layer);

// Whether a RESCALING with scales merges with its producer: a RESCALING
// without scales whose function is none or a clamp, no biases of its own,
// and all its non-zero scales of one sign.
bool CanMergeScaledRescaling(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_REWRITES_RESCALING_REWRITE_H_
