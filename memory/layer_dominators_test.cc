#include "memory/layer_dominators.h"

#include <random>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/source_ordering.h"
#include "memory/testing/graph_builders.h"
#include "model/testing/graph_of.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using ::korvex::testing::L;
using ::korvex::testing::NamesOf;
using ::korvex::testing::RandomLayerList;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class Graph {
 public:
  explicit Graph(const std::vector<model::LayerProto>& layers)
      : graph_(GraphOf(layers)) {}
  Layer* operator()(const std::string& name) const {
    return &graph_->LayerByName(name);
  }
  const LayerGraph& graph() const { return *graph_; }

 private:
  std::unique_ptr<LayerGraph> graph_;
};

TEST(LayerDominatorsTest, Diamond) {
  Graph g({L("a", k::kInput), L("b", k::kVector, {"a"}),
           L("c", k::kVector, {"a"}), L("d", k::kVector, {"b", "c"})});
  LayerDominators result;
  ComputeLayerDominators(g.graph(), &result);
  EXPECT_THAT(result.dominators.Members(g("d")),
              UnorderedElementsAre(g("a"), g("d")));
  EXPECT_THAT(result.dominators.Members(g("b")),
              UnorderedElementsAre(g("a"), g("b")));
  // B and C are no nodes, so their frontier edges to D are dropped.
  EXPECT_THAT(result.frontier_graph.Nodes(), ElementsAre(g("a")));

  LayerSetMap post;
  ComputeLayerPostDominators(g.graph(), &post);
  EXPECT_THAT(post.Members(g("a")), UnorderedElementsAre(g("a"), g("d")));
  EXPECT_THAT(post.Members(g("d")), UnorderedElementsAre(g("d")));
}

TEST(LayerDominatorsTest, TwoSourcesJoin) {
  Graph g({L("s1", k::kInput), L("s2", k::kInput),
           L("j", k::kVector, {"s1", "s2"})});
  LayerDominators result;
  ComputeLayerDominators(g.graph(), &result);
  EXPECT_THAT(result.dominators.Members(g("j")), UnorderedElementsAre(g("j")));
  EXPECT_THAT(result.frontier_graph.Nodes(),
              ElementsAre(g("s1"), g("s2"), g("j")));
  EXPECT_THAT(result.frontier_graph.Successors(g("s1")), ElementsAre(g("j")));
  EXPECT_THAT(result.frontier_graph.Successors(g("s2")), ElementsAre(g("j")));
}

TEST(LayerDominatorsTest, BackEdgeLeavesTheLoopWithoutItsEntry) {
  // The jump z enters the block l from later in model order.
  model::LayerProto enter = L("j", k::kJumpOp, {"p"});
  enter.mutable_jump_op()->set_target_branch("l");
  model::LayerProto back = L("z", k::kJumpOp, {"m"});
  back.mutable_jump_op()->set_target_branch("l");
  model::LayerProto block = L("l", k::kBlockEntrance, {"j", "z"});
  block.mutable_block_entrance()->add_arguments("x");
  Graph g({L("p", k::kInput), enter, block, L("m", k::kVector, {"x"}), back});
  LayerDominators result;
  ComputeLayerDominators(g.graph(), &result);
  EXPECT_THAT(result.dominators.Members(g("l")), UnorderedElementsAre(g("l")));
  EXPECT_THAT(result.dominators.Members(g("m")),
              UnorderedElementsAre(g("l"), g("m")));
  EXPECT_THAT(result.dominators.Members(g("z")),
              UnorderedElementsAre(g("l"), g("m"), g("z")));
}

TEST(LayerDominatorsTest, SingleSource) {
  Graph g({L("a", k::kInput)});
  LayerDominators result;
  ComputeLayerDominators(g.graph(), &result);
  EXPECT_THAT(result.dominators.Members(g("a")), UnorderedElementsAre(g("a")));
  EXPECT_THAT(result.frontier_graph.Nodes(), ElementsAre(g("a")));
  LayerSetMap post;
  ComputeLayerPostDominators(g.graph(), &post);
  EXPECT_THAT(post.Members(g("a")), UnorderedElementsAre(g("a")));
}

