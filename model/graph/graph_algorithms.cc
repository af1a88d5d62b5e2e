/*
 * Walks name and integer graphs with explicit stacks. A cut is checked by dropping the edges into
 * it on a copy and flooding both sides regardless of direction; two further copies are then pruned
 * into the returned parts. Cycles come from an iterative form of Tarjan's strongly connected
 * components algorithm. The ancestor index fills its rows along TopologicalOrder and the greatest
 * descendants run it backwards, so that each node finds its neighbours' results ready.
 */
#include "model/graph/graph_algorithms.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "absl/status/status.h"
#include "support/check.h"

namespace korvex {
namespace {

// The nodes connected to `start` ignoring edge direction.
absl::flat_hash_set<std::string> ConnectedNodes(const NameGraph& graph,
                                                const std::string& start) {
  absl::flat_hash_set<std::string> visited = {start};
  std::vector<std::string> stack = {start};
  while (!stack.empty()) {
    const std::string node = std::move(stack.back());
    stack.pop_back();
    for (const auto* list :
         {&graph.Predecessors(node), &graph.Successors(node)}) {
      for (const std::string& next : *list) {
        if (visited.insert(next).second) stack.push_back(next);
      }
    }
  }
  return visited;
}

}  // namespace

absl::StatusOr<std::vector<NameGraph>> ValidateGraphCut(
    const NameGraph& graph, const std::vector<std::string>& cut) {
  if (cut.empty()) Fatal("ValidateGraphCut: empty cut");

  NameGraph detached = graph;
  std::vector<std::string> cut_predecessors;
  for (const std::string& node : cut) {
    // A copy, because the loop removes entries from the very list it would otherwise be walking.
    const std::vector<std::string> predecessors = detached.Predecessors(node);
    for (const std::string& predecessor : predecessors) {
      cut_predecessors.push_back(predecessor);
      detached.RemoveSuccessor(predecessor, node);
      detached.RemovePredecessor(node, predecessor);
    }
  }

  // With no edge into the cut the before side has no seed and stays empty.
  absl::flat_hash_set<std::string> before_side;
  // One seed per side is enough to test connectedness: what neither seed reaches lands on no side.
  // With edges a -> b and a -> d and the cut {b, d}, dropping both edges separates d from b, and
  // the graph is reported as not connected.
  if (!cut_predecessors.empty()) {
    before_side = ConnectedNodes(detached, cut_predecessors.front());
  }
  const absl::flat_hash_set<std::string> after_side =
      ConnectedNodes(detached, cut.front());

  // Both parts start from the full graph rather than from `detached`, so an edge dropped above
  // whose two ends land on the same side is kept; removing the other side's nodes takes the
  // crossing edges away.
  NameGraph before = graph;
  NameGraph after = graph;
  for (const std::string& node : graph.Nodes()) {
    const bool in_before = before_side.contains(node);
    const bool in_after = after_side.contains(node);
    if (in_before && in_after) {
      return absl::FailedPreconditionError("Not a valid graph cut.");
    }
    if (!in_before && !in_after) {
      return absl::FailedPreconditionError("Not a connected graph.");
    }
    if (in_before) {
      after.RemoveNode(node);
    } else {
      before.RemoveNode(node);
    }
  }
  std::vector<NameGraph> result;
  result.push_back(std::move(before));
  result.push_back(std::move(after));
  return result;
}

absl::StatusOr<std::vector<NameGraph>> ValidateGraphCutOf(
    const NameGraph* graph, const std::vector<std::string>& cut) {
  return ValidateGraphCut(*CheckNotNull(graph, "graph"), cut);
}

std::vector<std::vector<int32_t>> FindCycles(const IntGraph* graph) {
  CheckNotNull(graph, "graph");
  struct NodeState {
    int32_t index = -1;
    int32_t low_link = -1;
    bool on_stack = false;
  };
  absl::flat_hash_map<int32_t, NodeState> state;
  // With an entry made here for every node, later lookups of nodes insert nothing, so references
  // such as `next` and `current` are not invalidated by a rehash.
  for (int32_t node : graph->Nodes()) state[node];

  std::vector<std::vector<int32_t>> components;
  std::vector<int32_t> component_stack;
  int32_t counter = 0;

  struct Frame {
    int32_t node;
    size_t next;
  };
  std::vector<Frame> frames;
  auto enter = [&](int32_t node) {
    NodeState& s = state[node];
    s.index = s.low_link = counter++;
    s.on_stack = true;
    component_stack.push_back(node);
    frames.push_back(Frame{node, 0});
  };

  for (int32_t root : graph->Nodes()) {
    if (state[root].index != -1) continue;
    enter(root);
    while (!frames.empty()) {
      Frame& frame = frames.back();
      // Copied because enter() grows `frames` and may invalidate `frame`; for the same reason the
      // position is advanced before the successor is entered.
      const int32_t node = frame.node;
      const std::vector<int32_t>& successors = graph->Successors(node);
      if (frame.next < successors.size()) {
        const int32_t successor = successors[frame.next++];
        NodeState& next = state[successor];
        if (next.index == -1) {
          enter(successor);
        } else if (next.on_stack) {
          NodeState& current = state[node];
          current.low_link = std::min(current.low_link, next.index);
        }
        continue;
      }
      frames.pop_back();
      const NodeState finished = state[node];
      // A node that reaches nothing earlier on the stack is the root of its component, whose
      // members now lie on top. For 1 -> 2 -> 1, node 2 has index 1 and low link 0, so it waits
      // until 1 finishes and pops 2, 1.
      if (finished.low_link == finished.index) {
        std::vector<int32_t> component;
        int32_t popped;
        do {
          popped = component_stack.back();
          component_stack.pop_back();
          state[popped].on_stack = false;
          component.push_back(popped);
        } while (popped != node);
        if (component.size() >= 2) components.push_back(std::move(component));
      }
      if (!frames.empty()) {
        // Stands in for the return from a recursive call: the child's low link passes to its
        // parent.
        NodeState& parent = state[frames.back().node];
        parent.low_link = std::min(parent.low_link, finished.low_link);
      }
    }
  }
  return components;
}

AncestorIndex::AncestorIndex(const IntGraph& graph) {
  const std::vector<int32_t> order = graph.TopologicalOrder();
  rows_.resize(order.size());
  for (size_t i = 0; i < order.size(); ++i) {
    index_[order[i]] = static_cast<int32_t>(i);
  }
  // One whole row gathers each node's words; only the words touched are
  // cleared after.
  std::vector<uint64_t> whole(order.size() / 64 + 1, 0);
  std::vector<int32_t> touched;
  std::vector<int32_t> predecessors;
  const auto join = [&](int32_t place, uint64_t bits) {
    if (whole[place] == 0) touched.push_back(place);
    whole[place] |= bits;
  };
  for (size_t i = 0; i < order.size(); ++i) {
    // Latest first: a predecessor already among the ancestors of a later one
    // adds nothing (dependency graphs hold many such transitive edges).
    predecessors.clear();
    for (int32_t predecessor : graph.Predecessors(order[i])) {
      predecessors.push_back(IndexOf(predecessor));
    }
    std::sort(predecessors.begin(), predecessors.end(), std::greater<>());
    touched.clear();
    for (int32_t p : predecessors) {
      // For a -> b -> c with an extra edge a -> c, c takes the row of b first, finds the bit of a
      // already set and skips a.
      if (((whole[p / 64] >> (p % 64)) & 1) != 0) continue;
      const Row& from = rows_[p];
      for (size_t w = 0; w < from.places.size(); ++w) {
        join(from.places[w], from.words[w]);
      }
    }
    join(static_cast<int32_t>(i / 64), uint64_t{1} << (i % 64));
    // Places were recorded in the order they were met, but IsAncestor finds them by binary search.
    std::sort(touched.begin(), touched.end());
    Row& row = rows_[i];
    row.places = touched;
    row.words.reserve(touched.size());
    for (int32_t place : touched) {
      row.words.push_back(whole[place]);
      whole[place] = 0;
    }
  }
}

int32_t AncestorIndex::IndexOf(int32_t node) const {
  const auto it = index_.find(node);
  if (it == index_.end()) Fatal("reachability: node outside the graph");
  return it->second;
}

bool AncestorIndex::IsAncestor(int32_t ancestor, int32_t node) const {
  const int32_t a = IndexOf(ancestor);
  const Row& row = rows_[IndexOf(node)];
  // Index 70, for example, is bit 6 of the word at place 1. A missing place means that word would
  // be all zero, so the answer is no and `words` is not read.
  const auto it =
      std::lower_bound(row.places.begin(), row.places.end(), a / 64);
  return it != row.places.end() && *it == a / 64 &&
         ((row.words[it - row.places.begin()] >> (a % 64)) & 1) != 0;
}

absl::flat_hash_map<int32_t, int32_t> GreatestDescendants(
    const IntGraph& graph, absl::FunctionRef<int64_t(int32_t)> key) {
  const std::vector<int32_t> order = graph.TopologicalOrder();
  absl::flat_hash_map<int32_t, int32_t> greatest;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    int32_t best = *it;
    int64_t best_key = key(best);
    for (int32_t successor : graph.Successors(*it)) {
      // The successor's entry already covers everything below it, and the backward pass has filled
      // it, so looking one edge down is enough.
      const int32_t candidate = greatest.at(successor);
      const int64_t candidate_key = key(candidate);
      if (candidate_key > best_key) {
        best = candidate;
        best_key = candidate_key;
      }
    }
    greatest[*it] = best;
  }
  return greatest;
}

}  // namespace korvex
