/*
 * Checks the broadcast recipe on small graphs made of two inputs and an ADD called "v". A test
 * picks two shapes, runs the recipe on "v" and reads back layer names, input lists, broadcast
 * dimensions or extents from the result. The cases cover spatial and batch expansion, apart and
 * together, a smaller first operand, and a batch that does not divide.
 */
#include "transform/recipes/elementwise_input_broadcast.h"

#include <array>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;
using Shape = std::array<int, 4>;

// Shapes are given as batch, y, x, z. The ADD gets no shape of its own, and the expectations below
// rely on its output having the larger extent in each dimension.
std::unique_ptr<LayerGraph> AddOf(const Shape& a, const Shape& b) {
  return BuildGraph({Input("a", a[0], a[1], a[2], a[3]),
                     Input("b", b[0], b[1], b[2], b[3]),
                     model::MakeVectorLayerForActivationKind(
                         "v", testing::U8(), model::VectorLayerParameters::ADD,
                         model::NONE, {"a", "b"})});
}

// Copies the repeated enum field into plain ints, in stored order, so that a test also fixes the
// order y, x, z in which the recipe pushes the dimensions.
std::vector<int> BroadcastKinds(const LayerGraph& graph,
                                const std::string& name) {
  const auto& dimensions =
      graph.LayerByName(name).layer_proto().broadcast().dimensions();
  return std::vector<int>(dimensions.begin(), dimensions.end());
}

// Both z extents are 8, so only y and x are listed, and "a", which already has the target shape,
// gains no layer.
TEST(BroadcastElementwiseInputsTest, SpatialBroadcast) {
  auto graph = AddOf({1, 4, 4, 8}, {1, 1, 1, 8});
  auto result = BroadcastElementwiseInputs(*graph, graph->LayerByName("v"));
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("a", "b", "b.broadcast_for_v", "v"));
  EXPECT_THAT(InputNames(*result, "v"), ElementsAre("a", "b.broadcast_for_v"));
  EXPECT_THAT(BroadcastKinds(*result, "b.broadcast_for_v"),
              ElementsAre(model::kBroadcastY, model::kBroadcastX));
  EXPECT_EQ(Extents(*result, "b.broadcast_for_v"),
            (std::array<int64_t, 4>{1, 4, 4, 8}));
}

// Two copies of 1x4x4x8 stacked in y give 1x8x4x8, which the reshape splits into 2x4x4x8. Nothing
// differs after that, so "v" reads the reshape with no broadcast in between.
TEST(BroadcastElementwiseInputsTest, BatchIsRepeatedThroughY) {
  auto graph = AddOf({2, 4, 4, 8}, {1, 4, 4, 8});
  auto result = BroadcastElementwiseInputs(*graph, graph->LayerByName("v"));
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("a", "b", "b.batch_broadcast_concat_y",
                          "b.batch_broadcast_reshape_y_to_batch", "v"));
  EXPECT_THAT(InputNames(*result, "b.batch_broadcast_concat_y"),
              ElementsAre("b", "b"));
  EXPECT_EQ(Extents(*result, "b.batch_broadcast_concat_y"),
            (std::array<int64_t, 4>{1, 8, 4, 8}));
  EXPECT_EQ(Extents(*result, "b.batch_broadcast_reshape_y_to_batch"),
            (std::array<int64_t, 4>{2, 4, 4, 8}));
  EXPECT_THAT(InputNames(*result, "v"),
              ElementsAre("a", "b.batch_broadcast_reshape_y_to_batch"));
}

// Both stages run on "b": four copies take the batch from 1 to 4 while y stays 1, then the
// broadcast fills y and z. It must read the reshape and not "b", or the batch would still be 1.
TEST(BroadcastElementwiseInputsTest, BatchAndOtherDimensions) {
  auto graph = AddOf({4, 4, 4, 8}, {1, 1, 4, 1});
  auto result = BroadcastElementwiseInputs(*graph, graph->LayerByName("v"));
  EXPECT_THAT(InputNames(*result, "b.batch_broadcast_concat_y"),
              ElementsAre("b", "b", "b", "b"));
  EXPECT_EQ(Extents(*result, "b.batch_broadcast_reshape_y_to_batch"),
            (std::array<int64_t, 4>{4, 1, 4, 1}));
  EXPECT_THAT(BroadcastKinds(*result, "b.broadcast_for_v"),
              ElementsAre(model::kBroadcastY, model::kBroadcastZ));
  EXPECT_THAT(InputNames(*result, "b.broadcast_for_v"),
              ElementsAre("b.batch_broadcast_reshape_y_to_batch"));
}

// The first operand is the smaller one, over a target of unequal extents:
// the broadcast reaches all four of them.
TEST(BroadcastElementwiseInputsTest, FirstOperandToUnequalExtents) {
  // Only x agrees, at 5, so the batch is doubled first and the broadcast then lists y and z.
  auto graph = AddOf({1, 1, 5, 1}, {2, 3, 5, 8});
  auto result = BroadcastElementwiseInputs(*graph, graph->LayerByName("v"));
  EXPECT_THAT(BroadcastKinds(*result, "a.broadcast_for_v"),
              ElementsAre(model::kBroadcastY, model::kBroadcastZ));
  EXPECT_EQ(Extents(*result, "a.broadcast_for_v"),
            (std::array<int64_t, 4>{2, 3, 5, 8}));
  EXPECT_THAT(InputNames(*result, "v"), ElementsAre("a.broadcast_for_v", "b"));
}

TEST(BroadcastElementwiseInputsDeathTest, BatchMustDivide) {
  auto graph = AddOf({4, 4, 4, 8}, {1, 4, 4, 8});
  // The region is overwritten after the graph is built, so the mismatch is first met by the
  // recipe: 4 / 3 is 1 copy, which covers 3 of the 4 batches.
  graph->LayerByName("b").set_output_region(model::DenseRegion(3, 4, 4, 8));
  EXPECT_EXIT(BroadcastElementwiseInputs(*graph, graph->LayerByName("v")),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
