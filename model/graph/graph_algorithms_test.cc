/*
 * Checks graph cuts, cycle finding, ancestor queries and greatest descendants, first on graphs
 * small enough to follow by hand and then on larger ones. The larger reachability results are
 * mostly compared pair by pair with Reaches, a plain search that uses neither the topological
 * order nor rows of bits and so gives an independent answer. LayeredGraph supplies a shared,
 * well-connected input whose ids differ from its positions.
 */
#include "model/graph/graph_algorithms.h"

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

NameGraph MakeNameGraph(
    const std::vector<std::string>& nodes,
    const std::vector<std::pair<std::string, std::string>>& edges) {
  NameGraph graph;
  for (const std::string& node : nodes) graph.AddNode(node);
  for (const auto& [from, to] : edges) graph.AddEdge(from, to);
  return graph;
}

IntGraph MakeIntGraph(const std::vector<int32_t>& nodes,
                      const std::vector<std::pair<int32_t, int32_t>>& edges) {
  IntGraph graph;
  for (int32_t node : nodes) graph.AddNode(node);
  for (const auto& [from, to] : edges) graph.AddEdge(from, to);
  return graph;
}

TEST(GraphCutTest, ChainSplitsAtTheCut) {
  const NameGraph chain =
      MakeNameGraph({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}});
  // Dropping a -> b leaves {a} and {b, c}; the seeds are a, the predecessor of the cut, and b.
  absl::StatusOr<std::vector<NameGraph>> parts = ValidateGraphCut(chain, {"b"});
  ASSERT_TRUE(parts.ok()) << parts.status();
  ASSERT_EQ(parts->size(), 2u);
  const NameGraph& before = (*parts)[0];
  const NameGraph& after = (*parts)[1];
  EXPECT_THAT(before.Nodes(), ElementsAre("a"));
  EXPECT_THAT(before.Successors("a"), IsEmpty());
  EXPECT_THAT(after.Nodes(), ElementsAre("b", "c"));
  EXPECT_THAT(after.Predecessors("b"), IsEmpty());
  EXPECT_THAT(after.Successors("b"), ElementsAre("c"));
  // The given graph is untouched.
  EXPECT_THAT(chain.Successors("a"), ElementsAre("b"));
}

TEST(GraphCutTest, Errors) {
  const NameGraph bypass =
      MakeNameGraph({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}, {"a", "c"}});
  // With a -> b dropped, a still joins c and c joins b, so the flood from either seed covers the
  // whole graph and a is found on both sides.
  EXPECT_EQ(ValidateGraphCut(bypass, {"b"}).status(),
            absl::FailedPreconditionError("Not a valid graph cut."));

  const NameGraph two_parts =
      MakeNameGraph({"a", "b", "x", "y"}, {{"a", "b"}, {"x", "y"}});
  // The sides are {a} and {b}; x is the first node on neither.
  EXPECT_EQ(ValidateGraphCutOf(&two_parts, {"b"}).status(),
            absl::FailedPreconditionError("Not a connected graph."));
}

