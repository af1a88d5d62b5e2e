#ifndef KORVEX_MODEL_GRAPH_GENERIC_GRAPH_H_
#define KORVEX_MODEL_GRAPH_GENERIC_GRAPH_H_

// A small directed graph whose every traversal is deterministic: nodes keep
// their insertion order and each node keeps its predecessors and successors
// as ordered lists. Parallel edges and self-loops are allowed. The hash maps
// only serve lookups; no result depends on their iteration order.
//
// Instantiated over layer names (std::string), integer node numbers
// (int32_t) and layer pointers. Broken contracts end the process.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex {

template <typename Node>
class GenericGraph {
 public:
  using NodeList = std::vector<Node>;
  using VisitedSet = absl::flat_hash_set<Node>;

  GenericGraph() = default;
  GenericGraph(const GenericGraph&) = default;
  GenericGraph& operator=(const GenericGraph&) = default;
  GenericGraph(GenericGraph&&) = default;
  GenericGraph& operator=(GenericGraph&&) = default;
  virtual ~GenericGraph() = default;

  // The subgraph of `source` induced by `nodes`, taken in set order. Each
  // list of the result holds a neighbour once, whatever parallel edges the
  // source has.
  GenericGraph(const GenericGraph& source, const std::set<Node>& nodes) {
    for (const Node& node : nodes) AddNode(node);
    for (const Node& from : nodes) {
      for (const Node& to : nodes) {
        const bool has_edge = source.HasEdge(from, to);
        const bool has_predecessor = source.HasPredecessor(to, from);
        if (has_edge != has_predecessor) {
          Fatal("GenericGraph: successor and predecessor lists disagree");
        }
        if (has_edge) {
          AddSuccessor(from, to);
          AddPredecessor(to, from);
        }
      }
    }
  }

  // Room for `count` nodes, so that adding them does not regrow the lists.
  void Reserve(size_t count) {
    nodes_.reserve(count);
    predecessors_.reserve(count);
    successors_.reserve(count);
  }

  void AddNode(const Node& node) {
    // Exactly the nodes of the node list have a predecessor entry, so the
    // map answers the duplicate test without a linear search.
    if (predecessors_.contains(node)) Fatal("GenericGraph: node added twice");
    nodes_.push_back(node);
    predecessors_[node];
    successors_[node];
  }

  virtual void AddEdge(const Node& from, const Node& to) {
    AddSuccessor(from, to);
    AddPredecessor(to, from);
  }

  // Appends `to` to the successors of `from`; `from` need not be a node.
  void AddSuccessor(const Node& from, const Node& to) {
    successors_[from].push_back(to);
  }

  void AddPredecessor(const Node& node, const Node& predecessor) {
    MutableList(predecessors_, node).push_back(predecessor);
  }

  const NodeList& Nodes() const { return nodes_; }

  const NodeList& Predecessors(const Node& node) const {
    return List(predecessors_, node);
  }

  const NodeList& Successors(const Node& node) const {
    return List(successors_, node);
  }

  // The one predecessor of `node`; fatal unless it has exactly one.
  const Node& OnlyPredecessor(const Node& node) const {
    const NodeList& predecessors = Predecessors(node);
    if (predecessors.size() != 1) {
      Fatal("GenericGraph: node without exactly one predecessor");
    }
    return predecessors.front();
  }

  bool HasNode(const Node& node) const { return predecessors_.contains(node); }

  bool HasEdge(const Node& from, const Node& to) const {
    const NodeList& successors = List(successors_, from);
    const bool found =
        std::find(successors.begin(), successors.end(), to) != successors.end();
    if constexpr (std::is_pointer_v<Node>) {
      // The layer-pointer graph double-checks its two lists.
      if (found != HasPredecessor(to, from)) {
        Fatal("GenericGraph: edge lists disagree");
      }
    }
    return found;
  }

  bool HasPredecessor(const Node& node, const Node& predecessor) const {
    const NodeList& predecessors = List(predecessors_, node);
    return std::find(predecessors.begin(), predecessors.end(), predecessor) !=
           predecessors.end();
  }

  // Removes the first `to` from the successors of `from` only; callers pair
  // it with RemovePredecessor(to, from).
  void RemoveSuccessor(const Node& from, const Node& to) {
    if (!HasEdge(from, to)) Fatal("GenericGraph: no such edge");
    EraseFirst(MutableList(successors_, from), to);
  }

  void RemovePredecessor(const Node& node, const Node& predecessor) {
    EraseFirst(MutableList(predecessors_, node), predecessor);
  }

  // Overwrites the first `old_node` among the predecessors of `node` with
  // `new_node`, keeping its position.
  void ReplacePredecessor(const Node& node, const Node& old_node,
                          const Node& new_node) {
    NodeList& predecessors = MutableList(predecessors_, node);
    auto it = std::find(predecessors.begin(), predecessors.end(), old_node);
    if (it == predecessors.end()) Fatal("GenericGraph: no such predecessor");
    *it = new_node;
  }

