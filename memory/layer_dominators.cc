#include "memory/layer_dominators.h"

#include <algorithm>
#include <string>
#include <utility>

#include "model/graph/bit_set.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

using WorkingMap = absl::flat_hash_map<Layer*, BitSet>;

// Sweeps `order` until nothing changes: a layer's vector is the meet of its
// predecessors' vectors (all set when it has predecessors, none when it has
// none) plus its own bit. A predecessor not visited yet meets as empty.
template <typename Predecessors>
void SweepToFixedPoint(const std::vector<Layer*>& order,
                       Predecessors predecessors, const char* what,
                       WorkingMap& working) {
  const int32_t n = static_cast<int32_t>(order.size());
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t i = 0; i < n; ++i) {
      Layer* layer = order[i];
      const std::vector<Layer*>& preds = predecessors(layer);
      BitSet meet(n, !preds.empty());
      for (Layer* pred : preds) {
        // A predecessor not visited yet has an empty set: the meet is empty.
        const BitSet& other = working[pred];
        if (other.size() == n) {
          meet.IntersectWith(other);
        } else {
          meet = BitSet(n, false);
        }
      }
      meet.Set(i);
      BitSet& current = working[layer];
      if (current != meet) {
        current = meet;
        changed = true;
        KORVEX_VLOG(9) << "Update layer (" << layer->name() << ") " << what
                       << " to: " << BitSetToString(meet, 4);
      }
    }
  }
}

}  // namespace

LayerSetMap::LayerSetMap(std::vector<Layer*> order,
                         absl::flat_hash_map<Layer*, BitSet> sets)
    : order_(std::move(order)) {
  positions_.reserve(order_.size());
  sets_.reserve(sets.size());
  for (size_t k = 0; k < order_.size(); ++k) {
    positions_.emplace(order_[k], static_cast<int32_t>(k));
  }
  for (auto& [layer, bits] : sets) sets_.emplace(layer, std::move(bits));
}

int32_t LayerSetMap::Size(const Layer* layer) const {
  const auto set = sets_.find(layer);
  return set == sets_.end() ? 0 : set->second.CountRange(0, set->second.size());
}

bool LayerSetMap::Contains(const Layer* layer, const Layer* member) const {
  const auto set = sets_.find(layer);
  if (set == sets_.end() || set->second.size() == 0) return false;
  const auto position = positions_.find(member);
  return position != positions_.end() && set->second.Test(position->second);
}

LayerSet LayerSetMap::Members(const Layer* layer) const {
  LayerSet members;
  const auto set = sets_.find(layer);
  if (set == sets_.end()) return members;
  for (int32_t k : set->second.SetBits()) members.insert(order_[k]);
  return members;
}

std::vector<Layer*> ModelOrderTraversal::Traverse(
    const LayerGraph& graph) const {
  return graph.layers();
}

void ComputeLayerDominators(const LayerGraph& graph, LayerDominators* result) {
  const std::vector<Layer*> order = ModelOrderTraversal().Traverse(graph);
  if (order.empty()) return;
  const int32_t n = static_cast<int32_t>(order.size());
  WorkingMap working;
  working.reserve(order.size());
  SweepToFixedPoint(
      order,
      [](Layer* layer) -> const std::vector<Layer*>& {
        return layer->inputs();
      },
      "dominators", working);

  GenericGraph<Layer*>& frontier = result->frontier_graph;
  for (Layer* source : graph.SourceLayers()) frontier.AddNode(source);
  for (Layer* layer : order) {
    for (Layer* consumer : layer->outputs()) {
      const BitSet& consumer_bits = working[consumer];
      KORVEX_CHECK(consumer_bits.size() == n);
      BitSet difference = working[layer];
      difference.Subtract(consumer_bits);
      for (int32_t k : difference.SetBits()) {
        Layer* dominator = order[k];
        if (!frontier.HasNode(dominator)) continue;
        if (!frontier.HasNode(consumer)) frontier.AddNode(consumer);
        if (!frontier.HasEdge(dominator, consumer)) {
          frontier.AddEdge(dominator, consumer);
        }
      }
    }
  }
  result->dominators = LayerSetMap(order, std::move(working));
}

void ComputeLayerPostDominators(const LayerGraph& graph, LayerSetMap* result) {
  std::vector<Layer*> order = ModelOrderTraversal().Traverse(graph);
  if (order.empty()) return;
  std::reverse(order.begin(), order.end());
  WorkingMap working;
  working.reserve(order.size());
  SweepToFixedPoint(
      order,
      [](Layer* layer) -> const std::vector<Layer*>& {
        return layer->outputs();
      },
      "post-dominators", working);
  *result = LayerSetMap(std::move(order), std::move(working));
}

}  // namespace korvex
