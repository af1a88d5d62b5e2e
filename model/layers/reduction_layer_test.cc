#include "model/layers/reduction_layer.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

model::LayerProto Reduction(int op, const std::vector<int>& dimensions,
                            int activation = 1, int output_type = 0) {
  model::LayerProto layer;
  layer.set_name("reduce");
  layer.add_input_layers("in");
  layer.set_actv_function(
      static_cast<model::LayerActivationFunction>(activation));
  model::ReductionLayerParameters* parameters = layer.mutable_reduction();
  parameters->set_op(
      static_cast<model::ReductionLayerParameters_ReductionOperation>(op));
  for (int dimension : dimensions) {
    parameters->add_dimensions(
        static_cast<model::ReductionLayerParameters_ReductionDimension>(
            dimension));
  }
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(output_type));
  return layer;
}

std::unique_ptr<LayerGraph> Build(const model::LayerProto& layer,
                                  double input_scale = 0.5,
                                  int input_zero_point = 10, int input_y = 4) {
  model::LayerProto input = MakeInputLayer("in", input_y, 4, 8);
  AddQuantization(input.mutable_output_type(), input_scale, input_zero_point);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(layer);
  return BuildLayerGraph(builder);
}

TEST(ReductionLayerTest, FlagsTextAndCounts) {
  model::LayerProto mean = Reduction(3, {1, 1, 3});
  AddQuantization(mean.mutable_output_type(), 0.25, 3);
  auto graph = Build(mean);
  const auto& layer =
      static_cast<const ReductionLayer&>(graph->LayerByName("reduce"));
  EXPECT_TRUE(layer.reduces_z());
  EXPECT_TRUE(layer.reduces_y());
  EXPECT_FALSE(layer.reduces_x());
  EXPECT_THAT(layer.ParametersToString(),
              ::testing::StartsWith("op: 3 reduce: zzy in: "));
  // Input elements per output batch, whichever dimensions are reduced.
  EXPECT_EQ(layer.mac_count(), 128);
  EXPECT_EQ(layer.other_op_count(), 0);

  model::LayerProto batch_only = Reduction(1, {4});
  auto max_graph = Build(batch_only);
  const Layer& max = max_graph->LayerByName("reduce");
  EXPECT_THAT(max.ParametersToString(),
              ::testing::StartsWith("op: 1 reduce:  in: "));
  EXPECT_EQ(max.other_op_count(), 128);
  EXPECT_EQ(max.mac_count(), 0);

  auto columns = Build(Reduction(2, {2, 3}));
  EXPECT_THAT(columns->LayerByName("reduce").ParametersToString(),
              ::testing::StartsWith("op: 2 reduce: xy in: "));
}

TEST(ReductionLayerTest, OutputStagesOfMaxAndMean) {
  model::LayerProto max = Reduction(1, {3, 2});
  AddQuantization(max.mutable_output_type(), 0.25, 3);
  auto max_graph = Build(max);
  const LayerEvaluator& max_stage =
      max_graph->LayerByName("reduce").evaluator();
  EXPECT_EQ(max_stage.index(), 0);
  EXPECT_THAT(max_stage.rescale().bias.Values(), ElementsAre(-10));
  EXPECT_THAT(max_stage.rescale().multipliers_a, ElementsAre(2.0f));

  model::LayerProto mean = Reduction(3, {3, 2});
  AddQuantization(mean.mutable_output_type(), 0.25, 3);
  auto mean_graph = Build(mean);
  const LayerEvaluator& mean_stage =
      mean_graph->LayerByName("reduce").evaluator();
  EXPECT_THAT(mean_stage.rescale().multipliers_a, ElementsAre(0.125f));
  EXPECT_THAT(mean_stage.rescale().bias.Values(), IsEmpty());

  model::LayerProto tanh = Reduction(3, {3, 2}, /*activation=*/8);
  AddQuantization(tanh.mutable_output_type(), 0.25, 3);
  auto tanh_graph = Build(tanh);
  const LayerEvaluator& tanh_stage =
      tanh_graph->LayerByName("reduce").evaluator();
  EXPECT_EQ(tanh_stage.index(), 6);
  EXPECT_THAT(tanh_stage.function().multipliers_a, ElementsAre(0.03125f));

  // A mean over y alone counts the input's rows, not its columns.
  model::LayerProto rows = Reduction(3, {3});
  AddQuantization(rows.mutable_output_type(), 0.25, 3);
  auto rows_graph = Build(rows, 0.5, 10, /*input_y=*/2);
  EXPECT_THAT(
      rows_graph->LayerByName("reduce").evaluator().rescale().multipliers_a,
      ElementsAre(1.0f));

  // A sum with a 32-bit output takes the generic output stage.
  auto sum_graph = Build(Reduction(2, {3}, 1, /*output_type=*/2));
  EXPECT_TRUE(sum_graph->LayerByName("reduce").evaluator().built());
}

TEST(ReductionLayerDeathTest, BrokenContracts) {
  EXPECT_EXIT(Build(Reduction(3, {})), ExitedWithCode(1), "");
  model::LayerProto depth = Reduction(3, {1});
  depth.mutable_reduction()->set_z_out_dim(0);
  EXPECT_EXIT(Build(depth), ExitedWithCode(1), "");
  // MIN is built but its first shape update fails.
  EXPECT_EXIT(Build(Reduction(4, {1})), ExitedWithCode(1), "");
  EXPECT_EXIT(Build(Reduction(1, {1}, 1, /*output_type=*/5)), ExitedWithCode(1),
              "");
  EXPECT_EXIT(Build(Reduction(1, {1}, /*activation=*/6)), ExitedWithCode(1),
              "");
}

TEST(ReductionLayerTest, LogicalOperationsNeedUnitQuantization) {
  model::LayerProto unit = Reduction(6, {1});
  AddQuantization(unit.mutable_output_type(), 1.0, 0);
  EXPECT_TRUE(Build(unit, 1.0, 0)->LayerByName("reduce").evaluator().built());
  model::LayerProto half = Reduction(6, {1});
  AddQuantization(half.mutable_output_type(), 0.5, 0);
  EXPECT_EXIT(Build(half, 1.0, 0), ExitedWithCode(1), "");
  EXPECT_EXIT(Build(unit, 1.0, 1), ExitedWithCode(1), "");
}

TEST(RankingLayerTest, NeedsTwoInputsAndAnOperation) {
  model::LayerProto ranking;
  ranking.set_name("rank");
  ranking.add_input_layers("in");
  ranking.add_input_layers("in");
  ranking.mutable_ranking()->set_op(model::RANKING_OP_2);
  ranking.mutable_ranking()->set_z_out_dim(5);
  auto graph = Build(ranking);
  const Layer& layer = graph->LayerByName("rank");
  EXPECT_THAT(layer.ParametersToString(), ::testing::StartsWith("op: 2 in: "));
  EXPECT_EQ(layer.mac_count(), 0);

  model::LayerProto no_op = ranking;
  no_op.mutable_ranking()->set_op(model::RANKING_OP_UNSPECIFIED);
  EXPECT_EXIT(Build(no_op), ExitedWithCode(1), "");
  model::LayerProto one_input = ranking;
  one_input.mutable_input_layers()->RemoveLast();
  EXPECT_EXIT(Build(one_input), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
