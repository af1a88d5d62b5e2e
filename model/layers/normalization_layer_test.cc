/*
 * Checks the normalization layer both through a built graph and through its two free functions.
 * Normalization makes a layer of a chosen type and Build puts it behind an 8 x 8 x 32 input of
 * scale 0.5, from which the expected constants follow. The remaining tests cover texts, edge
 * values of alpha and the configurations that must end the process.
 */
#include "model/layers/normalization_layer.h"

#include <limits>
#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/splines/spline_table.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

using ::korvex::testing::AddQuantization;
using ::korvex::testing::MakeInputLayer;
using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::StartsWith;

// Selects the proto to fill in below; its numbers start at 1 and are not those of
// NormalizationKind, so the two must not be cast into each other.
enum Type { kBiased = 1, kL2 = 2, kLayer = 3 };

// The parameters are picked to be easy to trace: alpha 4 has the exact root 2, and the epsilons
// and stddev_inv_max reappear in the expected texts.
model::LayerProto Normalization(Type type, int output_type) {
  model::LayerProto layer;
  layer.set_name("norm");
  layer.add_input_layers("in");
  layer.set_actv_function(model::RECIPROCAL_SQRT);
  model::NormalizationTypeProto* kind =
      layer.mutable_normalization()->mutable_normalization_type();
  switch (type) {
    case kBiased:
      kind->mutable_biased_normalization()->set_alpha(4.0f);
      break;
    case kL2:
      kind->mutable_l2_normalization()->set_epsilon(0.001f);
      break;
    case kLayer:
      kind->mutable_layer_normalization()->set_epsilon(0.001f);
      kind->mutable_layer_normalization()->set_stddev_inv_max(10.0f);
      break;
  }
  layer.mutable_output_type()->set_data_type(
      static_cast<model::DataType>(output_type));
  return layer;
}

// The scale 0.5 set here is the source of the 0.25 and the 65535 / 2 expected by the output stage
// test.
std::unique_ptr<LayerGraph> Build(const model::LayerProto& layer) {
  model::LayerProto input = MakeInputLayer("in", 8, 8, 32);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(layer);
  return BuildLayerGraph(builder);
}

TEST(NormalizationLayerTest, OutputStageConstants) {
  struct Case {
    Type type;
    int output_type;
    int index;
    float low;
    float inverse_output_scale;
  };
  const Case cases[] = {
      // v = 1 / 0.5 = 2 for L2 and layer normalization.
      {kL2, 0, 6, 0.25f, 65535.0f / 2.0f},
      // v = 1 / sqrt(4) = 0.5 for the biased one.
      {kBiased, 1, 7, 0.0f, 32767.0f * 2.0f},
      {kLayer, 3, 21, 1e-12f, 1.0f},
      {kL2, 4, 22, 1e-12f, 1.0f},
  };
  for (const Case& c : cases) {
    // The graph stays in a local because stage and record refer into it.
    auto graph = Build(Normalization(c.type, c.output_type));
    const LayerEvaluator& stage = graph->LayerByName("norm").evaluator();
    EXPECT_EQ(stage.index(), c.index);
    const FunctionEvaluator& record = stage.function();
    EXPECT_EQ(record.input_low, c.low);
    EXPECT_EQ(record.input_high, std::numeric_limits<float>::infinity());
    EXPECT_EQ(record.mode, 2);
    // The input scale squared, 0.5 * 0.5, whatever the kind or output type.
    EXPECT_THAT(record.multipliers_a, ElementsAre(0.25f));
    // The first coefficient of the first piece carries the output factor.
    const model::PiecewisePolynomial& table = model::SplineForKind(
        model::SplineTable(), model::SplineKind::RECIPROCAL_SQRT);
    // Equality is exact, so the expected value takes the product in double and narrows once at the
    // end; multiplying in float could differ in the last bit.
    EXPECT_EQ(record.polynomial.pieces[0].coefficients[0],
              static_cast<float>(
                  static_cast<double>(table.pieces[0].coefficients[0]) *
                  c.inverse_output_scale));
  }
}

