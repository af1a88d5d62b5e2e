#ifndef KORVEX_MEMORY_OWNER_LIFETIMES_H_
#define KORVEX_MEMORY_OWNER_LIFETIMES_H_

// For every owner of a buffer, the span of time steps (positions in the
// planning order) during which its buffer must stay allocated: from the
// first step of any layer it owns to the last step at which the value of
// any of them is still needed, stretched to the end of a loop where the
// value crosses iterations. Also each layer's own step.

#include <vector>

#include "absl/container/flat_hash_map.h"
#include "memory/buffer_owner_search.h"
#include "memory/liveness_analysis.h"
#include "model/layers/layer.h"
#include "model/shapes/index_range.h"

namespace korvex {

class OwnerLifetimeAnalysis {
 public:
  // Null arguments are fatal. Every layer of the traversal must be a key of
  // the map, and so must an INDEXED_SLICE that is the only consumer of one.
  OwnerLifetimeAnalysis(const std::vector<Layer*>* traversal,
                        const LayerOwners* memory_ownership_map);
  // The same with the liveness of the traversal already analysed.
  OwnerLifetimeAnalysis(const std::vector<Layer*>* traversal,
                        const LayerOwners* memory_ownership_map,
                        const LivenessAnalysis& liveness);

  // {t, t} for the layer at step t; fatal for a layer not in the traversal.
  const model::Interval& TimeOf(const Layer& layer) const;

  const absl::flat_hash_map<const Layer*, model::Interval>& times() const {
    return times_;
  }
  const absl::flat_hash_map<const Layer*, model::Interval>& lifetimes() const {
    return lifetimes_;
  }

 private:
  void Build(const LivenessAnalysis& live);
  absl::flat_hash_map<const Layer*, Layer*> LoopEnds() const;
  Layer* OwnerOf(const Layer& layer) const;

  std::vector<Layer*> traversal_;
  const LayerOwners* memory_ownership_map_;
  absl::flat_hash_map<const Layer*, model::Interval> lifetimes_;
  absl::flat_hash_map<const Layer*, model::Interval> times_;
};

}  // namespace korvex

#endif  // KORVEX_MEMORY_OWNER_LIFETIMES_H_
