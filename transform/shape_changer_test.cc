/*
 * Runs the batch folding on small graphs and compares the resulting extents or the exact error
 * status. Most cases go through Fold, which configures the pass and runs it, while a few call
 * ShrinkBatch, FindModelBatch or ConstantIsUniformAlong directly on a changer. Extents are written
 * as batch, y, x, z throughout. Several expectations quote whole error messages, so a change of
 * wording in the pass must be repeated here.
 */
#include "transform/shape_changer.h"

#include <array>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/shapes/region_proto.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using Extent4 = std::array<int64_t, 4>;

// The depth becomes the output's z extent, and batch is carried over from the input, which makes
// this the layer that FindModelBatch reads in most graphs below.
model::LayerProto Conv(const std::string& name, const std::string& input,
                       int depth = 8) {
  return model::MakeConvolutionLayerDefault(name, testing::U8(), testing::U8(),
                                            model::NONE, model::SAME, depth,
                                            {1, 1, 1, 1}, input);
}

// Both fields must be set, as the pass is disabled by default. The graph is taken by const
// reference and the result is a separate graph, so a test can fold the same one again.
absl::StatusOr<std::unique_ptr<LayerGraph>> Fold(const LayerGraph& graph,
                                                 int32_t batch = 1) {
  ShapeChanger changer(graph);
  changer.enabled = true;
  changer.batch_size = batch;
  return RunTransformationPass(changer);
}

// Batch 4 folded to 1 gives divisor 4. Input and reshape have their leading 4 divided, the
// constant's batch is set to 1, and the output takes over the region of the folded reshape.
TEST(ShapeChangerTest, ConvolutionBatchFoldsToOne) {
  model::LayerProto constant = model::MakeConstantLayer(
      "k", testing::U8(), model::DenseRegion(4, 1, 1, 8));
  auto graph =
      BuildGraph({Input("in", 4, 8, 8, 3), Conv("c", "in"),
                  model::MakeReshapeLayer("r", 4, 1, 64, 8, "c"), constant,
                  model::MakeOutputLayerFromExtents("out", 4, 1, 64, 8, "r")});
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 1, 1, 3}),
                        std::vector<int32_t>(8, 0));
  testing::StoreWeights(*graph, "k", TypedArray(0, {4, 1, 1, 8}));
  auto result = Fold(*graph);
  ASSERT_TRUE(result.ok()) << result.status();
  const LayerGraph& folded = **result;
  EXPECT_EQ(Extents(folded, "in"), (Extent4{1, 8, 8, 3}));
  // Looks at the shape stored in the input's proto, which is divided separately from the inferred
  // region tested just above.
  EXPECT_EQ(Extents(model::RegionFromProto(
                folded.LayerByName("in").layer_proto().input().shape())),
            (Extent4{1, 8, 8, 3}));
  EXPECT_EQ(Extents(folded, "r"), (Extent4{1, 1, 64, 8}));
  EXPECT_EQ(folded.LayerByName("k").layer_proto().constant().batch_dim(), 1);
  EXPECT_EQ(Extents(folded, "out"), (Extent4{1, 1, 64, 8}));
}

TEST(ShapeChangerTest, BatchAlreadyRightOrDisabledChangesNothing) {
  auto graph = BuildGraph({Input("in", 2, 4, 4, 3), Conv("c", "in")});
  // The model batch equals the target, so FoldBatch returns before it computes a divisor.
  auto same = Fold(*graph, 2);
  ASSERT_TRUE(same.ok());
  EXPECT_EQ(Extents(**same, "in"), (Extent4{2, 4, 4, 3}));
  // Its batch_size stays at the default of 1, which differs from the model's 2; only the enabled
  // flag keeps the batch from being folded.
  ShapeChanger disabled(*graph);
  auto untouched = RunTransformationPass(disabled);
  ASSERT_TRUE(untouched.ok());
  EXPECT_EQ(Extents(**untouched, "c"), (Extent4{2, 4, 4, 8}));
}