// Random graphs of several sources, chains, joins and layers read by many:
// each layer's dominators and post-dominators are its sets by definition
// (itself and what all its inputs, or all its consumers, share), and the
// frontier graph has an edge X -> C exactly where X is in the dominators
// of an input of C and not in those of C, among the nodes it has.
TEST(LayerDominatorsTest, SetsAndFrontierOfRandomGraphs) {
  std::mt19937 random(3);
  for (int trial = 0; trial < 150; ++trial) {
    const int count = 2 + static_cast<int>(random() % 30);
    std::vector<model::LayerProto> layers;
    for (int i = 0; i < count; ++i) {
      const std::string name = "l" + std::to_string(i);
      if (i == 0 || random() % 6 == 0) {
        layers.push_back(L(name, k::kInput));
        continue;
      }
      std::vector<std::string> inputs = {"l" + std::to_string(random() % i)};
      if (random() % 3 == 0) {
        inputs.push_back("l" + std::to_string(random() % i));
      }
      layers.push_back(
          L(name, inputs.size() == 1 ? k::kPooling : k::kVector, inputs));
    }
    Graph g(layers);
    const std::vector<Layer*>& order = g.graph().layers();
    // By definition, in model order for dominators and the other way for
    // post-dominators.
    absl::flat_hash_map<Layer*, LayerSet> dominators;
    for (Layer* layer : order) {
      LayerSet meet;
      for (size_t i = 0; i < layer->inputs().size(); ++i) {
        const LayerSet& of_input = dominators.at(layer->inputs()[i]);
        if (i == 0) {
          meet = of_input;
          continue;
        }
        absl::erase_if(meet, [&](Layer* d) { return !of_input.contains(d); });
      }
      meet.insert(layer);
      dominators[layer] = meet;
    }
    absl::flat_hash_map<Layer*, LayerSet> post;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      Layer* layer = *it;
      LayerSet meet;
      for (size_t i = 0; i < layer->outputs().size(); ++i) {
        const LayerSet& of_consumer = post.at(layer->outputs()[i]);
        if (i == 0) {
          meet = of_consumer;
          continue;
        }
        absl::erase_if(meet,
                       [&](Layer* d) { return !of_consumer.contains(d); });
      }
      meet.insert(layer);
      post[layer] = meet;
    }

    LayerDominators result;
    ComputeLayerDominators(g.graph(), &result);
    LayerSetMap post_result;
    ComputeLayerPostDominators(g.graph(), &post_result);
    for (Layer* layer : order) {
      ASSERT_EQ(result.dominators.Members(layer), dominators.at(layer))
          << "trial " << trial << ", " << layer->name();
      ASSERT_EQ(result.dominators.Size(layer),
                static_cast<int32_t>(dominators.at(layer).size()));
      ASSERT_EQ(post_result.Members(layer), post.at(layer))
          << "trial " << trial << ", " << layer->name();
      ASSERT_EQ(post_result.Size(layer),
                static_cast<int32_t>(post.at(layer).size()));
      for (Layer* member : order) {
        ASSERT_EQ(post_result.Contains(layer, member),
                  post.at(layer).contains(member));
        ASSERT_EQ(result.dominators.Contains(layer, member),
                  dominators.at(layer).contains(member));
      }
    }

    // The frontier graph as it is defined: nodes are the sources, then
    // each consumer the first time it receives an edge from a node; the
    // edges from the differences in model order, each difference top
    // first.
    GenericGraph<Layer*> frontier;
    for (Layer* source : g.graph().SourceLayers()) frontier.AddNode(source);
    for (Layer* layer : order) {
      for (Layer* consumer : layer->outputs()) {
        for (Layer* dominator : order) {
          if (!dominators.at(layer).contains(dominator) ||
              dominators.at(consumer).contains(dominator) ||
              !frontier.HasNode(dominator)) {
            continue;
          }
          if (!frontier.HasNode(consumer)) frontier.AddNode(consumer);
          if (!frontier.HasEdge(dominator, consumer)) {
            frontier.AddEdge(dominator, consumer);
          }
        }
      }
    }
    ASSERT_EQ(result.frontier_graph.Nodes(), frontier.Nodes())
        << "trial " << trial;
    for (Layer* node : frontier.Nodes()) {
      ASSERT_EQ(result.frontier_graph.Successors(node),
                frontier.Successors(node))
          << "trial " << trial << ", " << node->name();
      ASSERT_EQ(result.frontier_graph.Predecessors(node),
                frontier.Predecessors(node))
          << "trial " << trial << ", " << node->name();
    }
  }
}

