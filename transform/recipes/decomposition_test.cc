// The classifier and layer-normalisation decompositions.

#include <array>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/activation_function.h"
#include "model/builders/compute_layer_builders.h"
#include "transform/recipes/classifier_decomposition.h"
#include "transform/recipes/layer_normalization_decomposition.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::EntryOf;
using ::korvex::testing::Extents;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::SizeIs;

// Checks that the stages stand where the classifier stood, between its input and its reader, and
// that their ranges follow from the input's type.
TEST(DecomposeClassifierTest, SevenLayersInPlace) {
  model::LayerProto sm = model::MakeClassifierLayer(
      "sm", testing::U8(1.0 / 256, 0), model::SOFTMAX_ON_TILE, "in", 1.0f);
  // Set by hand so that there is loop information to hand over to the final product.
  sm.mutable_loop_info()->set_layer_name("sm");
  auto graph = BuildGraph({Input("in", 1, 1, 1, 10, testing::U8(0.1, 128)), sm,
                           model::MakeIdentityLayer("after", "sm")});
  auto result = DecomposeClassifier(*graph, graph->LayerByName("sm"));
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "sm.reduce_max", "sm.subtract_max",
                          "sm.exp_beta", "sm.reduce_sum", "sm.reciprocal_sqrt",
                          "sm.broadcast", "sm", "after"));
  // [-12.8, 12.7] in: the difference to the maximum covers [-25.5, 0].
  const model::QuantizationProto& difference =
      EntryOf(*result, "sm.subtract_max");
  // The range of 25.5 is spread over the 255 steps between 256 codes, which gives 0.1, the input's
  // own scale. Since the range ends at 0, real zero falls on the last code, 255.
  EXPECT_NEAR(difference.scale(), 25.5 / 255, 1e-6);
  EXPECT_EQ(difference.zero_point(), 255);
  const model::LayerProto& exp =
      result->LayerByName("sm.exp_beta").layer_proto();
  // One factor for each of the ten z positions, all equal to the classifier's beta of 1.
  EXPECT_THAT(exp.rescaling().output_activation_per_z_out_scales(),
              ElementsAre(1, 1, 1, 1, 1, 1, 1, 1, 1, 1));
  EXPECT_EQ(exp.rescaling().per_z_out_scales_padding(),
            model::RescalingLayerParameters::FLOAT_MAX);
  // Codes 0 to 46340. The square of 46340 is 2147395600 and fits a signed 32-bit integer, while
  // that of 46341 is 2147488281 and does not.
  EXPECT_EQ(EntryOf(*result, "sm.reduce_sum").num_fxp_values(), 46341);
  EXPECT_EQ(EntryOf(*result, "sm.reciprocal_sqrt").num_fxp_values(), 32769);
  // The reductions leave a single z value, which is repeated ten times to match exp_beta for the
  // final product.
  EXPECT_EQ(Extents(*result, "sm.broadcast"),
            (std::array<int64_t, 4>{1, 1, 1, 10}));
  EXPECT_THAT(InputNames(*result, "sm"),
              ElementsAre("sm.exp_beta", "sm.broadcast"));
  // Only the final product carries the loop information, under its name.
  EXPECT_EQ(result->LayerByName("sm").layer_proto().loop_info().layer_name(),
            "sm");
  EXPECT_FALSE(
      result->LayerByName("sm.exp_beta").layer_proto().has_loop_info());
}

