/*
 * Pins down the ordering and failure rules of GenericGraph on small hand-built graphs, mostly with
 * string nodes. The tests compare whole neighbour lists, so a change in insertion order, in which
 * parallel edge is taken or in how ties are broken shows up. Broken contracts run through
 * EXPECT_EXIT, which executes the statement in a child process and expects exit code 1; the graph
 * in the parent stays as it was and serves the next check.
 */
#include "model/graph/generic_graph.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Graph = GenericGraph<std::string>;

// Edge targets must be among `nodes`, since AddPredecessor ends the process for an unknown node.
// An edge source need not be: AddSuccessor creates its list on demand, without a node list entry.
Graph MakeGraph(const std::vector<std::string>& nodes,
                const std::vector<std::pair<std::string, std::string>>& edges) {
  Graph graph;
  for (const std::string& node : nodes) graph.AddNode(node);
  for (const auto& [from, to] : edges) graph.AddEdge(from, to);
  return graph;
}

std::string Name(const std::string& node) { return node; }

TEST(GenericGraphTest, TopologicalOrderTieBreaks) {
  struct Case {
    std::vector<std::string> nodes;
    std::vector<std::pair<std::string, std::string>> edges;
    std::vector<std::string> expected;
  };
  // Expected orders are reversed post-orders. For the diamond the walk from a goes down b to d
  // first and finishes d, b, c, a, which reverses to a, c, b, d.
  const Case cases[] = {
      // The later of two successors comes first.
      {{"a", "b", "c"}, {{"a", "b"}, {"a", "c"}}, {"a", "c", "b"}},
      {{"a", "b", "c", "d"},
       {{"a", "b"}, {"a", "c"}, {"b", "d"}, {"c", "d"}},
       {"a", "c", "b", "d"}},
      // The later of two sources comes first.
      {{"x", "y", "z"}, {{"x", "z"}, {"y", "z"}}, {"y", "x", "z"}},
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeGraph(c.nodes, c.edges).TopologicalOrder(), c.expected);
  }
}

TEST(GenericGraphTest, CycleReachableFromASourceDoesNotFail) {
  Graph graph =
      MakeGraph({"s", "a", "b"}, {{"s", "a"}, {"a", "b"}, {"b", "a"}});
  // From s the walk finishes b, a, s: the edge b -> a meets a visited node and is passed over, so
  // all three nodes are counted although no order satisfies both edges of the cycle.
  EXPECT_EQ(graph.TopologicalOrder().size(), 3u);
}

TEST(GenericGraphTest, LongChainIsWalkedWithoutDeepRecursion) {
  GenericGraph<int32_t> graph;
  constexpr int32_t kLength = 200000;
  for (int32_t i = 0; i < kLength; ++i) {
    graph.AddNode(i);
    if (i > 0) graph.AddEdge(i - 1, i);
  }
  const std::vector<int32_t> order = graph.TopologicalOrder();
  ASSERT_EQ(order.size(), static_cast<size_t>(kLength));
  EXPECT_EQ(order.front(), 0);
  EXPECT_EQ(order.back(), kLength - 1);
}

TEST(GenericGraphTest, SourcesAndSinksFollowNodeOrder) {
  Graph graph = MakeGraph({"c", "a", "b", "d"}, {{"a", "b"}, {"c", "b"}});
  EXPECT_THAT(graph.Sources(), ElementsAre("c", "a", "d"));
  EXPECT_THAT(graph.Sinks(), ElementsAre("b", "d"));
}

TEST(GenericGraphTest, RemoveNodeRemovesParallelEdgesAndSelfLoops) {
  Graph graph = MakeGraph({"p", "n", "s"},
                          {{"p", "n"}, {"p", "n"}, {"n", "n"}, {"n", "s"}});
  // The predecessors of n are p, p, n. That first pass takes the self-loop out of both lists of n,
  // so the successor pass then copies a list holding just s.
  graph.RemoveNode("n");
  EXPECT_THAT(graph.Nodes(), ElementsAre("p", "s"));
  EXPECT_THAT(graph.Successors("p"), IsEmpty());
  EXPECT_THAT(graph.Predecessors("s"), IsEmpty());
  EXPECT_FALSE(graph.HasNode("n"));
}

TEST(GenericGraphTest, RedirectEdgesFirstOnlyMovesOneParallelEdge) {
  for (bool first_only : {true, false}) {
    Graph graph = MakeGraph({"old", "new", "c"}, {{"old", "c"}, {"old", "c"}});
    // The node old has two entries for c. With first_only the first move takes c out of the
    // pending set, so the second entry is skipped; the replaced predecessor keeps its front
    // position, giving new, old.
    graph.RedirectEdges("old", "new", {"c"}, first_only);
    if (first_only) {
      EXPECT_THAT(graph.Successors("old"), ElementsAre("c"));
      EXPECT_THAT(graph.Successors("new"), ElementsAre("c"));
      EXPECT_THAT(graph.Predecessors("c"), ElementsAre("new", "old"));
    } else {
      EXPECT_THAT(graph.Successors("old"), IsEmpty());
      EXPECT_THAT(graph.Successors("new"), ElementsAre("c", "c"));
      EXPECT_THAT(graph.Predecessors("c"), ElementsAre("new", "new"));
    }
  }
}

