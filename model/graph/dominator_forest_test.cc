#include "model/graph/dominator_forest.h"

#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace korvex {
namespace {

constexpr int32_t kNone = DominatorForest::kNone;

TEST(DominatorForestTest, AncestryDepthAndPaths) {
  // 0 -> 1 -> {2, 3}, 3 -> 4; 5 is a root of its own.
  const DominatorForest forest({kNone, 0, 1, 1, 3, kNone});
  EXPECT_TRUE(forest.Dominates(0, 4));
  EXPECT_TRUE(forest.Dominates(3, 4));
  EXPECT_TRUE(forest.Dominates(4, 4));
  EXPECT_FALSE(forest.Dominates(2, 4));
  EXPECT_FALSE(forest.Dominates(4, 3));
  EXPECT_FALSE(forest.Dominates(5, 4));
  EXPECT_FALSE(forest.Dominates(0, 5));
  EXPECT_EQ(forest.Depth(4), 4);
  EXPECT_EQ(forest.Depth(5), 1);
  EXPECT_EQ(forest.PathToRoot(4), (std::vector<int32_t>{4, 3, 1, 0}));
}

TEST(DominatorForestDeathTest, ParentsOnACycleAreFatal) {
  EXPECT_DEATH(DominatorForest({kNone, 2, 1}), "");
}

// Dominator sets by their definition, from full sets down to the fixed
// point: the entry has itself, every other node itself and what all its
// predecessors share; nodes the entry does not reach keep full sets.
std::vector<std::vector<bool>> DominatorSets(
    const std::vector<std::vector<int32_t>>& predecessors, int32_t entry) {
  const size_t n = predecessors.size();
  std::vector<std::vector<bool>> sets(n, std::vector<bool>(n, true));
  sets[entry].assign(n, false);
  sets[entry][entry] = true;
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t v = 0; v < n; ++v) {
      if (static_cast<int32_t>(v) == entry) continue;
      std::vector<bool> meet(n, true);
      for (int32_t p : predecessors[v]) {
        for (size_t d = 0; d < n; ++d) meet[d] = meet[d] && sets[p][d];
      }
      meet[v] = true;
      if (meet != sets[v]) {
        sets[v] = meet;
        changed = true;
      }
    }
  }
  return sets;
}

// Random graphs with forward edges, back edges, self-loops and nodes the
// entry does not reach: a node's ancestors in the forest of the immediate
// dominators are its dominators.
TEST(ImmediateDominatorsTest, TheForestHoldsTheDominatorSets) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 300; ++trial) {
    const int32_t n = 1 + static_cast<int32_t>(random() % 24);
    std::vector<std::vector<int32_t>> predecessors(n);
    std::vector<std::vector<int32_t>> successors(n);
    for (int32_t v = 1; v < n; ++v) {
      const int32_t edges = static_cast<int32_t>(random() % 3);
      for (int32_t e = 0; e < edges; ++e) {
        // Mostly from earlier nodes; now and then from any node.
        const int32_t u = random() % 4 == 0
                              ? static_cast<int32_t>(random() % n)
                              : static_cast<int32_t>(random() % v);
        predecessors[v].push_back(u);
        successors[u].push_back(v);
      }
    }
    const std::vector<std::vector<bool>> sets = DominatorSets(predecessors, 0);
    const std::vector<int32_t> idom = ImmediateDominators(
        n, 0,
        [&](int32_t v) -> const std::vector<int32_t>& {
          return predecessors[v];
        },
        [&](int32_t v) -> const std::vector<int32_t>& {
          return successors[v];
        });
    const DominatorForest forest(idom);
    for (int32_t v = 0; v < n; ++v) {
      // Unreachable nodes are roots of their own, and keep full sets.
      const bool reachable = v == 0 || idom[v] != kNone;
      for (int32_t d = 0; d < n; ++d) {
        if (!reachable) {
          ASSERT_TRUE(sets[v][d]) << "trial " << trial;
          continue;
        }
        ASSERT_EQ(forest.Dominates(d, v), sets[v][d])
            << "trial " << trial << ", " << d << " over " << v;
      }
    }
  }
}

}  // namespace
}  // namespace korvex