  // Overwrites the predecessor at `index` of `node` with `new_node`.
  void ReplacePredecessorAt(const Node& node, size_t index,
                            const Node& new_node) {
    NodeList& predecessors = MutableList(predecessors_, node);
    if (index >= predecessors.size()) Fatal("GenericGraph: no such position");
    predecessors[index] = new_node;
  }

  // Removes every edge at `node`, one per list entry, then the node.
  void RemoveNode(const Node& node) {
    const NodeList predecessors = List(predecessors_, node);
    for (const Node& predecessor : predecessors) {
      RemoveSuccessor(predecessor, node);
      RemovePredecessor(node, predecessor);
    }
    const NodeList successors = List(successors_, node);
    for (const Node& successor : successors) {
      RemoveSuccessor(node, successor);
      RemovePredecessor(successor, node);
    }
    auto it = std::find(nodes_.begin(), nodes_.end(), node);
    if (it == nodes_.end()) Fatal("GenericGraph: node not in the node list");
    nodes_.erase(it);
    predecessors_.erase(node);
    successors_.erase(node);
  }

  // Moves the edges from -> s to to -> s for every listed successor s other
  // than `to`; `to` takes the place `from` had among the predecessors of s.
  // With `first_only`, only the first of parallel edges from -> s moves.
  void RedirectEdges(const Node& from, const Node& to, const NodeList& listed,
                     bool first_only) {
    VisitedSet pending(listed.begin(), listed.end());
    const NodeList successors = List(successors_, from);
    for (const Node& successor : successors) {
      if (successor == to) continue;
      if (!pending.contains(successor)) continue;
      RemoveSuccessor(from, successor);
      AddSuccessor(to, successor);
      ReplacePredecessor(successor, from, to);
      if (first_only) pending.erase(successor);
    }
  }

  virtual NodeList Sources() const {
    NodeList result;
    for (const Node& node : nodes_) {
      if (List(predecessors_, node).empty()) result.push_back(node);
    }
    return result;
  }

  virtual NodeList Sinks() const {
    NodeList result;
    for (const Node& node : nodes_) {
      if (List(successors_, node).empty()) result.push_back(node);
    }
    return result;
  }

  // Depth-first post-order from `start`: successors in list order, each
  // node appended after all nodes first reached through it. The walk keeps
  // its own stack, so a long chain does not exhaust the call stack.
  virtual void VisitPostOrder(const Node& start, VisitedSet& visited,
                              NodeList& out) const {
    if (visited.contains(start)) return;
    struct Frame {
      const Node* node;
      const NodeList* successors;
      size_t next;
    };
    std::vector<Frame> stack;
    auto push = [&](const Node& node) {
      visited.insert(node);
      stack.push_back(Frame{&node, &List(successors_, node), 0});
    };
    push(start);
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next < frame.successors->size()) {
        const Node& successor = (*frame.successors)[frame.next++];
        if (!visited.contains(successor)) push(successor);
        continue;
      }
      out.push_back(*frame.node);
      stack.pop_back();
    }
  }

  // Reverse post-order from the sources in node-list order. Every node must
  // be reached from a source.
  NodeList TopologicalOrder() const {
    NodeList out;
    VisitedSet visited;
    for (const Node& source : Sources()) VisitPostOrder(source, visited, out);
    if (out.size() != nodes_.size()) {
      Fatal("GenericGraph: topological order misses nodes");
    }
    std::reverse(out.begin(), out.end());
    return out;
  }

 private:
  using ListMap = absl::flat_hash_map<Node, NodeList>;

  static const NodeList& List(const ListMap& map, const Node& node) {
    auto it = map.find(node);
    if (it == map.end()) Fatal("GenericGraph: node has no list");
    return it->second;
  }

  static NodeList& MutableList(ListMap& map, const Node& node) {
    auto it = map.find(node);
    if (it == map.end()) Fatal("GenericGraph: node has no list");
    return it->second;
  }

  static void EraseFirst(NodeList& list, const Node& node) {
    auto it = std::find(list.begin(), list.end(), node);
    if (it == list.end()) Fatal("GenericGraph: no such list entry");
    list.erase(it);
  }

  NodeList nodes_;
  ListMap predecessors_;
  ListMap successors_;
};

// "GenericGraph: \n", then per node in node-list order
// "  node: N, in[P1 P2 ], out[S1 ]\n", every node printed by `printer`.
template <typename Node>
std::string GenericGraphToString(
    const GenericGraph<Node>& graph,
    const std::function<std::string(const Node&)>& printer) {
  if (!printer) Fatal("GenericGraphToString: empty node printer");
  std::string text = "GenericGraph: \n";
  for (const Node& node : graph.Nodes()) {
    absl::StrAppendFormat(&text, "  node: %s, in[", printer(node));
    for (const Node& predecessor : graph.Predecessors(node)) {
      absl::StrAppendFormat(&text, "%s ", printer(predecessor));
    }
    text += "], out[";
    for (const Node& successor : graph.Successors(node)) {
      absl::StrAppendFormat(&text, "%s ", printer(successor));
    }
    text += "]\n";
  }
  return text;
}

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_GENERIC_GRAPH_H_
