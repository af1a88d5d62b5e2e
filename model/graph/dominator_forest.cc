/*
 * Turns parent links into a forest that answers ancestry by comparing two intervals, and computes
 * such links for a graph. ImmediateDominators returns a parent list that can go straight into the
 * DominatorForest constructor, with kNone marking the roots. The constructor lays out the
 * children, then numbers the nodes in one depth-first walk. Both walks keep an explicit stack, so
 * a long chain does not deepen the call stack.
 */
#include "model/graph/dominator_forest.h"

#include <utility>

#include "support/check.h"

namespace korvex {

DominatorForest::DominatorForest(std::vector<int32_t> parents)
    : parents_(std::move(parents)) {
  const int32_t n = size();
  // Children as one list, each parent's run at its offset.
  std::vector<int32_t> offsets(n + 1, 0);
  for (int32_t v = 0; v < n; ++v) {
    const int32_t parent = parents_[v];
    KORVEX_CHECK(parent == kNone || (parent >= 0 && parent < n));
    if (parent != kNone) ++offsets[parent + 1];
  }
  // Running sums turn child counts into starts. Parents {kNone, 0, 1, 1, 3, kNone} give offsets 0,
  // 1, 3, 3, 4, 4, 4, so the children of node 1 lie at indices 1 and 2.
  for (int32_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  std::vector<int32_t> children(offsets[n]);
  // A separate cursor for each parent, because the walk below still needs the offsets unchanged.
  std::vector<int32_t> filled(offsets.begin(), offsets.end() - 1);
  for (int32_t v = 0; v < n; ++v) {
    if (parents_[v] != kNone) children[filled[parents_[v]]++] = v;
  }
  depths_.assign(n, 0);
  enter_.assign(n, -1);
  leave_.assign(n, -1);
  int32_t clock = 0;
  // Nodes whose children are still to walk, with the next child's index.
  std::vector<std::pair<int32_t, int32_t>> stack;
  for (int32_t root = 0; root < n; ++root) {
    if (parents_[root] != kNone) continue;
    depths_[root] = 1;
    enter_[root] = clock++;
    stack.push_back({root, offsets[root]});
    while (!stack.empty()) {
      // These are references into the stack's last element. The push_back below may move it, so
      // neither is used after that call.
      auto& [node, next] = stack.back();
      if (next == offsets[node + 1]) {
        leave_[node] = clock++;
        stack.pop_back();
        continue;
      }
      const int32_t child = children[next++];
      depths_[child] = depths_[node] + 1;
      enter_[child] = clock++;
      stack.push_back({child, offsets[child]});
    }
  }
  // A node no root reaches lies on a cycle of parents.
  for (int32_t v = 0; v < n; ++v) KORVEX_CHECK(enter_[v] >= 0);
}

void DominatorForest::CheckNode(int32_t node) const {
  KORVEX_CHECK(node >= 0 && node < size());
}

int32_t DominatorForest::Parent(int32_t node) const {
  CheckNode(node);
  return parents_[node];
}

int32_t DominatorForest::Depth(int32_t node) const {
  CheckNode(node);
  return depths_[node];
}

bool DominatorForest::Dominates(int32_t ancestor, int32_t node) const {
  CheckNode(ancestor);
  CheckNode(node);
  // In the forest above, node 2 has the interval 2 to 3, node 3 has 4 to 7 and node 4 has 5 to 6:
  // 3 dominates 4, but 2 does not. Equality lets a node dominate itself.
  return enter_[ancestor] <= enter_[node] && leave_[node] <= leave_[ancestor];
}

std::vector<int32_t> DominatorForest::PathToRoot(int32_t node) const {
  CheckNode(node);
  std::vector<int32_t> path;
  path.reserve(depths_[node]);
  for (int32_t v = node; v != kNone; v = parents_[v]) path.push_back(v);
  return path;
}

std::vector<int32_t> ImmediateDominators(
    int32_t count, int32_t entry,
    absl::FunctionRef<const std::vector<int32_t>&(int32_t)> predecessors,
    absl::FunctionRef<const std::vector<int32_t>&(int32_t)> successors) {
  KORVEX_CHECK(entry >= 0 && entry < count);
  // Post-order numbers of the nodes the entry reaches; -1 for the others.
  std::vector<int32_t> post_number(count, -1);
  std::vector<int32_t> post_order;
  std::vector<bool> seen(count, false);
  std::vector<std::pair<int32_t, size_t>> stack = {{entry, 0}};
  seen[entry] = true;
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    const std::vector<int32_t>& after = successors(node);
    if (next == after.size()) {
      post_number[node] = static_cast<int32_t>(post_order.size());
      post_order.push_back(node);
      stack.pop_back();
      continue;
    }
    const int32_t successor = after[next++];
    KORVEX_CHECK(successor >= 0 && successor < count);
    if (seen[successor]) continue;
    // Marked when pushed, not when finished, so cycles and self-loops cannot put a node on the
    // stack twice.
    seen[successor] = true;
    stack.push_back({successor, 0});
  }

  constexpr int32_t kUndecided = -2;
  std::vector<int32_t> idom(count, kUndecided);
  // The entry stands as its own dominator while the loop runs, so that climbing ends there; it
  // becomes kNone at the end.
  idom[entry] = entry;
  // Finds the nearest common dominator by moving up whichever side has the lower post-order
  // number, as a dominator has a higher number than what it dominates. With edges 0 to 1, 0 to 2,
  // 1 to 3 and 2 to 3, nodes 1 and 2 meet at 0.
  auto intersect = [&](int32_t a, int32_t b) {
    while (a != b) {
      while (post_number[a] < post_number[b]) a = idom[a];
      while (post_number[b] < post_number[a]) b = idom[b];
    }
    return a;
  };
  bool changed = true;
  while (changed) {
    changed = false;
    // In reverse post-order a node comes after the one that discovered it, so a first pass already
    // has a decided predecessor to start from. Back edges may call for more passes.
    for (auto it = post_order.rbegin(); it != post_order.rend(); ++it) {
      const int32_t v = *it;
      if (v == entry) continue;
      int32_t chosen = kUndecided;
      for (int32_t p : predecessors(v)) {
        // Skips predecessors the entry does not reach, and those a back edge brings in before they
        // are decided.
        if (post_number[p] < 0 || idom[p] == kUndecided) continue;
        chosen = chosen == kUndecided ? p : intersect(p, chosen);
      }
      if (idom[v] != chosen) {
        idom[v] = chosen;
        changed = true;
      }
    }
  }
  // Nodes the entry does not reach were not visited above and are still undecided, so they become
  // roots.
  for (int32_t& parent : idom) {
    if (parent == kUndecided) parent = DominatorForest::kNone;
  }
  idom[entry] = DominatorForest::kNone;
  return idom;
}

}  // namespace korvex
