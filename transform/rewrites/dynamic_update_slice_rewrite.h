#ifndef KORVEX_TRANSFORM_REWRITES_DYNAMIC_UPDATE_SLICE_REWRITE_H_
#define KORVEX_TRANSFORM_REWRITES_DYNAMIC_UPDATE_SLICE_REWRITE_H_

// The hardware fitter's rewrite of a DYNAMIC_UPDATE_SLICE: the layer and
// the DYNAMIC_SLICE layers that read its result (directly or through the
// arguments of a branch or jump) are marked, and every other reader reads
// an explicit DYNAMIC_SLICE of its first input, taken at index 0 with the
// height of the update's output.

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// The new graph; null unless the layer is an unmarked DYNAMIC_UPDATE_SLICE.
std::unique_ptr<LayerGraph> RewriteDynamicUpdateSlice(const LayerGraph& graph,
                                                      const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_REWRITES_DYNAMIC_UPDATE_SLICE_REWRITE_H_