TEST(NormalizationLayerTest, CountsAndTexts) {
  auto graph = Build(Normalization(kLayer, 3));
  const Layer& layer = graph->LayerByName("norm");
  EXPECT_EQ(layer.mac_count(), 2 * 8 * 8 * 32);
  EXPECT_THAT(layer.ParametersToString(),
              StartsWith("type: Layer normalization, epsilon: 0.001000, "
                         "stddev_inv_max: 10.000000, in: "));
  EXPECT_THAT(Build(Normalization(kBiased, 0))
                  ->LayerByName("norm")
                  .ParametersToString(),
              StartsWith("type: Biased normalization, alpha: 4.000000, "));
}

TEST(NormalizationLayerTest, BiasTermAndScale) {
  const NormalizationKind l2{NormalizationKind::kL2, 0};
  // Types 3 and 1 show the two zeros of a kind without alpha: the bits of negative zero and
  // integer zero.
  EXPECT_EQ(NormalizationBiasTermBits(3, l2, 2.0f), 0x80000000u);
  EXPECT_EQ(NormalizationBiasTermBits(1, l2, 2.0f), 0u);
  const NormalizationKind biased{NormalizationKind::kBiased, 3.0f};
  // 3 / 4 = 0.75 rounds to 1.
  EXPECT_EQ(NormalizationBiasTermBits(0, biased, 2.0f), 1u);
  // 0x40400000 is 3.0f itself: the factor 2 does not reach the float form.
  EXPECT_EQ(NormalizationBiasTermBits(4, biased, 2.0f), 0x40400000u);
  const NormalizationKind nan_alpha{NormalizationKind::kBiased, std::nanf("")};
  // A NaN alpha counts as infinity, which is 0x7f800000 as a float and saturates to 0x7fffffff as
  // an integer.
  EXPECT_EQ(NormalizationBiasTermBits(3, nan_alpha, 1.0f), 0x7f800000u);
  EXPECT_EQ(NormalizationBiasTermBits(0, nan_alpha, 1.0f), 0x7fffffffu);
  // -1e-40 is subnormal in float, so the magnitude is flushed and the sign bit remains.
  const NormalizationKind tiny{NormalizationKind::kBiased, -1e-40f};
  EXPECT_EQ(NormalizationBiasTermBits(3, tiny, 1.0f), 0x80000000u);

  // 65535 / (1 / 0.5) = 32767.5.
  EXPECT_EQ(NormalizationScaleForKind(0, l2, 0.5f), 32767.5f);
  EXPECT_EQ(NormalizationScaleForKind(1, biased, 0.5f),
            32767.0f / (1.0f / std::sqrt(3.0f)));
  EXPECT_EQ(NormalizationScaleForKind(3, l2, 0.5f), 1.0f);
  EXPECT_EXIT(NormalizationScaleForKind(2, l2, 0.5f), ExitedWithCode(1), "");
  EXPECT_EXIT(NormalizationBiasTermBits(2, biased, 1.0f), ExitedWithCode(1),
              "");
}

TEST(NormalizationLayerDeathTest, BrokenContracts) {
  model::LayerProto untyped = Normalization(kL2, 0);
  // With the type cleared the constructor's switch reaches its default.
  untyped.mutable_normalization()->clear_normalization_type();
  EXPECT_EXIT(Build(untyped), ExitedWithCode(1), "");
  EXPECT_EXIT(Build(Normalization(kL2, 2)), ExitedWithCode(1), "");
  EXPECT_EXIT(Build(Normalization(kL2, 5)), ExitedWithCode(1), "");
  model::LayerProto no_function = Normalization(kL2, 0);
  // The type is supported here, so the missing function is what must stop the build.
  no_function.set_actv_function(model::NONE);
  EXPECT_EXIT(Build(no_function), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
