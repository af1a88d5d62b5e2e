/*
 * Checks the rewrites that shrink a reduction, drop it or turn it into pooling, on a small graph
 * where "after" reads the reduction "r" and "r" reads "in". ReductionGraph builds that graph; a
 * test hands it with its layer "r" to a function and inspects the answer or the new graph. Sets
 * like those from ReducedDimensionsWithoutUnitExtents are what RewriteReductionDimensions takes as
 * its last argument, with z written as 1. Layers are looked up by name, so the expectations also
 * pin which names survive a rewrite.
 */
#include "transform/recipes/reduction_rewrites.h"

#include <set>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::ElementsAre;
using ::testing::Optional;
using R = model::ReductionLayerParameters;

// Both types default to the same scale and zero point, so quantization changes across "r" only
// when a case passes its own types. The reader "after" shows whether a rewrite reconnects what
// follows "r".
std::unique_ptr<LayerGraph> ReductionGraph(
    R::ReductionOperation op, std::set<R::ReductionDimension> dimensions, int y,
    int x, int z, const model::TensorTypeProto& in_type = testing::U8(0.5, 3),
    const model::TensorTypeProto& out_type = testing::U8(0.5, 3),
    model::LayerActivationFunction activation = model::NONE) {
  return BuildGraph({Input("in", 1, y, x, z, in_type),
                     model::MakeReductionLayer("r", out_type, op, activation,
                                               dimensions, "in"),
                     model::MakeIdentityLayer("after", "r")});
}

TEST(ReducedDimensionsTest, UnitExtentsAreDropped) {
  // With x of extent 1, reducing over it changes nothing, so {Z, X} comes down to z alone.
  auto zx = ReductionGraph(R::MAX, {R::Z, R::X}, 4, 1, 8);
  EXPECT_THAT(ReducedDimensionsWithoutUnitExtents(zx->LayerByName("r")),
              Optional(std::set<int>{1}));
  // A reduction over the batch alone yields nullopt, not an empty set.
  auto batch = ReductionGraph(R::MAX, {R::BATCH}, 4, 1, 8);
  EXPECT_EQ(ReducedDimensionsWithoutUnitExtents(batch->LayerByName("r")),
            std::nullopt);
  auto y = ReductionGraph(R::MAX, {R::Y, R::Z}, 1, 4, 8);
  EXPECT_THAT(ReducedDimensionsWithoutUnitExtents(y->LayerByName("r")),
              Optional(std::set<int>{1}));
  // Nothing can be dropped while y and x are both 4, and nullopt says so instead of returning the
  // unchanged set.
  auto wide = ReductionGraph(R::MAX, {R::Y, R::X}, 4, 4, 8);
  EXPECT_EQ(ReducedDimensionsWithoutUnitExtents(wide->LayerByName("r")),
            std::nullopt);
}

TEST(RewriteReductionDimensionsTest, RemainingDimensions) {
  auto graph = ReductionGraph(R::SUM, {R::Z, R::X}, 4, 1, 8);
  auto result =
      RewriteReductionDimensions(*graph, graph->LayerByName("r"), {1});
  const auto& dimensions =
      result->LayerByName("r").layer_proto().reduction().dimensions();
  EXPECT_THAT(std::vector<int>(dimensions.begin(), dimensions.end()),
              ElementsAre(1));
  EXPECT_EQ(result->LayerByName("r").layer_proto().reduction().op(), R::SUM);
}

// An empty set means the reduction merely passes values on. With equal types and no activation the
// layer goes away, and "after" has to read "in" directly.
TEST(RewriteReductionDimensionsTest, NothingLeftRemovesOrRescales) {
  auto same = ReductionGraph(R::MAX, {R::Y}, 1, 4, 8);
  auto removed = RewriteReductionDimensions(*same, same->LayerByName("r"), {});
  EXPECT_THAT(LayerNames(*removed), ElementsAre("in", "after"));
  EXPECT_THAT(InputNames(*removed, "after"), ElementsAre("in"));

  // The output scale is half the input scale, so the stored steps change while the real value
  // stays. The layer remains as a rescaling, with a factor of 1 for each of the 8 channels.
  auto scaled = ReductionGraph(R::MAX, {R::Y}, 1, 4, 8, testing::U8(0.5, 3),
                               testing::U8(0.25, 3));
  auto result =
      RewriteReductionDimensions(*scaled, scaled->LayerByName("r"), {});
  EXPECT_EQ(result->LayerByName("r").kind(), layer_kind::kRescaling);
  EXPECT_THAT(result->LayerByName("r")
                  .layer_proto()
                  .rescaling()
                  .output_activation_per_z_out_scales(),
              ElementsAre(1, 1, 1, 1, 1, 1, 1, 1));

  // An activation keeps the layer, as a rescaling that applies it.
  auto activated = ReductionGraph(R::MEAN, {R::Y}, 1, 4, 8, testing::U8(0.5, 3),
                                  testing::U8(0.5, 3), model::RELU);
  auto kept =
      RewriteReductionDimensions(*activated, activated->LayerByName("r"), {});
  EXPECT_EQ(kept->LayerByName("r").kind(), layer_kind::kRescaling);
}