TEST(GenericGraphTest, RedirectEdgesNeverMovesAnEdgeToTheTarget) {
  Graph graph = MakeGraph({"old", "new", "c"},
                          {{"old", "new"}, {"old", "c"}, {"x", "c"}});
  // Here x has a successor list but no node list entry. The name unrelated is never looked up in
  // the graph, because the loop runs over the successors of old and merely tests them against the
  // listed names.
  graph.RedirectEdges("old", "new", {"new", "c", "unrelated"}, false);
  EXPECT_THAT(graph.Successors("old"), ElementsAre("new"));
  EXPECT_THAT(graph.Successors("new"), ElementsAre("c"));
  EXPECT_THAT(graph.Predecessors("c"), ElementsAre("new", "x"));
}

TEST(GenericGraphTest, InducedSubgraph) {
  Graph chain = MakeGraph({"a", "b", "c"}, {{"a", "b"}, {"b", "c"}});
  Graph ac(chain, std::set<std::string>{"a", "c"});
  EXPECT_THAT(ac.Nodes(), ElementsAre("a", "c"));
  EXPECT_THAT(ac.Successors("a"), IsEmpty());

  Graph parallel = MakeGraph({"b", "a"}, {{"a", "b"}, {"a", "b"}, {"b", "b"}});
  Graph ab(parallel, std::set<std::string>{"b", "a"});
  EXPECT_THAT(ab.Nodes(), ElementsAre("a", "b"));
  EXPECT_THAT(ab.Successors("a"), ElementsAre("b"));
  EXPECT_THAT(ab.Predecessors("b"), ElementsAre("a", "b"));
}

TEST(GenericGraphTest, CopyIsDeep) {
  Graph graph = MakeGraph({"a", "b"}, {{"a", "b"}});
  Graph copy = graph;
  copy.RemoveNode("b");
  EXPECT_THAT(graph.Successors("a"), ElementsAre("b"));
}

TEST(GenericGraphTest, ToString) {
  EXPECT_EQ(GenericGraphToString<std::string>(Graph(), Name),
            "GenericGraph: \n");
  EXPECT_EQ(GenericGraphToString<std::string>(
                MakeGraph({"a", "b"}, {{"a", "b"}}), Name),
            "GenericGraph: \n"
            "  node: a, in[], out[b ]\n"
            "  node: b, in[a ], out[]\n");
}

TEST(GenericGraphTest, PointerGraphChecksBothLists) {
  int x = 0, y = 0;
  GenericGraph<int*> graph;
  graph.AddNode(&x);
  graph.AddNode(&y);
  graph.AddEdge(&x, &y);
  EXPECT_TRUE(graph.HasEdge(&x, &y));
  EXPECT_FALSE(graph.HasEdge(&y, &x));
  graph.RemoveSuccessor(&x, &y);  // Leaves the predecessor list behind.
  // The successor list now says no and the predecessor list yes, and for pointer nodes HasEdge
  // compares the two.
  EXPECT_EXIT(graph.HasEdge(&x, &y), ::testing::ExitedWithCode(1), "");
}

// Removal takes the first occurrence of a repeated neighbour; the others
// keep their places.
TEST(GenericGraphTest, RemovalTakesTheFirstOccurrence) {
  Graph graph = MakeGraph({"a", "b", "c", "d"},
                          {{"a", "c"}, {"b", "c"}, {"a", "c"}, {"a", "d"}});
  graph.AddSuccessor("a", "c");  // a: [c, c, d, c]
  graph.RemoveSuccessor("a", "c");
  EXPECT_THAT(graph.Successors("a"), ElementsAre("c", "d", "c"));
  graph.RemovePredecessor("c", "a");  // c: [a, b, a]
  EXPECT_THAT(graph.Predecessors("c"), ElementsAre("b", "a"));
}

TEST(GenericGraphDeathTest, BrokenContracts) {
  Graph graph = MakeGraph({"a", "b"}, {{"a", "b"}});
  EXPECT_EXIT(graph.AddNode("a"), ::testing::ExitedWithCode(1), "");
  // The successor entry is appended before the predecessor lookup fails, so a is left with a
  // successor that is no node, but just in the child process.
  EXPECT_EXIT(graph.AddEdge("a", "missing"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(graph.RemoveSuccessor("b", "a"), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EXIT(graph.RemoveNode("missing"), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(GenericGraphToString<std::string>(graph, nullptr),
              ::testing::ExitedWithCode(1), "");
  // A graph whose only nodes form a cycle has no source.
  Graph cycle = MakeGraph({"a", "b"}, {{"a", "b"}, {"b", "a"}});
  EXPECT_EXIT(cycle.TopologicalOrder(), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(graph.ReplacePredecessor("b", "x", "a"),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(graph.OnlyPredecessor("a"), ::testing::ExitedWithCode(1), "");
  // An edge only one list records.
  Graph half = MakeGraph({"a", "b"}, {});
  half.AddSuccessor("a", "b");
  // With string nodes HasEdge does not compare the lists itself, so the mismatch is caught by the
  // constructor's own check.
  EXPECT_EXIT(Graph(half, {"a", "b"}), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
