#include "transform/post_partition_optimization.h"

#include <array>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/region_proto.h"
#include "transform/movement_steps.h"
#include "transform/shape_optimization.h"
#include "transform/testing/pass_runs.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::RunPassExpectingSuccess;
using ::testing::ElementsAre;
using Extent4 = std::array<int64_t, 4>;
using model::TensorTransformProto;

TensorTransformProto Reshape(int b, int y, int x, int z) {
  TensorTransformProto step;
  *step.mutable_reshape()->mutable_region() =
      model::RegionToProto(model::DenseRegion(b, y, x, z));
  return step;
}

TensorTransformProto Permute(const Permutation& entries) {
  TensorTransformProto step;
  model::SetPermutation(PositionsFromEntries(entries), step.mutable_permute());
  return step;
}

// Every one of 2 x 2 tiles holds the same region, or (not `replicated`)
// each tile a quarter of the rows.
model::TensorDistribution Distribution(const model::Region& region,
                                       bool replicated = true) {
  model::TensorDistribution d(model::DenseRegion2D({0, 1}, {0, 1}));
  int tile = 0;
  for (const auto& position : d.pieces.Positions()) {
    model::Region piece = region;
    if (!replicated) piece.SetDimension(2, {tile, tile});
    d.pieces.At(position).push_back(piece);
    ++tile;
  }
  return d;
}

OutputDistributions ReplicatedEverywhere(const LayerGraph& graph) {
  OutputDistributions table;
  for (const Layer* layer : graph.layers()) {
    table[layer->name()] = Distribution(layer->output_region());
  }
  return table;
}

std::unique_ptr<LayerGraph> Optimize(const LayerGraph& graph,
                                     const OutputDistributions& table) {
  PostPartitionOptimization pass(graph, table);
  return RunPassExpectingSuccess(pass);
}

std::vector<TensorTransformProto::TransformCase> Steps(
    const LayerGraph& graph, const std::string& name) {
  std::vector<TensorTransformProto::TransformCase> cases;
  for (const auto& step :
       graph.LayerByName(name).layer_proto().tensor_movement().transforms()) {
    cases.push_back(step.transform_case());
  }
  return cases;
}

Permutation PermutationOfStep(const LayerGraph& graph, const std::string& name,
                              int step) {
  return EntriesFromPositions(
      model::PermutationFromDimensions(graph.LayerByName(name)
                                           .layer_proto()
                                           .tensor_movement()
                                           .transforms(step)
                                           .permute()
                                           .permutation()));
}

std::unique_ptr<LayerGraph> Moved(
    const std::vector<TensorTransformProto>& steps, int b, int y, int x,
    int z) {
  return BuildGraph({Input("in", b, y, x, z),
                     model::MakeIdentityLayer("p", "in"),
                     model::MakeTensorMovementLayer("m", steps, "p"),
                     model::MakeIdentityLayer("after", "m")});
}

TEST(PermuteGroupsTest, RunsOfAdjacentDimensions) {
  EXPECT_EQ(GroupsToString(PermuteGroups({3, 2, 1, 0})), "[3 2 1 0]");
  EXPECT_EQ(GroupsToString(PermuteGroups({1, 0, 3, 2})), "[1 0] [3 2]");
  EXPECT_EQ(GroupsToString(PermuteGroups({3, 1, 2, 0})), "[3] [1] [2] [0]");
  EXPECT_EQ(PermutationToString({3, 0, 2, 1}), "3 0 2 1");
}

TEST(ReorderReshapePermuteTest, PermuteMovesBeforeTheReshape) {
  auto graph = Moved({Reshape(1, 24, 8, 1), Permute({3, 1, 2, 0})}, 1, 4, 6, 8);
  auto result = Optimize(*graph, ReplicatedEverywhere(*graph));
  EXPECT_THAT(Steps(*result, "m"), ElementsAre(TensorTransformProto::kPermute,
                                               TensorTransformProto::kReshape));
  EXPECT_EQ(PermutationOfStep(*result, "m", 0), (Permutation{3, 0, 2, 1}));
  EXPECT_EQ(Extents(*result, "m"), (Extent4{1, 8, 24, 1}));
}

TEST(ReorderReshapePermuteTest, UnusedUnitDimensionsCompleteThePermutation) {
  // Only y and batch of (1, 2, 1, 1) are matched; x and z come last.
  auto graph = Moved({Reshape(1, 1, 1, 2), Permute({0, 1, 2, 3})}, 1, 2, 1, 1);
  auto result = Optimize(*graph, ReplicatedEverywhere(*graph));
  EXPECT_EQ(PermutationOfStep(*result, "m", 0), (Permutation{2, 3, 1, 0}));
  EXPECT_EQ(Extents(*result, "m"), (Extent4{2, 1, 1, 1}));
}