TEST(GraphCutDeathTest, NullGraphAndEmptyCut) {
  const NameGraph chain = MakeNameGraph({"a", "b"}, {{"a", "b"}});
  EXPECT_EXIT(ValidateGraphCutOf(nullptr, {"b"}).IgnoreError(),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(ValidateGraphCut(chain, {}).IgnoreError(),
              ::testing::ExitedWithCode(1), "");
}

TEST(FindCyclesTest, ComponentsAndOrder) {
  const IntGraph acyclic = MakeIntGraph({1, 2}, {{1, 2}});
  EXPECT_THAT(FindCycles(&acyclic), IsEmpty());
  const IntGraph self_loop = MakeIntGraph({1}, {{1, 1}});
  EXPECT_THAT(FindCycles(&self_loop), IsEmpty());

  const IntGraph pair = MakeIntGraph({1, 2}, {{1, 2}, {2, 1}});
  EXPECT_THAT(FindCycles(&pair), ElementsAre(ElementsAre(2, 1)));

  // Two cycles joined by an edge: the downstream root finishes first.
  const IntGraph two = MakeIntGraph(
      {1, 2, 3, 4, 5}, {{1, 2}, {2, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 3}});
  EXPECT_THAT(FindCycles(&two),
              ElementsAre(ElementsAre(5, 4, 3), ElementsAre(2, 1)));
}

TEST(FindCyclesTest, LongCycleIsWalkedWithoutDeepRecursion) {
  constexpr int32_t kLength = 200000;
  IntGraph ring;
  for (int32_t i = 0; i < kLength; ++i) ring.AddNode(i);
  for (int32_t i = 0; i < kLength; ++i) ring.AddEdge(i, (i + 1) % kLength);
  const std::vector<std::vector<int32_t>> cycles = FindCycles(&ring);
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_EQ(cycles[0].size(), static_cast<size_t>(kLength));
  // Node 0 is entered first, so it is the root at the bottom of the component stack and is popped
  // last.
  EXPECT_EQ(cycles[0].back(), 0);
}

// Whether `to` is reached from `from` along edges, by a plain walk.
bool Reaches(const IntGraph& graph, int32_t from, int32_t to) {
  std::vector<int32_t> stack = {from};
  // The start counts as reached without any edge, which matches IsAncestor holding for a node and
  // itself.
  absl::flat_hash_set<int32_t> seen = {from};
  while (!stack.empty()) {
    const int32_t node = stack.back();
    stack.pop_back();
    if (node == to) return true;
    for (int32_t next : graph.Successors(node)) {
      if (seen.insert(next).second) stack.push_back(next);
    }
  }
  return false;
}

// 150 nodes (rows of several words), ids unlike their topological indices,
// edges from nodes to the next one and to ones 7, 64 and 70 further.
IntGraph LayeredGraph() {
  constexpr int32_t kCount = 150;
  IntGraph graph;
  for (int32_t i = 0; i < kCount; ++i) graph.AddNode(1000 - 3 * i);
  const auto add = [&](int32_t from, int32_t step, bool wanted) {
    // Steps go to a higher i, so the graph has no cycle; a step past the last node is left out.
    // Ids fall from 1000 to 553 as i grows.
    if (wanted && from + step < kCount) {
      graph.AddEdge(1000 - 3 * from, 1000 - 3 * (from + step));
    }
  };
  for (int32_t i = 0; i < kCount; ++i) {
    add(i, 1, i % 10 != 9);
    add(i, 7, i % 4 == 1);
    add(i, 64, i % 5 == 0);
    add(i, 70, i % 3 == 0);
  }
  return graph;
}

TEST(ReachabilityTest, AncestorIndexMatchesAWalk) {
  const IntGraph chain = MakeIntGraph({1, 2, 3}, {{1, 2}, {2, 3}});
  const AncestorIndex chain_index(chain);
  EXPECT_TRUE(chain_index.IsAncestor(1, 3));
  EXPECT_TRUE(chain_index.IsAncestor(2, 2));
  EXPECT_FALSE(chain_index.IsAncestor(3, 1));
  const IntGraph diamond =
      MakeIntGraph({1, 2, 3, 4}, {{1, 2}, {1, 3}, {2, 4}, {3, 4}});
  const AncestorIndex diamond_index(diamond);
  EXPECT_TRUE(diamond_index.IsAncestor(1, 4));
  EXPECT_FALSE(diamond_index.IsAncestor(2, 3));
  // The topological order is 1, 3, 2, 4, so 3 stands before 2 without being its ancestor.
  EXPECT_FALSE(diamond_index.IsAncestor(3, 2));

  const IntGraph graph = LayeredGraph();
  const AncestorIndex index(graph);
  int32_t reached = 0;
  for (int32_t a : graph.Nodes()) {
    for (int32_t b : graph.Nodes()) {
      const bool expected = Reaches(graph, a, b);
      reached += expected ? 1 : 0;
      ASSERT_EQ(index.IsAncestor(a, b), expected) << a << " -> " << b;
    }
  }
  // Neither nearly empty nor every forward pair.
  EXPECT_GT(reached, 5000);
  // The bound, 11325, counts each pair in which the first node does not stand after the second,
  // self pairs included.
  EXPECT_LT(reached, 150 * 151 / 2);
}

TEST(ReachabilityTest, GreatestDescendantsTakesTheGreatestKeyBelow) {
  // 1 -> 2 -> 4, 1 -> 3; 5 alone. Keys: 4 above 3 above 2, 1 greatest of all.
  const IntGraph graph =
      MakeIntGraph({1, 2, 3, 4, 5}, {{1, 2}, {1, 3}, {2, 4}});
  const absl::flat_hash_map<int32_t, int64_t> keys = {
      {1, 9}, {2, 1}, {3, 5}, {4, 7}, {5, 0}};
  // The pass runs from the sinks up: 2 with key 1 takes 4 with key 7, then 1 compares its own 9
  // with 7 and 5 and stays.
  const auto greatest =
      GreatestDescendants(graph, [&](int32_t node) { return keys.at(node); });
  EXPECT_EQ(greatest.at(1), 1);
  EXPECT_EQ(greatest.at(2), 4);
  EXPECT_EQ(greatest.at(3), 3);
  EXPECT_EQ(greatest.at(4), 4);
  EXPECT_EQ(greatest.at(5), 5);
  // A descendant of an equal key does not displace the node itself.
  const IntGraph tied = MakeIntGraph({1, 2, 3}, {{1, 2}, {2, 3}});
  const auto all_tied = GreatestDescendants(tied, [](int32_t) { return -1; });
  EXPECT_EQ(all_tied.at(1), 1);
  EXPECT_EQ(all_tied.at(2), 2);

  // Distinct keys in no order of the graph's: node 1000 - 3i has key
  // 53i mod 150.
  const IntGraph layered = LayeredGraph();
  // The division gives back i exactly, and since 53 and 150 share no factor, the 150 keys are
  // distinct. For i = 3 the node is 991 and the key is 159 mod 150 = 9.
  const auto key = [](int32_t node) -> int64_t {
    return (1000 - node) / 3 * 53 % 150;
  };
  const auto by_key = GreatestDescendants(layered, key);
  for (int32_t a : layered.Nodes()) {
    int32_t expected = a;
    for (int32_t b : layered.Nodes()) {
      if (key(b) > key(expected) && Reaches(layered, a, b)) expected = b;
    }
    ASSERT_EQ(by_key.at(a), expected) << a;
  }
}

// Rows that span many words of bits, beside nodes they do not reach.
TEST(ReachabilityTest, LongChainBesideAPair) {
  std::vector<int32_t> nodes;
  std::vector<std::pair<int32_t, int32_t>> edges;
  for (int32_t i = 1; i <= 200; ++i) {
    nodes.push_back(i);
    if (i > 1) edges.push_back({i - 1, i});
  }
  nodes.push_back(300);
  nodes.push_back(301);
  edges.push_back({300, 301});
  // The index copies what it needs into its own map and rows, so the temporary graph may go away.
  // The topological order is 300, 301, 1, ..., 200: node n of the chain sits at position n + 1.
  const AncestorIndex index(MakeIntGraph(nodes, edges));
  EXPECT_TRUE(index.IsAncestor(1, 200));
  EXPECT_TRUE(index.IsAncestor(1, 130));
  EXPECT_TRUE(index.IsAncestor(130, 130));
  EXPECT_FALSE(index.IsAncestor(130, 1));
  // Node 300 is at position 0, in a word that the row of 200 does hold because of node 1 at
  // position 2, so the single bit decides.
  EXPECT_FALSE(index.IsAncestor(300, 200));
  // Node 200 is at position 201, in word 3, while the row of 301 holds word 0 alone.
  EXPECT_FALSE(index.IsAncestor(200, 301));
  EXPECT_TRUE(index.IsAncestor(300, 301));
  EXPECT_TRUE(index.IsAncestor(65, 199));
  EXPECT_FALSE(index.IsAncestor(199, 65));
}

// Rows whose words lie far apart: nodes alone, and joins of two chains
// whose ancestors leave whole words between them empty. No node reaches
// one it has no road to, whichever word each lies in.
TEST(ReachabilityTest, RowsWithGapsBetweenTheirWords) {
  std::vector<int32_t> nodes;
  std::vector<std::pair<int32_t, int32_t>> edges;
  for (int32_t i = 1; i <= 300; ++i) nodes.push_back(i);
  // 1 -> 2 -> 3 and 290 -> 291, both into 300.
  edges = {{1, 2}, {2, 3}, {3, 300}, {290, 291}, {291, 300}};
  const IntGraph graph = MakeIntGraph(nodes, edges);
  // In the topological order 290 and 291 are at 8 and 9, and 1, 2, 3, 300 at 296 to 299, so the
  // row of 300 keeps places 0 and 4. A query for node 200, at position 99, falls in word 1; the
  // search lands on place 4 and the answer must be no.
  const AncestorIndex index(graph);
  for (int32_t a : graph.Nodes()) {
    for (int32_t b : graph.Nodes()) {
      ASSERT_EQ(index.IsAncestor(a, b), Reaches(graph, a, b))
          << a << " -> " << b;
    }
  }
}

}  // namespace

}  // namespace korvex
