/*
 * Builds small quantized graphs from protos and compares the rescale records read off their layers
 * with values worked out by hand. One helper yields a reciprocal-square-root normalisation, the
 * other an ADD with one operand behind a broadcast. Both go through ModelBuilder and
 * BuildLayerGraph, so the layers are linked to their inputs before a record is asked for. The
 * quantization scales are powers of two, which lets the float results be compared for equality.
 */
#include "model/layers/layer_rescale.h"

#include <limits>
#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/layers/kind_support.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// `values` is the fixed-point value count of the output record: 256 bounds the output range, 0
// leaves it open. The input step of 0.5 and the output step of 0.25 feed the multipliers expected
// below.
std::unique_ptr<LayerGraph> NormalizationGraph(int64_t values) {
  model::LayerProto input = MakeInputLayer("in", 8, 8, 32);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  model::LayerProto norm =
      MakeLayer("norm", layer_kind::kNormalization, {"in"});
  norm.set_actv_function(model::RECIPROCAL_SQRT);
  norm.mutable_normalization()
      ->mutable_normalization_type()
      ->mutable_l2_normalization()
      ->set_epsilon(0.001f);
  AddQuantization(norm.mutable_output_type(), 0.25, 128, values);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(norm);
  return BuildLayerGraph(builder);
}

TEST(LayerRescaleTest, ClampedRescaleSpansTheOutputValues) {
  struct Case {
    int64_t values;
    float low;
    float high;
  };
  const float infinity = std::numeric_limits<float>::infinity();
  // The bounds are in output steps, not real values: with 256 values and zero point 128 they are 0
  // - 128 = -128 and 255 - 128 = 127.
  for (const Case& c : {Case{256, -128, 127}, Case{0, -infinity, infinity}}) {
    auto graph = NormalizationGraph(c.values);
    const auto& norm =
        static_cast<const NormalizationLayer&>(graph->LayerByName("norm"));
    const RescaleEvaluator record = BuildClampedRescale(norm);
    EXPECT_EQ(record.low, c.low);
    EXPECT_EQ(record.high, c.high);
    EXPECT_THAT(record.bias.list(), IsEmpty());
    EXPECT_EQ(std::get<uint16_t>(record.offset), 128);
    // The input step over the kind's scale, in output steps of 0.25.
    const float g = NormalizationScaleForKind(InputDataType(norm, 0),
                                              norm.normalization_kind(), 0.5f);
    // With a kind scale of 1 the expected multiplier would be 2 whether or not the record divides
    // by it, so the check after this one would prove nothing.
    ASSERT_NE(g, 1.0f);
    // The factor 4 is 1 / 0.25.
    EXPECT_THAT(record.multipliers_a, ElementsAre((0.5f / g) * 4.0f));
  }
}

TEST(LayerRescaleTest, NormalizationStatisticsScaleBySquaredInputSteps) {
  auto graph = NormalizationGraph(256);
  const auto& norm =
      static_cast<const NormalizationLayer&>(graph->LayerByName("norm"));
  const RescaleEvaluator record = BuildNormalizationRescale(norm);
  // The input scale 0.5: its square as the float multiplier, the bias term
  // for inputs scaled by 1 / 0.5 as the one integer multiplier.
  EXPECT_THAT(record.multipliers_a, ElementsAre(0.25f));
  EXPECT_THAT(record.bias.list(),
              ElementsAre(static_cast<int32_t>(NormalizationBiasTermBits(
                  OutputDataType(norm), norm.normalization_kind(), 2.0f))));
  // The clamp of the layer's own function, stage mode 2, zero point 0.
  const auto evaluator = norm.MakeEvaluator();
  const FunctionEvaluator& function = evaluator.function();
  EXPECT_EQ(record.low, function.input_low);
  EXPECT_EQ(record.high, function.input_high);
  EXPECT_EQ(record.stage_mode, 2);
  EXPECT_EQ(std::get<uint16_t>(record.offset), 0);
  // No other record carries a stage mode.
  EXPECT_FALSE(BuildClampedRescale(norm).stage_mode.has_value());
}

// An ADD of `in` and a broadcast of `in` along `dimension`.
std::unique_ptr<LayerGraph> BroadcastAddGraph(model::DimensionKind dimension) {
  model::LayerProto input = MakeInputLayer("in", 1, 1, 16);
  AddQuantization(input.mutable_output_type(), 0.5, 3);
  model::LayerProto broadcast =
      MakeLayer("bcast", layer_kind::kBroadcast, {"in"});
  broadcast.mutable_broadcast()->add_dimensions(dimension);
  // Duplicated once: the shapes agree, only the dimension list differs.
  broadcast.mutable_broadcast()->set_y_out_dim(1);
  broadcast.mutable_broadcast()->set_x_out_dim(1);
  broadcast.mutable_broadcast()->set_z_out_dim(16);
  broadcast.mutable_broadcast()->set_batch_out_dim(1);
  // The broadcast repeats its input's scale and zero point, so both ADD operands agree and the
  // graphs built here differ in the broadcast dimension alone.
  AddQuantization(broadcast.mutable_output_type(), 0.5, 3);
  model::LayerProto add =
      MakeLayer("add", layer_kind::kVector, {"bcast", "in"});
  add.mutable_vector()->set_op(model::VectorLayerParameters::ADD);
  AddQuantization(add.mutable_output_type(), 0.25, 7);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(broadcast);
  builder.AddLayer(add);
  return BuildLayerGraph(builder);
}

TEST(LayerRescaleTest, BatchBroadcastOperandZeroesTheIntegerMultipliers) {
  auto along_batch = BroadcastAddGraph(model::DIMENSION_BATCH);
  EXPECT_THAT(BuildLayerRescale(along_batch->LayerByName("add"))
                  .rescale()
                  .bias.Values(),
              ElementsAre(0, 0));
  // Along x the evaluator's record stays as the layer built it.
  auto along_x = BroadcastAddGraph(model::DIMENSION_X);
  const Layer& add = along_x->LayerByName("add");
  // Guards the comparison that follows: if the layer's own multipliers were already {0, 0},
  // equality could not tell a kept record from a zeroed one.
  EXPECT_THAT(add.evaluator().rescale().bias.Values(), Not(ElementsAre(0, 0)));
  EXPECT_EQ(BuildLayerRescale(add).rescale().bias.Values(),
            add.evaluator().rescale().bias.Values());
}

}  // namespace
}  // namespace korvex
