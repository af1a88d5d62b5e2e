#ifndef KORVEX_MEMORY_SOURCE_ORDERING_H_
#define KORVEX_MEMORY_SOURCE_ORDERING_H_

// The order in which the layer scheduler takes up the source layers: the
// tallest source first, then the others by how soon their part of the
// graph joins the part reached from the first one in the dominance-frontier
// graph; sources that join at the same depth are ordered again among
// themselves.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "memory/layer_dominators.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"

namespace korvex {

using LayerDepths = absl::flat_hash_map<Layer*, int32_t>;

inline constexpr int32_t kNeverMeets = 2147483647;

struct LayerHeights {
  // SPILL, FETCH, SLICE and CONCATENATION weigh nothing when set.
  bool skip_movement_layers = false;
  LayerDepths heights;
};

// One sweep in reversed model order: a sink has height 0, any other layer
// its weight plus the largest height of its consumers seen so far (a
// consumer earlier in model order has none yet and is ignored). The map
// must be empty.
void ComputeLayerHeights(const LayerGraph& graph, LayerHeights* heights);

// Reorders sources[begin, end) in place (see the file comment).
void OrderSourceLayers(const LayerHeights& heights,
                       const LayerDominators& dominators,
                       std::vector<Layer*>& sources, size_t begin, size_t end);

// For every source of the frontier graph, the smallest frontier depth from
// `first` at which its region meets `first`'s; kNeverMeets when it never
// does. `first` must be a source kind.
LayerDepths ComputeMeetDepths(const LayerDominators& dominators, Layer* first);

// The meet depth of one frontier-graph source, given the frontier depths.
int32_t MeetDepth(const LayerDepths& frontier_depth,
                  const GenericGraph<Layer*>& frontier, Layer* source);

}  // namespace korvex

#endif  // KORVEX_MEMORY_SOURCE_ORDERING_H_
