#ifndef KORVEX_MODEL_GRAPH_DOMINATOR_FOREST_H_
#define KORVEX_MODEL_GRAPH_DOMINATOR_FOREST_H_

// Dominator trees kept as each node's parent, with ancestry answered in
// constant time. A set of dominators per node, kept as bits, takes
// n * n / 8 bytes on a chain of n layers and as much time to build; the
// forest takes a few words a node and the same answers.

#include <cstdint>
#include <vector>

#include "absl/functional/function_ref.h"

namespace korvex {

class DominatorForest {
 public:
  static constexpr int32_t kNone = -1;

  DominatorForest() = default;
  // `parents[v]` is the parent of node v, kNone at a root. A parent out of
  // range or a cycle is fatal.
  explicit DominatorForest(std::vector<int32_t> parents);

  int32_t size() const { return static_cast<int32_t>(parents_.size()); }
  int32_t Parent(int32_t node) const;
  // The nodes from `node` up to its root, both counted.
  int32_t Depth(int32_t node) const;
  // Whether `ancestor` is `node` or lies on the way up from it.
  bool Dominates(int32_t ancestor, int32_t node) const;
  // `node` and the nodes above it, nearest first.
  std::vector<int32_t> PathToRoot(int32_t node) const;

 private:
  void CheckNode(int32_t node) const;

  std::vector<int32_t> parents_;
  std::vector<int32_t> depths_;
  // Each node's interval in a depth-first walk of the forest: a node's
  // descendants enter after it and leave before it.
  std::vector<int32_t> enter_;
  std::vector<int32_t> leave_;
};

// The immediate dominators of the nodes of a graph of `count` nodes
// numbered from 0, over the paths from `entry`: kNone at the entry and at
// every node the entry does not reach. `predecessors` and `successors`
// give each node's lists. (The iterative algorithm of Cooper, Harvey and
// Kennedy, over a reverse post-order from the entry.)
std::vector<int32_t> ImmediateDominators(
    int32_t count, int32_t entry,
    absl::FunctionRef<const std::vector<int32_t>&(int32_t)> predecessors,
    absl::FunctionRef<const std::vector<int32_t>&(int32_t)> successors);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_DOMINATOR_FOREST_H_
