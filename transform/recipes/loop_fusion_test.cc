/*
 * Checks loop fusion on a graph with two loops, whose first contains the identity "q" that the
 * pass should remove. One flag decides whether the producer "p" closes a backward link, which
 * selects between reading "p" directly and reading a new copy. A last case gives the pass too few
 * carriers.
 */
#include "transform/recipes/loop_fusion.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/testing/layer_protos.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::AddLoopEdge;
using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

model::LayerProto Reshape(const std::string& name, const std::string& input) {
  return model::MakeReshapeLayer(name, 1, 2, 2, 4, input);
}

// Returns the targets in stored order, so the comparisons also fix the order of merging: edges of
// the first carrier, then those of the next.
std::vector<std::string> EdgeTargets(const LayerGraph& graph,
                                     const std::string& name) {
  std::vector<std::string> targets;
  for (const auto& edge :
       graph.LayerByName(name).layer_proto().loop_info().edges()) {
    targets.push_back(edge.target_layer());
  }
  return targets;
}

// Loop 1: h (header) -> p -> q (loop-carried identity of p) -> c; loop 2:
// g -> after, both reading "in". With `backward`, p closes a backward link.
std::unique_ptr<LayerGraph> TwoLoops(bool backward) {
  model::LayerProto h = Reshape("h", "in");
  // The arguments after the layer are the edge's target, its source, the link kind and a loop
  // figure. Kind 1 is forward and kind 2 backward.
  AddLoopEdge(h, "h", "in", 1, 3);
  for (const char* member : {"p", "q"}) AddLoopEdge(h, member, "", 1, 3);
  // "p" is the source of this edge, which is the end that the backward check looks at.
  if (backward) AddLoopEdge(h, "in", "p", 2, 3);
  model::LayerProto g = Reshape("g", "in");
  AddLoopEdge(g, "g", "", 1, 2);
  AddLoopEdge(g, "after", "", 1, 2);
  return BuildGraph({Input("in", 1, 2, 2, 4), h, Reshape("p", "h"),
                     model::MakeIdentityLayer("q", "p"), Reshape("c", "q"), g,
                     Reshape("after", "g")});
}

// "h" starts with edges to h, p and q, and "g" with g and after. Dropping q and appending the
// second list gives h, p, g, after.
TEST(LoopFusionTest, MergesEdgesAndDropsLoopCarriedIdentities) {
  auto graph = TwoLoops(/*backward=*/false);
  auto result = LoopFusion().Run(*graph);
  EXPECT_THAT(LayerNames(*result), Not(Contains("q")));
  // The consumer of the identity reads its producer directly.
  EXPECT_THAT(InputNames(*result, "c"), ElementsAre("p"));
  // h holds every edge but the one naming the identity; g keeps its own.
  EXPECT_THAT(EdgeTargets(*result, "h"), ElementsAre("h", "p", "g", "after"));
  EXPECT_THAT(EdgeTargets(*result, "g"), ElementsAre("g", "after"));
}

// The rebuilt "c" must not read "p" itself here; the copy named after the producer stands where
// "q" was.
TEST(LoopFusionTest, ProducerClosingABackwardLinkGetsAnIdentity) {
  auto graph = TwoLoops(/*backward=*/true);
  auto result = LoopFusion().Run(*graph);
  EXPECT_THAT(LayerNames(*result), Not(Contains("q")));
  EXPECT_THAT(InputNames(*result, "c"), ElementsAre("p.identity"));
}

// Only "h" carries loop information, so the count is 1 and the run stops at its first check.
TEST(LoopFusionDeathTest, NeedsTwoCarriers) {
  model::LayerProto h = Reshape("h", "in");
  AddLoopEdge(h, "h", "in", 1, 3);
  auto graph = BuildGraph({Input("in", 1, 2, 2, 4), h, Reshape("c", "h")});
  EXPECT_EXIT(LoopFusion().Run(*graph), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
