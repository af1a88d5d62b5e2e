#ifndef KORVEX_MEMORY_LAYER_SCHEDULER_H_
#define KORVEX_MEMORY_LAYER_SCHEDULER_H_

// The memory-aware execution order of a graph's layers: a greedy list
// scheduler that, after each layer, prefers among the layers whose inputs
// are ready the one that frees the most bytes of finished inputs and
// allocates the fewest new ones, and holds back input and constant layers
// whose data would only wait for other branches. Graphs with control flow
// keep their model order.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "memory/buffer_owner_search.h"
#include "memory/layer_dominators.h"
#include "memory/source_ordering.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"

namespace korvex {

class LayerScheduler {
 public:
  // Output partitioning method A passes false, method B true.
  explicit LayerScheduler(bool partition_method_b)
      : partition_method_b_(partition_method_b) {}
  virtual ~LayerScheduler() = default;

  // The order of the graph's layers. A layer that never becomes ready (an
  // input that is never scheduled) is missing from it.
  virtual std::vector<Layer*> Schedule(const LayerGraph& graph);

  void BuildSchedule(const LayerGraph& graph);

 private:
  Layer* ScheduleLayer(Layer* layer, const LayerSetMap& post_dominators);
  void ScheduleFromReady(const LayerHeights& fallback,
                         const LayerSetMap& post_dominators);
  Layer* UpdateReady(Layer* layer, const LayerSetMap& post_dominators);
  Layer* PickByGain(Layer* suggestion);
  Layer* PickBestGain();
  int64_t CachedGain(Layer* layer);
  int64_t Gain(const Layer& layer) const;
  int64_t UnlockedBytes(const Layer& layer) const;
  const Layer& ChainEnd(const Layer& layer) const;
  bool AllocatesBuffer(const Layer& layer) const;
  bool IsPrematureSource(const Layer& layer) const;
  bool IsBackEdge(const Layer& input, const Layer& consumer) const;
  bool IsSatisfied(const Layer& input, const Layer& consumer) const;
  bool InReady(const Layer* layer) const;
  int64_t OwnerBytes(const Layer& layer) const;
  void AppendToOrder(Layer* layer);

  bool partition_method_b_;
  std::vector<Layer*> order_;
  absl::flat_hash_set<const Layer*> scheduled_;
  std::vector<Layer*> ready_;
  absl::flat_hash_map<const Layer*, int64_t> gain_cache_;
  LayerOwners owners_;
  absl::flat_hash_map<const Layer*, int32_t> positions_;
};

}  // namespace korvex

#endif  // KORVEX_MEMORY_LAYER_SCHEDULER_H_
