// The pattern rules and the zero-padding fold, as the model optimizer
// applies them.

#include "transform/optimizer_rules.h"

#include <memory>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "transform/model_optimizer.h"
#include "transform/testing/optimizer_fixture.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::Contains;
using ::testing::Not;
using R = model::ReductionLayerParameters;

class OptimizerRulesTest : public korvex::testing::OptimizerTest {};

// A 3 x 3 SAME convolution over 10 rows whose rows 0 to 8 alone are read,
// and after it a reduction over a unit extent.
std::unique_ptr<LayerGraph> SlicedThenReduced() {
  auto graph = BuildGraph(
      {Input("in", 1, 10, 4, 8),
       model::MakeConvolutionLayerDefault("c", testing::U8(), testing::U8(),
                                          model::NONE, model::SAME, 8,
                                          {3, 3, 1, 1}, "in"),
       model::MakeSliceLayer("s", model::DIMENSION_MODE_Y, 0, 9, "c"),
       Input("x", 1, 1, 4, 8),
       model::MakeReductionLayer("r", testing::U8(), R::MAX, model::NONE,
                                 {R::Y, R::Z}, "x")});
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 3, 3, 8}),
                        std::vector<int32_t>(8, 0));
  return graph;
}

TEST_F(OptimizerRulesTest, SlicesTrimTheWindowOrEndTheRewriteLoop) {
  auto graph = SlicedThenReduced();
  auto trimmed = Optimize(*graph);
  // The spanning slice (the model output's producer) went into the
  // convolution's padding, and the reduction lost its unit dimension.
  EXPECT_THAT(LayerNames(*trimmed), Not(Contains("s.compute")));
  EXPECT_THAT(InputNames(*trimmed, "s"), ::testing::ElementsAre("c"));
  const auto& dimensions =
      trimmed->LayerByName("r.compute").layer_proto().reduction().dimensions();
  EXPECT_EQ(dimensions.size(), 1);

  // Flexibly partitioned, the input cannot supply the rows, so the loop
  // ends at the convolution and the later reduction is not rewritten.
  options_.set_use_flexible_partitioner(true);
  auto stopped = Optimize(*graph);
  EXPECT_THAT(LayerNames(*stopped), Contains("s.compute"));
  EXPECT_EQ(stopped->LayerByName("r.compute")
                .layer_proto()
                .reduction()
                .dimensions_size(),
            2);
}

TEST_F(OptimizerRulesTest, ZeroPaddingsFoldIntoConvolutions) {
  auto graph =
      BuildGraph({Input("in", 1, 8, 8, 8),
                  model::MakeZeroPaddingLayer(
                      "zp", model::ZeroPaddingLayerParameters::Y, 1, 1, "in"),
                  model::MakeConvolutionLayerDefault(
                      "c", testing::U8(), testing::U8(), model::NONE,
                      model::VALID, 8, {3, 3, 1, 1}, "zp")});
  testing::StoreWeights(*graph, "c", TypedArray(0, {8, 3, 3, 8}),
                        std::vector<int32_t>(8, 0));
  auto result = Optimize(*graph);
  EXPECT_THAT(LayerNames(*result), Not(Contains("zp")));
  EXPECT_THAT(InputNames(*result, "c.compute"), ::testing::ElementsAre("in"));
}

}  // namespace
}  // namespace korvex