// A 7 by 9 window on a 7 by 9 input without padding fits in one position: (7 - 7) / 1 + 1 = 1 in
// y, and likewise in x. That leaves one value per channel, as the reduction does.
TEST(ConvertReductionToPoolingTest, SpatialSumBecomesSumPooling) {
  auto graph = ReductionGraph(R::SUM, {R::Y, R::X}, 7, 9, 16);
  auto result = ConvertReductionToPooling(*graph, graph->LayerByName("r"));
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "r", "after"));
  const model::LayerProto& pool = result->LayerByName("r").layer_proto();
  EXPECT_EQ(pool.pooling().mode(), model::PoolingLayerParameters::POOL_MODE_3);
  EXPECT_EQ(pool.kernel_y_dim(), 7);
  EXPECT_EQ(pool.kernel_x_dim(), 9);
  EXPECT_EQ(pool.y_stride(), 1);
  EXPECT_EQ(pool.pooling().window().padding(), model::VALID);
}

// Pooling works within a channel, so the z part of the mean stays a reduction. It keeps the name
// "r", which lets "after" go on reading it. Averaging 16 positions and then 8 channels gives the
// mean of all 128 values, because the groups are of equal size.
TEST(ConvertReductionToPoolingTest, MeanOverAllOfFloatsPoolsThenReducesZ) {
  auto graph = ReductionGraph(R::MEAN, {R::Z, R::Y, R::X}, 4, 4, 8,
                              testing::FloatType(3), testing::FloatType(4));
  auto result = ConvertReductionToPooling(*graph, graph->LayerByName("r"));
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "r.pool", "r", "after"));
  EXPECT_EQ(result->LayerByName("r.pool").layer_proto().pooling().mode(),
            model::PoolingLayerParameters::AVERAGE);
  // The pooling keeps the input's type; the mean over z gives the output's.
  EXPECT_EQ(
      result->LayerByName("r.pool").layer_proto().output_type().data_type(), 3);
  EXPECT_EQ(result->LayerByName("r").layer_proto().reduction().op(), R::MEAN);
  const auto& dimensions =
      result->LayerByName("r").layer_proto().reduction().dimensions();
  EXPECT_THAT(std::vector<int>(dimensions.begin(), dimensions.end()),
              ElementsAre(1));
}

// A maximum over x alone keeps a window of one row; a maximum over all
// three dimensions may pool 8-bit data first.
TEST(ConvertReductionToPoolingTest, MaximumOverXOrOverAll) {
  auto x = ReductionGraph(R::MAX, {R::X}, 7, 9, 16);
  auto pooled = ConvertReductionToPooling(*x, x->LayerByName("r"));
  const model::LayerProto& pool = pooled->LayerByName("r").layer_proto();
  EXPECT_EQ(pool.pooling().mode(), model::PoolingLayerParameters::MAX);
  EXPECT_EQ(pool.kernel_y_dim(), 1);
  EXPECT_EQ(pool.kernel_x_dim(), 9);

  // Splitting is exact for a maximum: the largest of the channel maxima is the largest of all
  // values.
  auto all = ReductionGraph(R::MAX, {R::Z, R::Y, R::X}, 4, 4, 8);
  auto result = ConvertReductionToPooling(*all, all->LayerByName("r"));
  EXPECT_THAT(LayerNames(*result), ElementsAre("in", "r.pool", "r", "after"));
}

TEST(ConvertReductionToPoolingDeathTest, Refusals) {
  // A mean split in two would have to hold its intermediate average in 8 bits; unlike the float
  // case above, this one ends the process.
  auto bytes = ReductionGraph(R::MEAN, {R::Z, R::Y, R::X}, 4, 4, 8);
  // EXPECT_EXIT runs the call in a child process, so the exit with code 1 does not stop the test
  // itself.
  EXPECT_EXIT(ConvertReductionToPooling(*bytes, bytes->LayerByName("r")),
              ::testing::ExitedWithCode(1), "");
  auto logical = ReductionGraph(R::LOGICAL_AND, {R::Y}, 4, 4, 8, testing::U8(),
                                testing::U8());
  EXPECT_EXIT(ConvertReductionToPooling(*logical, logical->LayerByName("r")),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
