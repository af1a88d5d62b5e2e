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

using Positions = absl::flat_hash_map<const Layer*, int32_t>;

Positions PositionsOf(const std::vector<Layer*>& order) {
  Positions positions;
  positions.reserve(order.size());
  for (size_t k = 0; k < order.size(); ++k) {
    positions.emplace(order[k], static_cast<int32_t>(k));
  }
  return positions;
}

// Whether every predecessor of each layer of `order` comes before it there.
template <typename Predecessors>
bool PredecessorsComeFirst(const std::vector<Layer*>& order,
                           const Positions& positions,
                           Predecessors predecessors) {
  for (size_t i = 0; i < order.size(); ++i) {
    for (const Layer* pred : predecessors(order[i])) {
      const auto found = positions.find(pred);
      if (found == positions.end() ||
          found->second >= static_cast<int32_t>(i)) {
        return false;
      }
    }
  }
  return true;
}

// The sets the sweep reaches when predecessors come first, as a forest:
// a layer's set is itself and the sets shared by all its predecessors (none
// without predecessors), so its parent is the nearest layer above every
// predecessor. A parent comes before its children, so the walk to it moves
// the later of two layers up.
template <typename Predecessors>
DominatorForest MeetForest(const std::vector<Layer*>& order,
                           const Positions& positions,
                           Predecessors predecessors) {
  std::vector<int32_t> parents(order.size(), DominatorForest::kNone);
  auto meet = [&parents](int32_t a, int32_t b) {
    constexpr int32_t kNone = DominatorForest::kNone;
    while (a != b && a != kNone && b != kNone) {
      if (a > b) {
        a = parents[a];
      } else {
        b = parents[b];
      }
    }
    return a == b ? a : kNone;
  };
  for (size_t i = 0; i < order.size(); ++i) {
    const std::vector<Layer*>& preds = predecessors(order[i]);
    if (preds.empty()) continue;
    int32_t parent = positions.at(preds.front());
    for (const Layer* pred : preds) parent = meet(parent, positions.at(pred));
    parents[i] = parent;
  }
  return DominatorForest(std::move(parents));
}

// The lines the sweep logs as it sets each layer's set, for the same
// verbose output: one pass in order, each set final when first set.
void LogForestSets(const std::vector<Layer*>& order,
                   const DominatorForest& forest, const char* what) {
  if (!VerboseEnabled(9)) return;
  const int32_t n = static_cast<int32_t>(order.size());
  for (int32_t i = 0; i < n; ++i) {
    BitSet set(n, false);
    for (int32_t k : forest.PathToRoot(i)) set.Set(k);
    KORVEX_VLOG(9) << "Update layer (" << order[i]->name() << ") " << what
                   << " to: " << BitSetToString(set, 4);
  }
}

const std::vector<Layer*>& InputsOf(Layer* layer) { return layer->inputs(); }
const std::vector<Layer*>& OutputsOf(Layer* layer) { return layer->outputs(); }

}  // namespace

LayerSetMap::LayerSetMap(std::vector<Layer*> order,
                         absl::flat_hash_map<Layer*, BitSet> sets)
    : order_(std::move(order)), positions_(PositionsOf(order_)) {
  sets_.reserve(sets.size());
  for (auto& [layer, bits] : sets) sets_.emplace(layer, std::move(bits));
}

LayerSetMap::LayerSetMap(std::vector<Layer*> order, DominatorForest forest)
    : order_(std::move(order)),
      positions_(PositionsOf(order_)),
      forest_(std::move(forest)) {
  KORVEX_CHECK(forest_->size() == static_cast<int32_t>(order_.size()));
}

bool LayerSetMap::Has(const Layer* layer) const {
  return forest_.has_value() ? positions_.contains(layer)
                             : sets_.contains(layer);
}

int32_t LayerSetMap::Size(const Layer* layer) const {
  if (forest_.has_value()) {
    const auto position = positions_.find(layer);
    return position == positions_.end() ? 0 : forest_->Depth(position->second);
  }
  const auto set = sets_.find(layer);
  return set == sets_.end() ? 0 : set->second.CountRange(0, set->second.size());
}

bool LayerSetMap::Contains(const Layer* layer, const Layer* member) const {
  if (forest_.has_value()) {
    const auto position = positions_.find(layer);
    const auto member_position = positions_.find(member);
    return position != positions_.end() &&
           member_position != positions_.end() &&
           forest_->Dominates(member_position->second, position->second);
  }
  const auto set = sets_.find(layer);
  if (set == sets_.end() || set->second.size() == 0) return false;
  const auto position = positions_.find(member);
  return position != positions_.end() && set->second.Test(position->second);
}

LayerSet LayerSetMap::Members(const Layer* layer) const {
  LayerSet members;
  if (forest_.has_value()) {
    const auto position = positions_.find(layer);
    if (position == positions_.end()) return members;
    for (int32_t k : forest_->PathToRoot(position->second)) {
      members.insert(order_[k]);
    }
    return members;
  }
  const auto set = sets_.find(layer);
  if (set == sets_.end()) return members;
  for (int32_t k : set->second.SetBits()) members.insert(order_[k]);
  return members;
}

std::vector<Layer*> ModelOrderTraversal::Traverse(
    const LayerGraph& graph) const {
  return graph.layers();
}

namespace {

// The frontier graph from the forest of dominator sets: the difference of
// a layer's set and its consumer's is the run of the layer's way up below
// the first layer that dominates the consumer, taken top first as the bits
// are.
void BuildFrontierFromForest(const LayerGraph& graph,
                             const std::vector<Layer*>& order,
                             const Positions& positions,
                             const DominatorForest& forest,
                             GenericGraph<Layer*>& frontier) {
  for (Layer* source : graph.SourceLayers()) frontier.AddNode(source);
  std::vector<int32_t> difference;
  for (size_t i = 0; i < order.size(); ++i) {
    for (Layer* consumer : order[i]->outputs()) {
      const auto found = positions.find(consumer);
      KORVEX_CHECK(found != positions.end());
      difference.clear();
      for (int32_t k = static_cast<int32_t>(i);
           k != DominatorForest::kNone && !forest.Dominates(k, found->second);
           k = forest.Parent(k)) {
        difference.push_back(k);
      }
      for (auto k = difference.rbegin(); k != difference.rend(); ++k) {
        Layer* dominator = order[*k];
        if (!frontier.HasNode(dominator)) continue;
        if (!frontier.HasNode(consumer)) frontier.AddNode(consumer);
        if (!frontier.HasEdge(dominator, consumer)) {
          frontier.AddEdge(dominator, consumer);
        }
      }
    }
  }
}

}  // namespace

void ComputeLayerDominators(const LayerGraph& graph, LayerDominators* result) {
  const std::vector<Layer*> order = ModelOrderTraversal().Traverse(graph);
  if (order.empty()) return;
  const Positions positions = PositionsOf(order);
  if (PredecessorsComeFirst(order, positions, InputsOf)) {
    DominatorForest forest = MeetForest(order, positions, InputsOf);
    LogForestSets(order, forest, "dominators");
    BuildFrontierFromForest(graph, order, positions, forest,
                            result->frontier_graph);
    result->dominators = LayerSetMap(order, std::move(forest));
    return;
  }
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
  const Positions positions = PositionsOf(order);
  if (PredecessorsComeFirst(order, positions, OutputsOf)) {
    DominatorForest forest = MeetForest(order, positions, OutputsOf);
    LogForestSets(order, forest, "post-dominators");
    *result = LayerSetMap(std::move(order), std::move(forest));
    return;
  }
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
