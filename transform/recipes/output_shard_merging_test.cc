/*
 * Checks shard merging on one graph with three adjacent shards of "out" and a fourth shard of a
 * different output. The successful cases look at the order of layers, the concatenation's inputs
 * and the row range of the merged shard. The last test feeds in lists that break one condition at
 * a time.
 */
#include "transform/recipes/output_shard_merging.h"

#include <array>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;

// Three shards of rows 0-3, 4-7 and 8-11 of "out", and one of "other".
std::unique_ptr<LayerGraph> ShardGraph() {
  // The two output layers only serve as templates for the shards and are not put into the graph
  // themselves.
  const model::LayerProto out =
      model::MakeOutputLayerFromExtents("out", 1, 12, 4, 8, "in");
  const model::LayerProto other =
      model::MakeOutputLayerFromExtents("other", 1, 12, 4, 8, "in");
  std::vector<model::LayerProto> layers = {Input("in", 1, 4, 4, 8)};
  // Each shard reads its own identity, so the input list of the concatenation shows whether the
  // order was kept.
  for (int i = 0; i < 3; ++i) {
    const std::string input = absl::StrCat("p", i);
    layers.push_back(model::MakeIdentityLayer(input, "in"));
    layers.push_back(model::MakeOutputShardLayerFromOutput(
        absl::StrCat("s", i), out, 12, 4 * i, 4, input));
  }
  // "t" begins at row 4, exactly where "s0" ends, so the row check alone would accept the two as
  // neighbours.
  layers.push_back(
      model::MakeOutputShardLayerFromOutput("t", other, 12, 4, 4, "in"));
  return BuildGraph(layers, {"s0", "s1", "s2", "t"});
}

// The merged pair follows "p2", since the shard "s0" moves from its old place to that of "s2". Its
// rows are 3 * 4 = 12, from row 0.
TEST(MergeOutputShardsTest, ThreeShardsBecomeOne) {
  auto graph = ShardGraph();
  auto result = MergeOutputShards(
      *graph, {&graph->LayerByName("s0"), &graph->LayerByName("s1"),
               &graph->LayerByName("s2")});
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "p0", "p1", "p2", "s0.merged_3", "s0", "t"));
  EXPECT_THAT(InputNames(*result, "s0.merged_3"),
              ElementsAre("p0", "p1", "p2"));
  const model::OutputShardLayerParameters& shard =
      result->LayerByName("s0").layer_proto().output_shard();
  EXPECT_EQ(shard.sharded_y_out_begin(), 0);
  EXPECT_EQ(shard.sharded_y_out_dim(), 12);
  EXPECT_EQ(result->LayerByName("s0").OutputTensorName(), "out");
}

// The merged band begins at row 4 and not at 0: two shards of 4 rows give 8, and both new names
// derive from "s1", the first in the list.
TEST(MergeOutputShardsTest, ALaterBandKeepsItsStart) {
  auto graph = ShardGraph();
  auto result = MergeOutputShards(
      *graph, {&graph->LayerByName("s1"), &graph->LayerByName("s2")});
  EXPECT_THAT(InputNames(*result, "s1"), ElementsAre("s1.merged_2"));
  const model::OutputShardLayerParameters& shard =
      result->LayerByName("s1").layer_proto().output_shard();
  EXPECT_EQ(shard.sharded_y_out_begin(), 4);
  EXPECT_EQ(shard.sharded_y_out_dim(), 8);
}

TEST(MergeOutputShardsDeathTest, Refusals) {
  auto graph = ShardGraph();
  const Layer& s0 = graph->LayerByName("s0");
  const Layer& s1 = graph->LayerByName("s1");
  // Out of order: "s1" covers rows 4 to 7, so the next shard would have to begin at 8, while "s0"
  // begins at 0.
  EXPECT_EXIT(MergeOutputShards(*graph, {&s1, &s0}),
              ::testing::ExitedWithCode(1), "");
  // The rows fit together here, so it is the differing output name that stops the merge.
  EXPECT_EXIT(MergeOutputShards(*graph, {&s0, &graph->LayerByName("t")}),
              ::testing::ExitedWithCode(1), "");
  // A single shard leaves nothing to merge and fails the size check.
  EXPECT_EXIT(MergeOutputShards(*graph, {&s0}), ::testing::ExitedWithCode(1),
              "");
  // A gap between the bands.
  EXPECT_EXIT(MergeOutputShards(*graph, {&s0, &graph->LayerByName("s2")}),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
