#include "memory/source_ordering.h"

#include <algorithm>
#include <deque>
#include <tuple>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "support/check.h"

namespace korvex {
namespace {

namespace k = layer_kind;

int32_t Weight(const Layer& layer, bool skip_movement_layers) {
  if (!skip_movement_layers) return 1;
  switch (layer.kind()) {
    case k::kSpill:
    case k::kFetch:
    case k::kSlice:
    case k::kConcatenation:
      return 0;
    default:
      return 1;
  }
}

int32_t Lookup(const LayerDepths& map, Layer* layer) {
  auto it = map.find(layer);
  if (it == map.end()) Fatal("source ordering: layer without a value");
  return it->second;
}

// Puts the tallest non-CONSTANT source first (the earliest of equal
// heights; the last one when all are CONSTANT) and sorts the rest by meet
// depth. Returns the runs of equal meet depth that need ordering again.
std::vector<std::pair<size_t, size_t>> OrderOneRange(
    const LayerHeights& heights, const LayerDominators& dominators,
    std::vector<Layer*>& p, size_t begin, size_t end) {
  size_t best = begin;
  for (size_t i = begin + 1; i < end; ++i) {
    if (p[best]->kind() == k::kConstant) {
      best = i;
    } else if (p[i]->kind() != k::kConstant &&
               Lookup(heights.heights, p[best]) <
                   Lookup(heights.heights, p[i])) {
      best = i;
    }
  }
  std::swap(p[begin], p[best]);
  const LayerDepths meet = ComputeMeetDepths(dominators, p[begin]);
  // A stable sort by meet depth: the earlier position breaks ties.
  std::vector<std::tuple<int32_t, size_t, Layer*>> keyed;
  for (size_t i = begin + 1; i < end; ++i) {
    keyed.emplace_back(Lookup(meet, p[i]), i, p[i]);
  }
  std::sort(keyed.begin(), keyed.end());
  for (size_t i = 0; i < keyed.size(); ++i) {
    p[begin + 1 + i] = std::get<2>(keyed[i]);
  }
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t i = begin + 1; i < end;) {
    size_t j = i + 1;
    while (j < end && Lookup(meet, p[j]) == Lookup(meet, p[i])) ++j;
    runs.emplace_back(i, j);
    i = j;
  }
  return runs;
}

// The length of the longest path from `first` to each node it reaches: in
// topological order of the reached part, each edge looked at once. A cycle
// there (the order stops short) falls back to raising depths until they
// settle; no simple path is longer than the node count, so a cycle stops
// there.
LayerDepths LongestPathDepths(const GenericGraph<Layer*>& frontier,
                              Layer* first) {
  absl::flat_hash_map<Layer*, int32_t> waiting = {{first, 0}};
  std::vector<Layer*> stack = {first};
  while (!stack.empty()) {
    Layer* node = stack.back();
    stack.pop_back();
    for (Layer* successor : frontier.Successors(node)) {
      if (waiting.try_emplace(successor, 0).second) stack.push_back(successor);
      ++waiting[successor];
    }
  }
  LayerDepths depth;
  depth[first] = 0;
  size_t ordered = 0;
  if (waiting[first] == 0) {
    std::vector<Layer*> ready = {first};
    while (!ready.empty()) {
      Layer* node = ready.back();
      ready.pop_back();
      ++ordered;
      const int32_t next = depth[node] + 1;
      for (Layer* successor : frontier.Successors(node)) {
        int32_t& d = depth[successor];
        d = std::max(d, next);
        if (--waiting[successor] == 0) ready.push_back(successor);
      }
    }
  }
  if (ordered == waiting.size()) return depth;

  const int32_t bound = static_cast<int32_t>(frontier.Nodes().size());
  depth.clear();
  depth[first] = 0;
  std::deque<Layer*> queue = {first};
  while (!queue.empty()) {
    Layer* node = queue.front();
    const int32_t at = depth[node];
    for (Layer* successor : frontier.Successors(node)) {
      auto found = depth.find(successor);
      const int32_t old = found == depth.end() ? 0 : found->second;
      const int32_t updated = at < old ? old : at + 1;
      if (updated > bound) continue;
      depth[successor] = updated;
      if (updated != old) queue.push_back(successor);
    }
    queue.pop_front();
  }
  return depth;
}

}  // namespace