TEST(ReorderReshapePermuteTest, WhatStays) {
  // Not replicated.
  auto graph = Moved({Reshape(1, 24, 8, 1), Permute({3, 1, 2, 0})}, 1, 4, 6, 8);
  OutputDistributions table = ReplicatedEverywhere(*graph);
  table["m"] = Distribution(graph->LayerByName("m").output_region(), false);
  EXPECT_THAT(Steps(*Optimize(*graph, table), "m"),
              ElementsAre(TensorTransformProto::kReshape,
                          TensorTransformProto::kPermute));
  // A permute before its reshape.
  auto permute_first =
      Moved({Permute({3, 1, 2, 0}), Reshape(1, 24, 8, 1)}, 1, 4, 6, 8);
  EXPECT_THAT(
      Steps(*Optimize(*permute_first, ReplicatedEverywhere(*permute_first)),
            "m"),
      ElementsAre(TensorTransformProto::kPermute,
                  TensorTransformProto::kReshape));
  // A group needs part of an input dimension: E's y of 8 would take e's y
  // of 4 and a third of its x of 6.
  auto split = Moved({Reshape(1, 8, 24, 1), Permute({3, 1, 2, 0})}, 1, 4, 6, 8);
  EXPECT_EQ(PermutationOfStep(*Optimize(*split, ReplicatedEverywhere(*split)),
                              "m", 1),
            (Permutation{3, 1, 2, 0}));
}

TEST(ReorderReshapePermuteTest, OnlyTheFirstPairIsRewritten) {
  auto graph = Moved({Reshape(1, 24, 8, 1), Permute({3, 1, 2, 0}),
                      Reshape(1, 24, 8, 1), Permute({3, 1, 2, 0})},
                     1, 4, 6, 8);
  auto result = Optimize(*graph, ReplicatedEverywhere(*graph));
  EXPECT_THAT(Steps(*result, "m"), ElementsAre(TensorTransformProto::kPermute,
                                               TensorTransformProto::kReshape,
                                               TensorTransformProto::kReshape,
                                               TensorTransformProto::kPermute));
}

// p feeds `copies` movements of the same steps, each read by a layer made by
// `reader`.
std::unique_ptr<LayerGraph> Siblings(
    int copies, const std::vector<TensorTransformProto>& steps, bool from_input,
    const std::string& reader) {
  std::vector<model::LayerProto> layers = {Input("in", 1, 4, 4, 8)};
  const std::string producer = from_input ? "in" : "p";
  if (!from_input) layers.push_back(model::MakeIdentityLayer("p", "in"));
  for (int i = 0; i < copies; ++i) {
    const std::string name = "m" + std::to_string(i);
    layers.push_back(model::MakeTensorMovementLayer(name, steps, producer));
    const std::string after = "r" + std::to_string(i);
    if (reader == "output") {
      layers.push_back(
          model::MakeOutputLayerFromExtents(after, 1, 4, 4, 8, name));
    } else if (reader == "conv") {
      layers.push_back(model::MakeConvolutionLayerDefault(
          after, testing::U8(), testing::U8(), model::NONE, model::SAME, 8,
          {1, 1, 1, 1}, name));
    } else {
      layers.push_back(model::MakeIdentityLayer(after, name));
    }
  }
  return BuildGraph(layers);
}

TEST(MergeDuplicateMovementsTest, IdenticalSiblingsCollapseToTheFirst) {
  auto graph = Siblings(3, {Permute({3, 1, 2, 0})}, false, "identity");
  auto result = Optimize(*graph, ReplicatedEverywhere(*graph));
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "p", "m0", "r0", "r1", "r2"));
  EXPECT_THAT(InputNames(*result, "r2"), ElementsAre("m0"));
}

TEST(MergeDuplicateMovementsTest, DifferentDistributionsStayApart) {
  auto graph = Siblings(2, {Permute({3, 1, 2, 0})}, false, "identity");
  OutputDistributions table = ReplicatedEverywhere(*graph);
  table["m1"].allocation_id = 7;
  EXPECT_THAT(LayerNames(*Optimize(*graph, table)),
              ElementsAre("in", "p", "m0", "r0", "m1", "r1"));
}

TEST(MergeDuplicateMovementsTest, IdentitiesBeforeOutputsOrSplitConvolutions) {
  auto outputs = Siblings(2, {IdentityStep()}, false, "output");
  EXPECT_EQ(LayerNames(*Optimize(*outputs, ReplicatedEverywhere(*outputs))),
            LayerNames(*outputs));
  auto convolutions = Siblings(2, {IdentityStep()}, false, "conv");
  OutputDistributions table = ReplicatedEverywhere(*convolutions);
  for (const char* conv : {"r0", "r1"}) {
    table[conv] = Distribution(convolutions->LayerByName(conv).output_region());
    int channel = 0;
    for (const auto& position : table[conv].pieces.Positions()) {
      table[conv].pieces.At(position).front().SetDimension(0,
                                                           {channel, channel});
      ++channel;
    }
  }
  EXPECT_EQ(LayerNames(*Optimize(*convolutions, table)),
            LayerNames(*convolutions));
  // From an input the identities merge all the same.
  auto from_input = Siblings(2, {IdentityStep()}, true, "conv");
  OutputDistributions input_table = ReplicatedEverywhere(*from_input);
  for (const char* conv : {"r0", "r1"}) input_table[conv] = table[conv];
  EXPECT_THAT(LayerNames(*Optimize(*from_input, input_table)),
              ElementsAre("in", "m0", "r0", "r1"));
}

}  // namespace
}  // namespace korvex
