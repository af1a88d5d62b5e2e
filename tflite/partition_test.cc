#include "tflite/partition.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::tflite {
namespace {

using ::testing::ElementsAre;

// A subgraph of `tensors` tensors whose plan holds one node per entry of
// `nodes`, each {inputs, outputs}.
void Fill(
    Subgraph& graph, int tensors,
    const std::vector<std::pair<std::vector<int>, std::vector<int>>>& nodes,
    std::vector<int> outputs) {
  graph.SetTensors(std::vector<Tensor>(tensors));
  graph.SetOutputs(std::move(outputs));
  for (const auto& [inputs, node_outputs] : nodes) {
    Node node;
    node.inputs = inputs;
    node.outputs = node_outputs;
    graph.AddNode(std::move(node), Registration(), nullptr, 0);
  }
}

TEST(PartitionTest, NodesJoinInPassOrderWhenThePlanIsNotTopological) {
  // Plan: A (t2 -> t3), B (t0 -> t1), C (t1 -> t2), D (t0 -> t4); A, B and D
  // taken. B comes first (the first ready node), D joins in the same pass,
  // C waits on the CPU, and A can only follow C.
  Subgraph graph;
  Fill(graph, 5, {{{2}, {3}}, {{0}, {1}}, {{1}, {2}}, {{0}, {4}}}, {3, 4});
  absl::StatusOr<std::vector<NodeSubset>> subsets =
      PartitionGraphIntoIndependentNodeSubsets(graph, {0, 1, 3});
  ASSERT_TRUE(subsets.ok()) << subsets.status();
  ASSERT_EQ(subsets->size(), 3u);
  EXPECT_EQ((*subsets)[0].type, NodeSubset::kTfPartition);
  EXPECT_THAT((*subsets)[0].nodes, ElementsAre(1, 3));
  EXPECT_THAT((*subsets)[0].output_tensors, ElementsAre(1, 4));
  EXPECT_EQ((*subsets)[1].type, NodeSubset::kTfNonPartition);
  EXPECT_THAT((*subsets)[1].nodes, ElementsAre(2));
  EXPECT_THAT((*subsets)[2].nodes, ElementsAre(0));
  EXPECT_THAT((*subsets)[2].input_tensors, ElementsAre(2));
  EXPECT_THAT((*subsets)[2].output_tensors, ElementsAre(3));
}

TEST(PartitionTest, ReversedChainIsOnePartitionInDependencyOrder) {
  // Plan: n0 (t1 -> t0), n1 (t2 -> t1), n2 (t3 -> t2): each pass adds one.
  Subgraph graph;
  Fill(graph, 4, {{{1}, {0}}, {{2}, {1}}, {{3}, {2}}}, {0});
  absl::StatusOr<std::vector<NodeSubset>> subsets =
      PartitionGraphIntoIndependentNodeSubsets(graph, {0, 1, 2});
  ASSERT_TRUE(subsets.ok()) << subsets.status();
  ASSERT_EQ(subsets->size(), 1u);
  EXPECT_THAT((*subsets)[0].nodes, ElementsAre(2, 1, 0));
  EXPECT_THAT((*subsets)[0].input_tensors, ElementsAre(3));
  EXPECT_THAT((*subsets)[0].output_tensors, ElementsAre(0));
}

}  // namespace
}  // namespace korvex::tflite