// The seven layers' operations, activations and 16-bit types, over a
// classifier of unequal extents and a beta other than 1.
TEST(DecomposeClassifierTest, StagesCarryBetaAndTheirRescalings) {
  // All four extents differ, so exchanging any two of them in the broadcast would be noticed. A
  // beta of 0.5 tells a scale that was passed on from one left at 1.
  auto graph = BuildGraph(
      {Input("in", 2, 3, 4, 10, testing::U8(0.1, 128)),
       model::MakeClassifierLayer("sm", testing::U8(1.0 / 256, 0),
                                  model::SOFTMAX_ON_TILE, "in", 0.5f)});
  auto result = DecomposeClassifier(*graph, graph->LayerByName("sm"));
  // The explicit return type makes the lambda hand out a reference into result rather than a copy
  // of the proto.
  auto proto = [&](const std::string& name) -> const model::LayerProto& {
    return result->LayerByName(name).layer_proto();
  };
  const model::LayerProto& max = proto("sm.reduce_max");
  EXPECT_EQ(max.reduction().op(), model::ReductionLayerParameters::MAX);
  EXPECT_THAT(max.reduction().dimensions(),
              ElementsAre(model::ReductionLayerParameters::Z));
  // The maximum is one of the input's own values, so it keeps the input's scale.
  EXPECT_FLOAT_EQ(EntryOf(*result, "sm.reduce_max").scale(), 0.1f);
  EXPECT_EQ(proto("sm.subtract_max").vector().op(),
            model::VectorLayerParameters::SUBTRACT);
  // The order of the operands counts: the input comes first, which makes the differences zero or
  // negative, as the layer's range expects.
  EXPECT_THAT(InputNames(*result, "sm.subtract_max"),
              ElementsAre("in", "sm.reduce_max"));

  const model::LayerProto& exp = proto("sm.exp_beta");
  // The size is checked as well because Each alone would also accept an empty list.
  EXPECT_THAT(exp.rescaling().output_activation_per_z_out_scales(),
              AllOf(SizeIs(10), Each(FloatEq(0.5f))));
  EXPECT_EQ(model::ActivationKindOf(exp.rescaling().activation_function()),
            model::EXP);
  // In each type the last code stands for about 1: 65535 / 65535, 46340 / 46340, and 32768 * 65535
  // / 46340^2, roughly 1.00003. These are the upper bounds of the exponential, the reciprocal
  // square root of the sum, and its square.
  const struct {
    const char* layer;
    int64_t values;
    float scale;
  } types[] = {
      {"sm.exp_beta", 65536, 1.0f / 65535.0f},
      {"sm.reduce_sum", 46341, 1.0f / 46340.0f},
      {"sm.reciprocal_sqrt", 32769,
       (1.0f / 46340.0f) * (1.0f / 46340.0f) / (1.0f / 65535.0f)},
  };
  for (const auto& t : types) {
    // Adds the layer's name to a failure message, since every pass of the loop runs the same
    // expectations.
    SCOPED_TRACE(t.layer);
    EXPECT_EQ(proto(t.layer).output_type().data_type(), model::UFIXED_INT16);
    const model::QuantizationProto& entry = EntryOf(*result, t.layer);
    EXPECT_EQ(entry.zero_point(), 0);
    EXPECT_EQ(entry.num_fxp_values(), t.values);
    EXPECT_FLOAT_EQ(entry.scale(), t.scale);
  }
  const model::LayerProto& sum = proto("sm.reduce_sum");
  EXPECT_EQ(sum.reduction().op(), model::ReductionLayerParameters::SUM);
  // The reciprocal square root is the activation of the sum and not a layer of its own. The next
  // layer multiplies the result by itself: a sum of 4 gives 0.5 and then 0.25, its reciprocal.
  EXPECT_EQ(sum.actv_function(), model::RECIPROCAL_SQRT);
  EXPECT_EQ(proto("sm.reciprocal_sqrt").vector().op(),
            model::VectorLayerParameters::MULTIPLY);
  EXPECT_THAT(InputNames(*result, "sm.reciprocal_sqrt"),
              ElementsAre("sm.reduce_sum", "sm.reduce_sum"));
  EXPECT_EQ(Extents(*result, "sm.broadcast"),
            (std::array<int64_t, 4>{2, 3, 4, 10}));
  EXPECT_EQ(proto("sm").vector().op(), model::VectorLayerParameters::MULTIPLY);
  // The final product keeps the output type given to the classifier.
  EXPECT_FLOAT_EQ(EntryOf(*result, "sm").scale(), 1.0f / 256);
}

// A normalisation layer named ln that reads in. Its 4.0f bounds the reciprocal standard deviation
// and sets the scale of ln.stddev_inv in the integer form.
model::LayerProto LayerNorm(const model::TensorTypeProto& type) {
  return model::MakeLayerNormalizationLayer("ln", type, 4.0f, "in");
}

// The integer form yields five layers in place of one: mean, difference, square, reciprocal
// deviation and a final product under the old name. W is the width of the input's range, 65535
// steps of 0.5.
TEST(DecomposeLayerNormalizationTest, SixteenBitIntegerForm) {
  auto graph = BuildGraph({Input("in", 1, 1, 1, 64, testing::U16(0.5, 0)),
                           LayerNorm(testing::U16(1.0 / 256, 0))});
  auto result = DecomposeLayerNormalization(*graph, graph->LayerByName("ln"));
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "ln.reduce_mean", "ln.diff", "ln.sq_diff",
                          "ln.stddev_inv", "ln"));
  // W = 32767.5.
  const model::QuantizationProto& diff = EntryOf(*result, "ln.diff");
  EXPECT_EQ(diff.num_fxp_values(), 46341);
  // A difference to the mean can lie anywhere from -W to W, so 2 * W = 65535 is spread over 46340
  // steps, about 1.414 each.
  EXPECT_NEAR(diff.scale(), 2 * 32767.5 / 46340, 1e-3);
  const model::QuantizationProto& square = EntryOf(*result, "ln.sq_diff");
  EXPECT_EQ(square.num_fxp_values(), 65536);
  // The largest square, W * W, falls on the top code 65535, giving a scale of 16383.75. The
  // tolerance of 1 is small beside that.
  EXPECT_NEAR(square.scale(), 32767.5 * 32767.5 / 65535, 1);
  EXPECT_EQ(EntryOf(*result, "ln.stddev_inv").num_fxp_values(), 46340);
  // The mean of the squares is the variance, so this activation turns it straight into the
  // reciprocal of the standard deviation.
  EXPECT_EQ(result->LayerByName("ln.stddev_inv").layer_proto().actv_function(),
            model::RECIPROCAL_SQRT);
  EXPECT_THAT(InputNames(*result, "ln"),
              ElementsAre("ln.diff", "ln.stddev_inv"));
}