TEST(LayerHeightsTest, MovementLayersWeighNothingWhenSkipped) {
  Graph g({L("a", k::kInput), L("s", k::kSlice, {"a"}),
           L("b", k::kVector, {"s"}), L("c", k::kVector, {"b"})});
  LayerHeights skipping{true, {}};
  ComputeLayerHeights(g.graph(), &skipping);
  EXPECT_EQ(skipping.heights[g("c")], 0);
  EXPECT_EQ(skipping.heights[g("b")], 1);
  EXPECT_EQ(skipping.heights[g("s")], 1);
  EXPECT_EQ(skipping.heights[g("a")], 2);
  LayerHeights counting;
  ComputeLayerHeights(g.graph(), &counting);
  EXPECT_EQ(counting.heights[g("a")], 3);
  // A concatenation, a spill and a fetch weigh nothing either.
  Graph joined({L("a", k::kInput), L("cat", k::kConcatenation, {"a"}),
                L("spill", k::kSpill, {"cat"}),
                L("fetch", k::kFetch, {"spill"}), L("b", k::kVector, {"fetch"}),
                L("c", k::kVector, {"b"})});
  LayerHeights skipped{true, {}};
  ComputeLayerHeights(joined.graph(), &skipped);
  EXPECT_EQ(skipped.heights[joined("fetch")], 1);
  EXPECT_EQ(skipped.heights[joined("cat")], 1);
  EXPECT_EQ(skipped.heights[joined("a")], 2);
}

std::vector<std::string> Ordered(const Graph& g) {
  LayerHeights heights{true, {}};
  ComputeLayerHeights(g.graph(), &heights);
  LayerDominators dominators;
  ComputeLayerDominators(g.graph(), &dominators);
  std::vector<Layer*> sources = g.graph().SourceLayers();
  OrderSourceLayers(heights, dominators, sources, 0, sources.size());
  return NamesOf(sources);
}

TEST(OrderSourceLayersTest, TallestNonConstantFirst) {
  // a has height 3, b height 5; both join the same tail.
  Graph g({L("c1", k::kConstant), L("a", k::kInput), L("b", k::kInput),
           L("b1", k::kVector, {"b"}), L("b2", k::kVector, {"b1"}),
           L("j1", k::kVector, {"a", "b2", "c1"}), L("t1", k::kVector, {"j1"}),
           L("t2", k::kVector, {"t1"}), L("t3", k::kVector, {"t2"})});
  EXPECT_EQ(Ordered(g)[0], "b");
}

TEST(OrderSourceLayersTest, AllConstantsTakeTheLastAndTiesTheEarliest) {
  Graph constants({L("c1", k::kConstant), L("c2", k::kConstant),
                   L("j", k::kVector, {"c1", "c2"})});
  EXPECT_EQ(Ordered(constants)[0], "c2");
  Graph equal(
      {L("a", k::kInput), L("b", k::kInput), L("j", k::kVector, {"a", "b"})});
  EXPECT_THAT(Ordered(equal), ElementsAre("a", "b"));
}

TEST(OrderSourceLayersTest, SourcesThatNeverMeetGoLast) {
  // x never joins a's part of the graph; b joins it one frontier step on.
  Graph g({L("x", k::kInput), L("a", k::kInput), L("b", k::kInput),
           L("a1", k::kVector, {"a"}), L("a2", k::kVector, {"a1"}),
           L("a3", k::kVector, {"a2"}), L("j", k::kVector, {"a3", "b"}),
           L("x1", k::kVector, {"x"})});
  LayerDominators dominators;
  ComputeLayerDominators(g.graph(), &dominators);
  const LayerDepths meet = ComputeMeetDepths(dominators, g("a"));
  EXPECT_EQ(meet.at(g("a")), 0);
  EXPECT_EQ(meet.at(g("b")), 1);
  EXPECT_EQ(meet.at(g("x")), kNeverMeets);
  EXPECT_THAT(Ordered(g), ElementsAre("a", "b", "x"));
}

TEST(MeetDepthTest, FrontierDepthsAreLongestPaths) {
  // a reaches d at once and through b and c (the edges in that order, one
  // twice); s meets a's part at d, three steps on from a.
  Graph g({L("a", k::kInput), L("b", k::kPooling, {"a"}),
           L("c", k::kPooling, {"b"}), L("d", k::kPooling, {"c"}),
           L("s", k::kInput)});
  LayerDominators dominators;
  GenericGraph<Layer*>& frontier = dominators.frontier_graph;
  for (const char* name : {"a", "b", "c", "d", "s"}) frontier.AddNode(g(name));
  frontier.AddEdge(g("a"), g("d"));
  frontier.AddEdge(g("a"), g("b"));
  frontier.AddEdge(g("b"), g("c"));
  frontier.AddEdge(g("b"), g("c"));
  frontier.AddEdge(g("c"), g("d"));
  frontier.AddEdge(g("s"), g("d"));
  const LayerDepths meet = ComputeMeetDepths(dominators, g("a"));
  EXPECT_EQ(meet.at(g("a")), 0);
  EXPECT_EQ(meet.at(g("s")), 3);
}

