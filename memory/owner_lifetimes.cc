/*
 * Computes everything in the constructor, after which the object only answers queries. Build
 * numbers the layers by their position in the traversal, then folds each layer's first step and
 * last use into the interval of its owner. LoopEnds supplies the layers whose value must survive
 * to the end of a loop, and Build stretches their owners' intervals to that point. Steps and
 * intervals are inclusive at both ends.
 */
#include "memory/owner_lifetimes.h"

#include <algorithm>
#include <limits>

#include "absl/strings/str_format.h"
#include "memory/liveness_analysis.h"
#include "model/build/layer_loops.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {

namespace k = layer_kind;

OwnerLifetimeAnalysis::OwnerLifetimeAnalysis(
    const std::vector<Layer*>* traversal,
    const LayerOwners* memory_ownership_map)
    : traversal_(*CheckNotNull(traversal, "traversal")),
      memory_ownership_map_(
          CheckNotNull(memory_ownership_map, "memory_ownership_map")) {
  Build(LivenessAnalysis(traversal_));
}

OwnerLifetimeAnalysis::OwnerLifetimeAnalysis(
    const std::vector<Layer*>* traversal,
    const LayerOwners* memory_ownership_map, const LivenessAnalysis& liveness)
    : traversal_(*CheckNotNull(traversal, "traversal")),
      memory_ownership_map_(
          CheckNotNull(memory_ownership_map, "memory_ownership_map")) {
  Build(liveness);
}

const model::Interval& OwnerLifetimeAnalysis::TimeOf(const Layer& layer) const {
  auto it = times_.find(&layer);
  if (it == times_.end()) Fatal("no time step for layer " + layer.name());
  return it->second;
}

Layer* OwnerLifetimeAnalysis::OwnerOf(const Layer& layer) const {
  auto it = memory_ownership_map_->find(&layer);
  if (it == memory_ownership_map_->end()) {
    Fatal("no owner for layer " + layer.name());
  }
  return it->second;
}

void OwnerLifetimeAnalysis::Build(const LivenessAnalysis& live) {
  // All steps are set before any lifetime is computed, because a last use or a loop end usually
  // lies later in the traversal.
  for (size_t t = 0; t < traversal_.size(); ++t) {
    const int32_t step = static_cast<int32_t>(t);
    times_[traversal_[t]] = model::Interval{step, step};
  }
  const absl::flat_hash_map<const Layer*, Layer*> loop_ends = LoopEnds();
  for (const Layer* layer : traversal_) {
    const Layer* owner = OwnerOf(*layer);
    // The reversed extremes make the first layer set both ends. If an owner has layers at steps 2
    // and 5, last used at 4 and 9, its interval becomes 2 to 9.
    auto [it, inserted] = lifetimes_.try_emplace(
        owner, model::Interval{std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()});
    model::Interval& lifetime = it->second;
    lifetime.first = std::min(lifetime.first, TimeOf(*layer).first);
    const Layer* last_use = live.LayerAt(live.LastLiveIn(live.NodeOf(*layer)));
    lifetime.last = std::max(lifetime.last, TimeOf(*last_use).first);
    auto end = loop_ends.find(layer);
    // A value last read at step 5 in a loop that ends at step 8 keeps its buffer until 8.
    if (end != loop_ends.end()) {
      lifetime.last = std::max(lifetime.last, TimeOf(*end->second).first);
    }
    KORVEX_VLOG(5) << absl::StrFormat("Layer %s (owner: %s) has time[%d:%d]",
                                      layer->name(), owner->name(),
                                      lifetime.first, lifetime.last);
  }
}

absl::flat_hash_map<const Layer*, Layer*> OwnerLifetimeAnalysis::LoopEnds()
    const {
  absl::flat_hash_map<const Layer*, Layer*> ends;
  const LayerLoops loops(traversal_);
  for (const Layer* layer : traversal_) {
    // A loop-carried value: the layer receives it at the next iteration.
    for (const LoopLink& link : layer->loop_links()) {
      if (link.direction != 2) continue;
      if (link.first == layer) {
        // Stored under the owner, not the layer, so Build applies it when it reaches the owner in
        // the traversal. Only the first link with direction 2 is considered.
        ends[OwnerOf(*layer)] = loops.LoopOf(layer).layers.back();
      }
      break;
    }
    if (layer->outputs().size() == 1 &&
        layer->outputs().front()->kind() == k::kIndexedSlice) {
      // An entry already stored for this layer would be overwritten below, so finding one is
      // fatal.
      KORVEX_CHECK(!ends.contains(layer));
      // A slice whose owner lies in no loop has no loop end to stretch to.
      const Layer* owner = OwnerOf(*layer->outputs().front());
      if (loops.InLoop(owner)) ends[layer] = loops.LoopOf(owner).layers.back();
    }
  }
  return ends;
}

}  // namespace korvex
