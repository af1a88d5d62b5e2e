#ifndef KORVEX_MEMORY_LAYER_DOMINATORS_H_
#define KORVEX_MEMORY_LAYER_DOMINATORS_H_

// Dominators, post-dominators and the dominance-frontier graph of the
// layers of a graph, over their input and consumer links. The layer
// scheduler uses them to order sources and to pick what to run next.

#include <optional>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "model/graph/bit_set.h"
#include "model/graph/dominator_forest.h"
#include "model/graph/generic_graph.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"

namespace korvex {

using LayerSet = absl::flat_hash_set<Layer*>;

// A set of layers for each layer. Dominator sets are kept as a forest in
// which each layer's set is itself and the layers above it, a few words a
// layer; sets that need not nest are kept as bits over one order of the
// graph's layers (a chain of n layers takes n * n / 8 bytes).
class LayerSetMap {
 public:
  LayerSetMap() = default;
  // Bit k of a set stands for order[k].
  LayerSetMap(std::vector<Layer*> order,
              absl::flat_hash_map<Layer*, BitSet> sets);
  // The set of order[k] is order[k] and the sets of the layers above it in
  // `forest`, whose node k stands for order[k].
  LayerSetMap(std::vector<Layer*> order, DominatorForest forest);

  // Whether `layer` has a set.
  bool Has(const Layer* layer) const;
  // The size of its set; 0 without one.
  int32_t Size(const Layer* layer) const;
  // Whether `member` is in the set of `layer`.
  bool Contains(const Layer* layer, const Layer* member) const;
  // The set of `layer`, empty without one.
  LayerSet Members(const Layer* layer) const;

 private:
  std::vector<Layer*> order_;
  absl::flat_hash_map<const Layer*, int32_t> positions_;
  absl::flat_hash_map<const Layer*, BitSet> sets_;
  // Set instead of `sets_` when the sets nest.
  std::optional<DominatorForest> forest_;
};

// The order in which the analyses visit a graph's layers.
class LayerTraversal {
 public:
  virtual ~LayerTraversal() = default;
  virtual std::vector<Layer*> Traverse(const LayerGraph& graph) const = 0;
};

// The graph's layer list as it stands.
class ModelOrderTraversal : public LayerTraversal {
 public:
  std::vector<Layer*> Traverse(const LayerGraph& graph) const override;
};

struct LayerDominators {
  // Every layer's dominators, itself included.
  LayerSetMap dominators;
  // An edge X -> C: C is in X's dominance frontier. Only source layers and
  // layers that received an edge from a node are nodes.
  GenericGraph<Layer*> frontier_graph;
};

// Fills an empty `result` with the dominator sets (the layers through which
// every path from a layer without inputs reaches a layer) and the frontier
// graph.
void ComputeLayerDominators(const LayerGraph& graph, LayerDominators* result);

// Fills an empty `result` with the post-dominator sets: the layers through
// which every path from a layer reaches a sink.
void ComputeLayerPostDominators(const LayerGraph& graph, LayerSetMap* result);

}  // namespace korvex

#endif  // KORVEX_MEMORY_LAYER_DOMINATORS_H_
