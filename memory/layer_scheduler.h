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
  // Output partitioning method A passes false, method B true. Tests turn
  // `walk_shortcuts` off to check the shortcuts (and the last-reader counts)
  // against the plain walks.
  explicit LayerScheduler(bool partition_method_b, bool walk_shortcuts = true)
      : partition_method_b_(partition_method_b),
        walk_shortcuts_(walk_shortcuts) {}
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
  // Whether every reader of `input` but `layer` is scheduled.
  bool IsLastReader(const Layer& layer, const Layer& input) const;
  const Layer& ChainEnd(const Layer& layer) const;
  bool AllocatesBuffer(const Layer& layer) const;
  bool IsPrematureSource(const Layer& layer) const;
  // Shortcuts for graphs whose every link runs forward in model order:
  // chain-end walks that skip what earlier walks learned, and the last
  // layer of a run of sole readers for the unlocked-byte walk.
  void PrepareForwardWalks(const std::vector<Layer*>& layers);
  const Layer& ForwardChainEnd(const Layer& layer) const;
  // Whether a layer's consumers are all free to follow from it.
  bool Unlocks(const Layer& layer) const;
  bool ChainStepAllowed(const Layer& from, const Layer& to) const;
  const Layer& LastOfSoleReaderRun(const Layer& layer) const;
  int32_t PositionOf(const Layer& layer) const;
  bool IsBackEdge(const Layer& input, const Layer& consumer) const;
  bool IsSatisfied(const Layer& input, const Layer& consumer) const;
  bool InReady(const Layer* layer) const;
  int64_t OwnerBytes(const Layer& layer) const;
  void AppendToOrder(Layer* layer);

  bool partition_method_b_;
  bool walk_shortcuts_;
  std::vector<Layer*> order_;
  absl::flat_hash_set<const Layer*> scheduled_;
  std::vector<Layer*> ready_;
  // The members of `ready_`, for membership tests that do not scan it.
  absl::flat_hash_set<const Layer*> ready_set_;
  absl::flat_hash_map<const Layer*, int64_t> gain_cache_;
  // For the last-reader test without a walk over every reader of a layer
  // read by thousands (the pieces of a split reshape), whose gains are all
  // asked again after each of them is scheduled: by layer asked about, its
  // reader entries not yet scheduled; by reader, one entry per place it
  // holds among the readers of a layer asked about.
  mutable absl::flat_hash_map<const Layer*, int64_t> unscheduled_readers_;
  mutable absl::flat_hash_map<const Layer*, std::vector<const Layer*>> holders_;
  LayerOwners owners_;
  absl::flat_hash_map<const Layer*, int32_t> positions_;

  // Set when every link of the graph runs forward in model order: then no
  // walk meets a layer twice, a layer downstream of an unscheduled one is
  // unscheduled, and the walks below take their shortcuts.
  bool forward_walks_ = false;
  std::vector<Layer*> layers_;
  // By position: where a chain-end walk from the layer has been seen to go
  // on to (itself when it stopped there). A step, once taken, stays
  // allowed: its inputs only ever become more satisfied.
  mutable std::vector<int32_t> chain_next_;
  // By position: how many of the layer's leading inputs are known satisfied.
  mutable std::vector<int32_t> satisfied_prefix_;
  // By position: whether the layer's readers are all one layer that reads
  // nothing else; and the last layer of the run of such layers that starts
  // there (-1 until first asked).
  std::vector<bool> sole_reader_;
  mutable std::vector<int32_t> run_last_;
  // By position: whether a join layer lies below the layer (what
  // CollectJoinLayers would find). With forward walks everything below an
  // unscheduled layer is unscheduled, so a ready source-like layer is
  // premature exactly when this holds.
  std::vector<bool> join_below_;
  // The join layers of each source-like layer asked about, found once per
  // graph (the links do not change while it is scheduled).
  mutable absl::flat_hash_map<const Layer*, std::vector<const Layer*>>
      join_layers_;
};

}  // namespace korvex

#endif  // KORVEX_MEMORY_LAYER_SCHEDULER_H_