void ComputeLayerHeights(const LayerGraph& graph, LayerHeights* heights) {
  KORVEX_CHECK(heights->heights.empty());
  std::vector<Layer*> order = ModelOrderTraversal().Traverse(graph);
  std::reverse(order.begin(), order.end());
  for (Layer* layer : order) {
    const int32_t weight = Weight(*layer, heights->skip_movement_layers);
    int32_t height = 0;
    for (Layer* consumer : layer->outputs()) {
      auto found = heights->heights.find(consumer);
      if (found != heights->heights.end()) {
        height = std::max(height, found->second + weight);
      }
    }
    heights->heights[layer] = height;
  }
}

void OrderSourceLayers(const LayerHeights& heights,
                       const LayerDominators& dominators,
                       std::vector<Layer*>& sources, size_t begin, size_t end) {
  // Runs still to order, kept on an explicit stack.
  std::vector<std::pair<size_t, size_t>> pending = {{begin, end}};
  while (!pending.empty()) {
    const auto [first, last] = pending.back();
    pending.pop_back();
    if (last - first < 2) continue;
    for (const auto& run :
         OrderOneRange(heights, dominators, sources, first, last)) {
      pending.push_back(run);
    }
  }
}

LayerDepths ComputeMeetDepths(const LayerDominators& dominators, Layer* first) {
  KORVEX_CHECK(first->IsSourceKind());
  const GenericGraph<Layer*>& frontier = dominators.frontier_graph;
  LayerDepths frontier_depth = LongestPathDepths(frontier, first);
  // MeetDepth of every source at once: the smallest depth of a node with a
  // depth that a node reaches through nodes without one. Walking back from
  // the nodes with a depth, the smallest depth first, each node without one
  // takes the first depth that reaches it.
  std::vector<std::pair<int32_t, Layer*>> met;
  met.reserve(frontier_depth.size());
  for (Layer* node : frontier.Nodes()) {
    auto depth = frontier_depth.find(node);
    if (depth != frontier_depth.end()) met.emplace_back(depth->second, node);
  }
  std::stable_sort(met.begin(), met.end(), [](const auto& a, const auto& b) {
    return a.first < b.first;
  });
  LayerDepths reached;
  std::vector<Layer*> stack;
  for (const auto& [depth, node] : met) {
    stack.push_back(node);
    while (!stack.empty()) {
      Layer* at = stack.back();
      stack.pop_back();
      for (Layer* predecessor : frontier.Predecessors(at)) {
        if (frontier_depth.contains(predecessor)) continue;
        if (reached.try_emplace(predecessor, depth).second) {
          stack.push_back(predecessor);
        }
      }
    }
  }
  LayerDepths meet;
  for (Layer* source : frontier.Sources()) {
    auto depth = frontier_depth.find(source);
    if (depth != frontier_depth.end()) {
      meet[source] = depth->second;
      continue;
    }
    auto found = reached.find(source);
    meet[source] = found == reached.end() ? kNeverMeets : found->second;
  }
  return meet;
}

int32_t MeetDepth(const LayerDepths& frontier_depth,
                  const GenericGraph<Layer*>& frontier, Layer* source) {
  std::deque<Layer*> queue = {source};
  // A node's answer depends on the node alone, so it is looked at once; this
  // also ends the walk on a cyclic frontier graph.
  absl::flat_hash_set<Layer*> seen = {source};
  int32_t best = kNeverMeets;
  bool found = false;
  while (!queue.empty()) {
    Layer* node = queue.front();
    queue.pop_front();
    auto depth = frontier_depth.find(node);
    if (depth != frontier_depth.end()) {
      best = std::min(best, depth->second);
      found = true;
      continue;
    }
    for (Layer* successor : frontier.Successors(node)) {
      if (seen.insert(successor).second) queue.push_back(successor);
    }
  }
  return found ? best : kNeverMeets;
}

}  // namespace korvex
