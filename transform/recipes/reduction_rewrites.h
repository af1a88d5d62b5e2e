#ifndef KORVEX_TRANSFORM_RECIPES_REDUCTION_REWRITES_H_
#define KORVEX_TRANSFORM_RECIPES_REDUCTION_REWRITES_H_

#include <memory>
#include <optional>
#include <set>

#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"

namespace korvex {

// The reduced dimensions (1 z, 2 x, 3 y, 4 batch) of a REDUCTION without
// those along which its only input has extent 1; nothing when none of them
// has. Batch is never dropped.
std::optional<std::set<int>> ReducedDimensionsWithoutUnitExtents(
    const Layer& reduction);

// The reduction over `dimensions` alone. With no dimension left it is
// removed when it changes nothing (no activation, same type and
// quantization in and out), else it becomes a RESCALING by 1.0.
std::unique_ptr<LayerGraph> RewriteReductionDimensions(
    const LayerGraph& graph, const Layer& reduction,
    const std::set<int>& dimensions);

// Whether a reduction over y or x that reduces z as well becomes a pooling
// and a z reduction after it: maxima do, and sums and means of
// floating-point data; sums and means of integers are not built (the front
// end keeps such nodes on the CPU).
bool PoolsPlaneBeforeDepth(
    model::ReductionLayerParameters::ReductionOperation op,
    bool floating_point_source);

// A reduction over y and/or x as a VALID pooling over those extents, with a
// z reduction after it ("pool") when z is reduced too. Only MAX, SUM and
// MEAN; a z-reducing one must pass PoolsPlaneBeforeDepth.
std::unique_ptr<LayerGraph> ConvertReductionToPooling(const LayerGraph& graph,
                                                      const Layer& reduction);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_REDUCTION_REWRITES_H_
