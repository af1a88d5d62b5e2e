#include "model/graph/graph_algorithms.h"

#include <algorithm>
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
    const std::vector<std::string> predecessors = detached.Predecessors(node);
    for (const std::string& predecessor : predecessors) {
      cut_predecessors.push_back(predecessor);
      detached.RemoveSuccessor(predecessor, node);
      detached.RemovePredecessor(node, predecessor);
    }
  }

  // With no edge into the cut the before side has no seed and stays empty.
  absl::flat_hash_set<std::string> before_side;
  if (!cut_predecessors.empty()) {
    before_side = ConnectedNodes(detached, cut_predecessors.front());
  }
  const absl::flat_hash_set<std::string> after_side =
      ConnectedNodes(detached, cut.front());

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
        NodeState& parent = state[frames.back().node];
        parent.low_link = std::min(parent.low_link, finished.low_link);
      }
    }
  }
  return components;
}

template <typename Neighbours>
ReachabilitySets ReachabilitySets::Build(const std::vector<int32_t>& order,
                                         Neighbours neighbours) {
  ReachabilitySets sets;
  const int32_t n = static_cast<int32_t>(order.size());
  sets.nodes_ = order;
  sets.places_.reserve(order.size());
  for (int32_t place = 0; place < n; ++place) {
    sets.places_[order[place]] = place;
  }
  sets.first_word_.resize(order.size());
  sets.row_start_.resize(order.size());
  for (int32_t place = 0; place < n; ++place) {
    int32_t first = place / 64;
    for (int32_t neighbour : neighbours(order[place])) {
      const auto it = sets.places_.find(neighbour);
      if (it == sets.places_.end() || it->second >= place) {
        Fatal("reachability: neighbour set missing");
      }
      first = std::min(first, sets.first_word_[it->second]);
    }
    sets.first_word_[place] = first;
    sets.row_start_[place] = static_cast<int64_t>(sets.bits_.size());
    sets.bits_.resize(sets.bits_.size() + (place / 64 - first + 1), 0);
    uint64_t* row = sets.bits_.data() + sets.row_start_[place];
    for (int32_t neighbour : neighbours(order[place])) {
      const int32_t other = sets.places_.at(neighbour);
      const uint64_t* from = sets.bits_.data() + sets.row_start_[other];
      const int32_t words = other / 64 - sets.first_word_[other] + 1;
      const int32_t shift = sets.first_word_[other] - first;
      for (int32_t w = 0; w < words; ++w) row[shift + w] |= from[w];
    }
    row[place / 64 - first] |= uint64_t{1} << (place % 64);
  }
  return sets;
}

int32_t ReachabilitySets::PlaceOf(int32_t node) const {
  const auto it = places_.find(node);
  if (it == places_.end()) Fatal("reachability: node not in the graph");
  return it->second;
}

bool ReachabilitySets::Contains(int32_t node, int32_t member) const {
  const int32_t place = PlaceOf(node);
  const auto it = places_.find(member);
  if (it == places_.end() || it->second > place) return false;
  const int32_t word = it->second / 64 - first_word_[place];
  if (word < 0) return false;
  return (bits_[row_start_[place] + word] >> (it->second % 64)) & 1;
}

std::vector<int32_t> ReachabilitySets::Members(int32_t node) const {
  const int32_t place = PlaceOf(node);
  std::vector<int32_t> members;
  const int32_t words = place / 64 - first_word_[place] + 1;
  for (int32_t w = 0; w < words; ++w) {
    const uint64_t bits = bits_[row_start_[place] + w];
    for (int b = 0; b < 64; ++b) {
      if ((bits >> b) & 1) {
        members.push_back(nodes_[(first_word_[place] + w) * 64 + b]);
      }
    }
  }
  std::sort(members.begin(), members.end());
  return members;
}

ReachabilitySets AncestorSets(const IntGraph& graph) {
  return ReachabilitySets::Build(
      graph.TopologicalOrder(),
      [&](int32_t node) -> const std::vector<int32_t>& {
        return graph.Predecessors(node);
      });
}

ReachabilitySets DescendantSets(const IntGraph& graph) {
  std::vector<int32_t> order = graph.TopologicalOrder();
  std::reverse(order.begin(), order.end());
  return ReachabilitySets::Build(
      order, [&](int32_t node) -> const std::vector<int32_t>& {
        return graph.Successors(node);
      });
}

}  // namespace korvex