TEST(MeetDepthTest, AShorterPathMetLastKeepsTheLongerDepth) {
  // a reaches d through e in two steps and through b and c in three; the
  // long way is walked first, the short one last.
  Graph g({L("a", k::kInput), L("b", k::kPooling, {"a"}),
           L("c", k::kPooling, {"b"}), L("e", k::kPooling, {"a"}),
           L("d", k::kPooling, {"c"}), L("s", k::kInput)});
  LayerDominators dominators;
  GenericGraph<Layer*>& frontier = dominators.frontier_graph;
  for (const char* name : {"a", "b", "c", "d", "e", "s"}) {
    frontier.AddNode(g(name));
  }
  frontier.AddEdge(g("a"), g("e"));
  frontier.AddEdge(g("a"), g("b"));
  frontier.AddEdge(g("b"), g("c"));
  frontier.AddEdge(g("c"), g("d"));
  frontier.AddEdge(g("e"), g("d"));
  frontier.AddEdge(g("s"), g("d"));
  EXPECT_EQ(ComputeMeetDepths(dominators, g("a")).at(g("s")), 3);
}

TEST(MeetDepthTest, CyclesInTheFrontierGraphEnd) {
  // a reaches the cycle b <-> c; g reaches another cycle h <-> i that a
  // never reaches.
  Graph g({L("a", k::kInput), L("b", k::kPooling, {"a"}),
           L("c", k::kPooling, {"b"}), L("s", k::kInput),
           L("h", k::kPooling, {"s"}), L("i", k::kPooling, {"h"})});
  LayerDominators dominators;
  GenericGraph<Layer*>& frontier = dominators.frontier_graph;
  for (const char* name : {"a", "b", "c", "s", "h", "i"}) {
    frontier.AddNode(g(name));
  }
  frontier.AddEdge(g("a"), g("b"));
  frontier.AddEdge(g("b"), g("c"));
  frontier.AddEdge(g("c"), g("b"));
  frontier.AddEdge(g("s"), g("h"));
  frontier.AddEdge(g("h"), g("i"));
  frontier.AddEdge(g("i"), g("h"));
  const LayerDepths meet = ComputeMeetDepths(dominators, g("a"));
  EXPECT_EQ(meet.at(g("a")), 0);
  EXPECT_EQ(meet.at(g("s")), kNeverMeets);
}

// Random graphs of several sources, chains and joins: the meet depths of
// all sources at once are each source's own walk to the first nodes with a
// frontier depth.
TEST(MeetDepthTest, AllSourcesAtOnceMatchEachSourcesWalk) {
  std::mt19937 random(11);
  for (int trial = 0; trial < 200; ++trial) {
    const int count = 3 + static_cast<int>(random() % 40);
    const std::vector<model::LayerProto> layers =
        RandomLayerList(random, count, 3);
    Graph g(layers);
    LayerDominators dominators;
    ComputeLayerDominators(g.graph(), &dominators);
    const GenericGraph<Layer*>& frontier = dominators.frontier_graph;
    for (Layer* first : frontier.Sources()) {
      const LayerDepths meet = ComputeMeetDepths(dominators, first);
      // The frontier depths the walks start from, as ComputeMeetDepths
      // finds them: a source's own walk stops at the first it meets.
      LayerDepths depth = {{first, 0}};
      std::vector<Layer*> queue = {first};
      for (size_t q = 0; q < queue.size(); ++q) {
        for (Layer* next : frontier.Successors(queue[q])) {
          const int32_t old = depth.contains(next) ? depth.at(next) : 0;
          const int32_t updated =
              depth.at(queue[q]) < old ? old : depth.at(queue[q]) + 1;
          if (updated > static_cast<int32_t>(frontier.Nodes().size())) {
            continue;
          }
          depth[next] = updated;
          if (updated != old) queue.push_back(next);
        }
      }
      for (Layer* source : frontier.Sources()) {
        ASSERT_EQ(meet.at(source), MeetDepth(depth, frontier, source))
            << "trial " << trial << ", " << source->name() << " from "
            << first->name();
      }
    }
  }
}

TEST(OrderSourceLayersDeathTest, FirstSourceMustBeASourceKind) {
  Graph g({L("a", k::kInput), L("b", k::kVector, {"a"})});
  LayerDominators dominators;
  ComputeLayerDominators(g.graph(), &dominators);
  EXPECT_EXIT(ComputeMeetDepths(dominators, g("b")),
              ::testing::ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex
