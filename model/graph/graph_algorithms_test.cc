#include "model/graph/graph_algorithms.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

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
  EXPECT_EQ(ValidateGraphCut(bypass, {"b"}).status(),
            absl::FailedPreconditionError("Not a valid graph cut."));

  const NameGraph two_parts =
      MakeNameGraph({"a", "b", "x", "y"}, {{"a", "b"}, {"x", "y"}});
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
  EXPECT_EQ(cycles[0].back(), 0);
}

TEST(ReachabilityTest, ChainAncestorsAndDescendants) {
  const IntGraph chain = MakeIntGraph({1, 2, 3}, {{1, 2}, {2, 3}});
  const ReachabilitySets ancestors = AncestorSets(chain);
  EXPECT_THAT(ancestors.Members(1), UnorderedElementsAre(1));
  EXPECT_THAT(ancestors.Members(2), UnorderedElementsAre(1, 2));
  EXPECT_THAT(ancestors.Members(3), UnorderedElementsAre(1, 2, 3));
  const ReachabilitySets descendants = DescendantSets(chain);
  EXPECT_THAT(descendants.Members(1), UnorderedElementsAre(1, 2, 3));
  EXPECT_THAT(descendants.Members(2), UnorderedElementsAre(2, 3));
  EXPECT_THAT(descendants.Members(3), UnorderedElementsAre(3));
}

TEST(ReachabilityTest, Diamond) {
  const IntGraph diamond =
      MakeIntGraph({1, 2, 3, 4}, {{1, 2}, {1, 3}, {2, 4}, {3, 4}});
  EXPECT_THAT(AncestorSets(diamond).Members(4),
              UnorderedElementsAre(1, 2, 3, 4));
  EXPECT_THAT(DescendantSets(diamond).Members(2), UnorderedElementsAre(2, 4));
}

// Sets that span many words of bits, beside nodes they do not reach.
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
  const IntGraph graph = MakeIntGraph(nodes, edges);
  const ReachabilitySets ancestors = AncestorSets(graph);
  EXPECT_EQ(ancestors.Members(200).size(), 200u);
  EXPECT_TRUE(ancestors.Contains(130, 1));
  EXPECT_TRUE(ancestors.Contains(130, 130));
  EXPECT_FALSE(ancestors.Contains(1, 130));
  EXPECT_FALSE(ancestors.Contains(200, 300));
  EXPECT_THAT(ancestors.Members(301), ElementsAre(300, 301));
  const ReachabilitySets descendants = DescendantSets(graph);
  const std::vector<int32_t> below = descendants.Members(65);
  ASSERT_EQ(below.size(), 136u);
  EXPECT_EQ(below.front(), 65);
  EXPECT_EQ(below.back(), 200);
  EXPECT_TRUE(descendants.Contains(65, 199));
  EXPECT_FALSE(descendants.Contains(199, 65));
}

}  // namespace
}  // namespace korvex