TEST(ShapeChangerTest, ShrinkBatch) {
  // ShrinkBatch works on its arguments alone; the graph is there because the constructor needs
  // one.
  auto graph = BuildGraph({Input("in", 1, 1, 1, 1)});
  ShapeChanger changer(*graph);
  // Batch 1 is stepped over and y is the first extent divisible by 4, so 8 becomes 2.
  auto moved = changer.ShrinkBatch(model::DenseRegion(1, 8, 8, 3), 4);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(Extents(*moved), (Extent4{1, 2, 8, 3}));
  // Batch 2 is neither divisible by 4 nor equal to 1, which trips the internal check before y is
  // looked at.
  const absl::Status batched =
      changer.ShrinkBatch(model::DenseRegion(2, 3, 5, 7), 4).status();
  EXPECT_EQ(batched.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(batched.message(), "Compiler internal error.");
  // With every extent 1 the loop runs out of dimensions, which is reported as a problem of the
  // model, not as an internal error.
  const absl::Status none =
      changer.ShrinkBatch(model::DenseRegion(1, 1, 1, 1), 2).status();
  EXPECT_EQ(none.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_THAT(std::string(none.message()),
              ::testing::StartsWith(
                  "Cannot find batch dimension: batch divisor 2, shape "));
}

// The convolution sees batch 4, so the divisor is 4. In the input only z is divisible, and 8 would
// become 2, which the pass refuses.
TEST(ShapeChangerTest, BatchMustNotMoveIntoZ) {
  auto graph = BuildGraph({Input("in", 1, 1, 1, 8),
                           model::MakeReshapeLayer("r", 4, 1, 1, 2, "in"),
                           Conv("c", "r")});
  EXPECT_EQ(Fold(*graph).status(),
            absl::FailedPreconditionError(
                "Batch elements cannot be transferred in z-dimension."));
}

TEST(ShapeChangerTest, FindModelBatch) {
  auto inconsistent = BuildGraph({Input("a", 4, 2, 2, 3), Conv("c4", "a"),
                                  Input("b", 2, 2, 2, 3), Conv("c2", "b")});
  ShapeChanger changer(*inconsistent);
  // The message names the batch found first, then the conflicting one with its layer. The expected
  // text therefore also depends on c2 coming before c4 in topological order.
  EXPECT_EQ(changer.FindModelBatch().status(),
            absl::FailedPreconditionError(
                "Model has inconsistent batch dimension: 2 vs 4 (c4)"));

  auto fully_connected = BuildGraph(
      {Input("a", 1, 8, 1, 3),
       model::MakeFullyConnectedLayerDefault("f8", testing::U8(), testing::U8(),
                                             model::NONE, 4, "a"),
       Input("b", 1, 12, 1, 3),
       model::MakeFullyConnectedLayerDefault(
           "f12", testing::U8(), testing::U8(), model::NONE, 4, "b")});
  ShapeChanger fc(*fully_connected);
  // The two layers contribute 8 and 12, whose greatest common divisor is 4. There is no
  // convolution, so this value is returned directly.
  EXPECT_EQ(fc.FindModelBatch().value(), 4);
}

// After folding, c is 1x1x1x8 while k is still 1x4x1x8, so k must lose three of its four rows.
// That is dimension 2, the number quoted in the message.
TEST(ShapeChangerTest, ConstantsShrinkOnlyWhenUniform) {
  // The constant operand is 4 high; the folded input only 1.
  auto graph =
      BuildGraph({Input("in", 4, 1, 1, 8), Conv("c", "in"),
                  model::MakeConstantLayer("k", testing::U8(),
                                           model::DenseRegion(1, 4, 1, 8)),
                  model::MakeVectorLayerForActivationKind(
                      "v", testing::U8(), model::VectorLayerParameters::ADD,
                      model::NONE, {"k", "c"})});
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 1, 1, 8}),
                        std::vector<int32_t>(8, 0));
  testing::StoreWeights(*graph, "k", testing::CountingArray(0, {1, 4, 1, 8}));
  EXPECT_EQ(Fold(*graph).status(),
            absl::FailedPreconditionError(
                "Constant layer has non uniform values on dimension 2. Cannot "
                "be shrunken."));
  // Replaces the counting values by equal ones in the same graph; the rows now repeat and y may
  // shrink to 1.
  testing::StoreWeights(*graph, "k", TypedArray(0, {1, 4, 1, 8}));
  auto result = Fold(*graph);
  ASSERT_TRUE(result.ok()) << result.status();
  EXPECT_EQ((*result)->LayerByName("k").layer_proto().constant().y_dim(), 1);
}

TEST(ShapeChangerTest, UniformityAlongBatch) {
  auto graph = BuildGraph({model::MakeConstantLayer(
      "k", testing::U8(), model::DenseRegion(2, 1, 1, 4))});
  TypedArray values(0, {2, 1, 1, 4});
  // Element 5 is [1][0][0][1], so it differs from [0][0][0][1] along batch. Along y the extent is
  // 1 and nothing can differ.
  values.SetBits(5, 9);
  testing::StoreWeights(*graph, "k", values);
  ShapeChanger changer(*graph);
  EXPECT_FALSE(changer.ConstantIsUniformAlong("k", 3));
  EXPECT_TRUE(changer.ConstantIsUniformAlong("k", 2));
}

}  // namespace
}  // namespace korvex
