/*
 * Builds small graphs, runs the whole phase on them and compares the names, extents and inputs of
 * the layers that remain. The cases cover reshapes paired with transposes, chains of one kind,
 * sibling reshapes and loop edges. Most graphs end in an IDENTITY that keeps the rewritten layers
 * in use and shows which layer its input was redirected to. Permutations are written in entry form
 * and converted at the border to the layer builders, which take positions counted from batch.
 */
#include "transform/shape_optimization.h"

#include <array>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/dimension_kind.h"
#include "model/testing/layer_protos.h"
#include "transform/testing/pass_runs.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::RunShapeOptimization;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using Extent4 = std::array<int64_t, 4>;

model::LayerProto Transpose(const std::string& name, const std::string& input,
                            const Permutation& entries) {
  return model::MakeTransposeLayerFromDimensionIndexes(
      name, PositionsFromEntries(entries), input);
}

// Undoes the conversion made by Transpose above, so expectations can be written in the same form
// as the inputs.
Permutation EntriesOf(const LayerGraph& graph, const std::string& name) {
  return EntriesFromPositions(model::PermutationFromDimensions(
      graph.LayerByName(name).layer_proto().transpose().permutation()));
}

// Each value v becomes 3 - v in both directions: entries (3, 1, 2, 0) give positions (0, 2, 1, 3).
TEST(PermutationFormTest, EntriesCountFromZ) {
  EXPECT_EQ(EntriesFromPositions({0, 1, 2, 3}), (Permutation{3, 2, 1, 0}));
  EXPECT_EQ(PositionsFromEntries({3, 1, 2, 0}),
            (std::array<int, 4>{0, 2, 1, 3}));
}

// (1, 8, 1, 16) reshaped to (1, 1, 8, 16), which swaps y and x, then
// transposed by `entries`.
std::unique_ptr<LayerGraph> UnitReshapeThenTranspose(
    const Permutation& entries) {
  // Since x is 1 in the input, moving the 8 from y to x does not reorder any element, so the
  // reshape equals the transpose (3, 1, 2, 0).
  return BuildGraph({Input("in", 1, 8, 1, 16),
                     model::MakeReshapeLayer("r", 1, 1, 8, 16, "in"),
                     Transpose("t", "r", entries),
                     model::MakeIdentityLayer("after", "t")});
}

// The transpose repeats the swap that the reshape stands for, and two equal swaps compose to the
// identity.
TEST(ReshapeTransposeTest, UnitReshapeBecomesATransposeThatCancels) {
  auto result = RunShapeOptimization(*UnitReshapeThenTranspose({3, 1, 2, 0}));
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "after"));
  EXPECT_THAT(InputNames(*result, "after"), ElementsAre("in"));
}

TEST(ReshapeTransposeTest, UnitReshapeMergesWithTheTranspose) {
  auto graph = UnitReshapeThenTranspose({2, 3, 1, 0});
  auto result = RunShapeOptimization(*graph);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "r.transpose.merged", "after"));
  // y and x swapped, then batch and y.
  EXPECT_EQ(EntriesOf(*result, "r.transpose.merged"),
            (Permutation{1, 3, 2, 0}));
  EXPECT_EQ(Extents(*result, "after"), Extents(*graph, "after"));
}

// When z takes y, the 128 elements can sit in z instead of x. The reshape then gives (1, 4, 1,
// 128), and the transpose swaps its entries 0 and 1 to match, so the result is still (1, 128, 1,
// 4). When z takes x, both layers stay as they are.
TEST(ReshapeTransposeTest, ReshapeMovesXIntoZ) {
  for (int taken_by_z : {2, 1}) {
    const Permutation entries =
        taken_by_z == 2 ? Permutation{3, 1, 0, 2} : Permutation{3, 2, 0, 1};
    auto graph = BuildGraph({Input("in", 1, 4, 8, 16),
                             model::MakeReshapeLayer("r", 1, 4, 128, 1, "in"),
                             Transpose("t", "r", entries),
                             model::MakeIdentityLayer("after", "t")});
    auto result = RunShapeOptimization(*graph);
    if (taken_by_z == 2) {
      EXPECT_EQ(Extents(*result, "r"), (Extent4{1, 4, 1, 128}));
      EXPECT_EQ(EntriesOf(*result, "t"), (Permutation{3, 0, 1, 2}));
      EXPECT_EQ(Extents(*result, "after"), Extents(*graph, "after"));
    } else {
      EXPECT_EQ(Extents(*result, "r"), (Extent4{1, 4, 128, 1}));
      EXPECT_EQ(EntriesOf(*result, "t"), entries);
    }
  }
}