// The stages' operations and operands; the ranges follow the input's
// width, whatever its zero point, and the reciprocal's its bound of 4.
TEST(DecomposeLayerNormalizationTest, StagesOfTheIntegerForm) {
  auto graph = BuildGraph({Input("in", 1, 1, 1, 64, testing::U16(0.5, 1000)),
                           LayerNorm(testing::U16(1.0 / 256, 0))});
  auto result = DecomposeLayerNormalization(*graph, graph->LayerByName("ln"));
  auto proto = [&](const std::string& name) -> const model::LayerProto& {
    return result->LayerByName(name).layer_proto();
  };
  EXPECT_EQ(proto("ln.reduce_mean").reduction().op(),
            model::ReductionLayerParameters::MEAN);
  // The mean lies within the input's range and keeps its type, zero point included.
  EXPECT_EQ(EntryOf(*result, "ln.reduce_mean").zero_point(), 1000);
  EXPECT_EQ(proto("ln.diff").vector().op(),
            model::VectorLayerParameters::SUBTRACT);
  EXPECT_THAT(InputNames(*result, "ln.diff"),
              ElementsAre("in", "ln.reduce_mean"));
  // The same scale as with zero point 0: moving the zero point shifts the range but leaves its
  // width at 32767.5.
  EXPECT_NEAR(EntryOf(*result, "ln.diff").scale(), 2 * 32767.5 / 46340, 1e-3);
  EXPECT_EQ(proto("ln.sq_diff").vector().op(),
            model::VectorLayerParameters::MULTIPLY);
  // Reading the difference twice squares it.
  EXPECT_THAT(InputNames(*result, "ln.sq_diff"),
              ElementsAre("ln.diff", "ln.diff"));
  const model::LayerProto& inverse = proto("ln.stddev_inv");
  EXPECT_EQ(inverse.reduction().op(), model::ReductionLayerParameters::MEAN);
  EXPECT_THAT(InputNames(*result, "ln.stddev_inv"), ElementsAre("ln.sq_diff"));
  // The bound of 4 is divided over the 46339 steps between 46340 codes, about 0.0000863 each.
  EXPECT_NEAR(EntryOf(*result, "ln.stddev_inv").scale(), 4.0 / 46339, 1e-7);
  EXPECT_EQ(EntryOf(*result, "ln.stddev_inv").zero_point(), 0);
  EXPECT_EQ(proto("ln").vector().op(), model::VectorLayerParameters::MULTIPLY);
}

// The depth of 40000 is above the 32768 at which the integer form stops. The stages must also keep
// the input's float type and not switch to 16-bit integers.
TEST(DecomposeLayerNormalizationTest, FloatFormHasNoDepthLimit) {
  auto graph = BuildGraph({Input("in", 1, 1, 1, 40000, testing::FloatType(3)),
                           LayerNorm(testing::FloatType(3))});
  auto result = DecomposeLayerNormalization(*graph, graph->LayerByName("ln"));
  EXPECT_EQ(
      result->LayerByName("ln.diff").layer_proto().output_type().data_type(),
      3);
  for (const char* stage : {"ln.sq_diff", "ln.stddev_inv"}) {
    EXPECT_EQ(
        result->LayerByName(stage).layer_proto().output_type().data_type(), 3)
        << stage;
  }
}

// Pins the limits of the integer form: the depth at its exact boundary, the width of the data
// type, and an x extent above 1.
TEST(DecomposeLayerNormalizationDeathTest, Refusals) {
  auto deep = BuildGraph({Input("in", 1, 1, 1, 32768, testing::U16(0.5, 0)),
                          LayerNorm(testing::U16(1.0 / 256, 0))});
  // Runs in the test process itself, so a refusal here would end the whole test run. At this depth
  // a sum of 16-bit codes is at most 65535 * 32768 = 2147450880, which fits 32 bits; one more
  // element could reach 2147516415, which does not.
  DecomposeLayerNormalization(*deep, deep->LayerByName("ln"));  // accepted
  auto deeper = BuildGraph({Input("in", 1, 1, 1, 32769, testing::U16(0.5, 0)),
                            LayerNorm(testing::U16(1.0 / 256, 0))});
  EXPECT_EXIT(DecomposeLayerNormalization(*deeper, deeper->LayerByName("ln")),
              ::testing::ExitedWithCode(1), "");
  // Eight-bit types at a depth of 8, far below the limit, so depth cannot be what causes the exit.
  auto bytes = BuildGraph(
      {Input("in", 1, 1, 1, 8, testing::U8()), LayerNorm(testing::U8())});
  EXPECT_EXIT(DecomposeLayerNormalization(*bytes, bytes->LayerByName("ln")),
              ::testing::ExitedWithCode(1), "");
  // The type and depth are acceptable here; only the x extent of 2 differs from the accepted case
  // in kind.
  auto wide = BuildGraph({Input("in", 1, 1, 2, 8, testing::U16(0.5, 0)),
                          LayerNorm(testing::U16(1.0 / 256, 0))});
  EXPECT_EXIT(DecomposeLayerNormalization(*wide, wide->LayerByName("ln")),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