// A chain that returns to its input's shape vanishes. Otherwise two or more reshapes become one
// with the last shape, named after the first, and a single reshape keeps its name.
TEST(ReshapeChainTest, ChainsMergeOrVanish) {
  auto back = BuildGraph({Input("in", 1, 4, 4, 8),
                          model::MakeReshapeLayer("a", 1, 16, 1, 8, "in"),
                          model::MakeReshapeLayer("b", 1, 2, 8, 8, "a"),
                          model::MakeReshapeLayer("c", 1, 4, 4, 8, "b"),
                          model::MakeIdentityLayer("after", "c")});
  EXPECT_THAT(LayerNames(*RunShapeOptimization(*back)),
              ElementsAre("in", "after"));

  auto two = BuildGraph({Input("in", 1, 4, 4, 8),
                         model::MakeReshapeLayer("a", 1, 16, 1, 8, "in"),
                         model::MakeReshapeLayer("b", 1, 2, 8, 8, "a"),
                         model::MakeIdentityLayer("after", "b")});
  auto merged = RunShapeOptimization(*two);
  EXPECT_THAT(LayerNames(*merged), ElementsAre("in", "a.merged", "after"));
  EXPECT_EQ(Extents(*merged, "a.merged"), (Extent4{1, 2, 8, 8}));

  auto one = BuildGraph({Input("in", 1, 4, 4, 8),
                         model::MakeReshapeLayer("a", 1, 16, 1, 8, "in"),
                         model::MakeIdentityLayer("after", "a")});
  EXPECT_THAT(LayerNames(*RunShapeOptimization(*one)),
              ElementsAre("in", "a", "after"));
}

TEST(ReshapeChainTest, TwoConsumersEndAChain) {
  auto graph = BuildGraph({Input("in", 1, 4, 4, 8),
                           model::MakeReshapeLayer("a", 1, 16, 1, 8, "in"),
                           model::MakeIdentityLayer("x", "a"),
                           model::MakeReshapeLayer("b", 1, 4, 4, 8, "a"),
                           model::MakeIdentityLayer("after", "b")});
  auto result = RunShapeOptimization(*graph);
  // The chain from a ends at a: a and b would together return to in's
  // shape, but as two chains neither changes.
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "a", "x", "b", "after"));
}

// Swapping batch and y is its own inverse: (2, 3, 4, 5) becomes (3, 2, 4, 5) and then (2, 3, 4, 5)
// again.
TEST(TransposeChainTest, TwoBatchYSwapsVanish) {
  auto graph =
      BuildGraph({Input("in", 2, 3, 4, 5), Transpose("t1", "in", {2, 3, 1, 0}),
                  Transpose("t2", "t1", {2, 3, 1, 0}),
                  model::MakeIdentityLayer("after", "t2")});
  EXPECT_THAT(LayerNames(*RunShapeOptimization(*graph)),
              ElementsAre("in", "after"));
}

// `b` has the shape of `a`, so its reader moves to `a`. `c` holds as many elements in another
// shape and stays.
TEST(SiblingReshapeTest, EqualSiblingsShareTheFirst) {
  auto graph = BuildGraph({Input("in", 1, 4, 4, 8),
                           model::MakeReshapeLayer("a", 1, 16, 1, 8, "in"),
                           model::MakeIdentityLayer("x", "a"),
                           model::MakeReshapeLayer("b", 1, 16, 1, 8, "in"),
                           model::MakeIdentityLayer("y", "b"),
                           model::MakeReshapeLayer("c", 1, 1, 16, 8, "in"),
                           model::MakeIdentityLayer("z", "c")});
  auto result = RunShapeOptimization(*graph);
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "a", "x", "y", "c", "z"));
  EXPECT_THAT(InputNames(*result, "y"), ElementsAre("a"));
}

TEST(LoopEdgeTest, LoopEdgeLayersAreNeverMerged) {
  model::LayerProto h = model::MakeReshapeLayer("h", 1, 2, 2, 4, "in");
  // The edge must be added before `h` is copied into the list of layers. Without it, `h` and `r`
  // would form a chain back to the shape of `in` and both would vanish.
  testing::AddLoopEdge(h, "h", "in", model::FORWARD, 2);
  auto graph = BuildGraph({Input("in", 1, 4, 4, 1), h,
                           model::MakeReshapeLayer("r", 1, 4, 4, 1, "h"),
                           model::MakeIdentityLayer("after", "r")});
  EXPECT_THAT(LayerNames(*RunShapeOptimization(*graph)),
              ElementsAre("in", "h", "r", "after"));
}

}  // namespace
}  // namespace korvex
