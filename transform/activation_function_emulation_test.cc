/*
 * Checks the pass that removes predicated scales, by building small graphs around one rescaling
 * "r", running the pass on them and looking at the graph that comes out. Some tests compare layer
 * names, connections and parameters, which pins how the work is divided among the new layers. The
 * per-channel test compares results instead: Evaluate walks back from the last layer to the input
 * and computes one stored value, and Prelu computes the expected one on its own. The spline
 * builder is tested directly, since the signs of its zero coefficients matter and plain equality
 * would miss them.
 */
#include "transform/activation_function_emulation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/layers/layer.h"
#include "model/layers/layer_kinds.h"
#include "model/splines/spline_numbers.h"
#include "transform/testing/pass_runs.h"
#include "transform/testing/test_graphs.h"

namespace korvex {
namespace {

using ::korvex::testing::BuildGraph;
using ::korvex::testing::Input;
using ::korvex::testing::InputNames;
using ::korvex::testing::LayerNames;
using ::korvex::testing::RunPassExpectingSuccess;
using ::testing::ElementsAre;
using Rescaling = model::RescalingLayerParameters;

// Takes the function by value, so the caller's copy stays usable. The predicated scale is added
// next to whatever clamp or "none" the function already holds, which is the combination the pass
// must take apart.
model::FlexibleActivationFunctionProto WithScale(
    model::FlexibleActivationFunctionProto function, model::ScalePredicate p,
    const std::vector<float>& scales) {
  *function.mutable_predicated_scale() =
      model::MakePredicatedScaleFunction(p, scales);
  return function;
}

model::FlexibleActivationFunctionProto Clamp(float low, float high) {
  model::FlexibleActivationFunctionProto function;
  function.mutable_clamp()->set_clamp_min(low);
  function.mutable_clamp()->set_clamp_max(high);
  return function;
}

// in -> r (a rescaling with the activation and scales given) -> after.
std::unique_ptr<LayerGraph> RescalingGraph(
    const model::FlexibleActivationFunctionProto& activation,
    const std::vector<float>& output_scales = {},
    Rescaling::ScalesPaddingMethod padding = Rescaling::NONE) {
  // The input has three channels, so a list of three scales gives each its own. The rescaling's
  // output type is data type 3 and not FLOAT32, which lets a test see whether that type stayed on
  // "r" or moved to a later layer.
  return BuildGraph({Input("in", 1, 2, 2, 3, testing::FloatType(3)),
                     model::MakeRescalingLayerWithPaddingScale(
                         "r", output_scales, padding, activation,
                         testing::FloatType(3), "in"),
                     model::MakeIdentityLayer("after", "r")});
}

// The pass works from the given graph and returns its result as a separate one, so tests can
// compare the two afterwards.
std::unique_ptr<LayerGraph> Emulate(const LayerGraph& graph,
                                    bool native = false) {
  ActivationFunctionEmulation pass(graph);
  pass.native_predicated_scale = native;
  return RunPassExpectingSuccess(pass);
}

// The reference points into the graph, which must therefore outlive it. Keep the result of Emulate
// in a variable before calling this.
const model::FlexibleActivationFunctionProto& RescalingActivation(
    const LayerGraph& graph, const std::string& name) {
  return graph.LayerByName(name)
      .layer_proto()
      .rescaling()
      .activation_function();
}

float Coefficient(const model::SplineProto& spline, int piece, int i) {
  return model::DecodeSplineNumber(spline.pieces(piece).coefficients(i));
}

// Four different slopes (2, 3, 4, 5) show which piece each one lands in. The order is negative
// infinity, below zero, -0.0, +0.0, above zero, positive infinity.
TEST(MakePredicatedScaleSplineTest, PiecesAndSignedZeros) {
  const model::SplineProto spline =
      MakePredicatedScaleSpline("f", false, false, 2, 3, 4, 5)
          .piecewise_polynomial();
  EXPECT_EQ(spline.function_name(), "f");
  ASSERT_EQ(spline.pieces_size(), 6);
  EXPECT_EQ(Coefficient(spline, 0, 2), -2.0f);
  EXPECT_EQ(Coefficient(spline, 1, 1), 2.0f);
  // -0.0 and 0.0 compare equal, so EXPECT_EQ could not tell them apart; signbit can.
  EXPECT_TRUE(std::signbit(Coefficient(spline, 1, 0)));
  EXPECT_FALSE(std::signbit(Coefficient(spline, 1, 3)));
  EXPECT_EQ(Coefficient(spline, 2, 1), 3.0f);
  EXPECT_EQ(Coefficient(spline, 3, 1), 4.0f);
  EXPECT_TRUE(std::signbit(Coefficient(spline, 3, 3)));
  EXPECT_EQ(Coefficient(spline, 5, 4), 5.0f);
  EXPECT_FALSE(std::signbit(Coefficient(spline, 5, 0)));
  // Leaving out both infinities takes the six pieces down to four.
  EXPECT_EQ(MakePredicatedScaleSpline("g", true, true, 0, 1, 1, -0.0f)
                .piecewise_polynomial()
                .pieces_size(),
            4);
}

// With no other function to keep, the spline can take the place of "none" inside "r", and no layer
// is added.
TEST(ActivationFunctionEmulationTest, SingleScaleWithoutFunctionInPlace) {
  model::FlexibleActivationFunctionProto none;
  none.mutable_none();
  auto graph = RescalingGraph(WithScale(none, model::LT_ZERO, {0.25f}));
  auto result = Emulate(*graph);
  EXPECT_EQ(LayerNames(*result), LayerNames(*graph));
  const model::FlexibleActivationFunctionProto& activation =
      RescalingActivation(*result, "r");
  EXPECT_FALSE(activation.has_predicated_scale());
  const model::SplineProto& spline = activation.piecewise_polynomial();
  EXPECT_EQ(spline.function_name(), "predicated_scale_lt_zero");
  // Pieces 1 and 4 are the sides of zero only while the piece at negative infinity is present;
  // without it both indices would drop by one. The predicate holds below zero, so that side gets
  // 0.25 and the other keeps slope 1.
  EXPECT_EQ(Coefficient(spline, 1, 1), 0.25f);  // below zero
  EXPECT_EQ(Coefficient(spline, 4, 1), 1.0f);   // above zero
}

// The spline and the clamp cannot share one layer's activation, so the spline stays in "r" and the
// clamp follows in "r.activate". An input of -4 becomes -1 in "r" and is then clamped to 0.
TEST(ActivationFunctionEmulationTest, SingleScaleBeforeAClamp) {
  auto graph = RescalingGraph(WithScale(Clamp(0, 6), model::LT_ZERO, {0.25f}));
  auto result = Emulate(*graph);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "r", "r.activate", "after"));
  const model::LayerProto& r = result->LayerByName("r").layer_proto();
  // The value between the two layers is FLOAT32, and the type asked of the original rescaling
  // belongs to the last layer, which the old consumer now reads.
  EXPECT_EQ(r.output_type().data_type(), model::FLOAT32);
  EXPECT_EQ(r.rescaling()
                .activation_function()
                .piecewise_polynomial()
                .function_name(),
            "predicated_scale_lt_zero");
  const model::LayerProto& activate =
      result->LayerByName("r.activate").layer_proto();
  EXPECT_EQ(activate.output_type().data_type(), 3);
  EXPECT_EQ(activate.rescaling().activation_function().clamp().clamp_max(), 6);
  EXPECT_THAT(InputNames(*result, "after"), ElementsAre("r.activate"));
}

// The emulation adds max(x, 0) and scale * min(x, 0), of which one term is zero for every x. On
// channel 1, an input of -2 gives 0 + 0.2 * -2 = -0.4, and an input of 3 gives 3 + 0. Nothing
// named "r" remains, so "after" must read the addition.
TEST(ActivationFunctionEmulationTest, PerChannelScalesBypassTheRescaling) {
  model::FlexibleActivationFunctionProto none;
  none.mutable_none();
  auto graph =
      RescalingGraph(WithScale(none, model::LT_ZERO, {0.1f, 0.2f, 0.3f}));
  auto result = Emulate(*graph);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "r.identity_input", "r.scale_input", "r.scale",
                          "r.pred_scale_emulate", "after"));
  EXPECT_THAT(InputNames(*result, "r.pred_scale_emulate"),
              ElementsAre("r.identity_input", "r.scale"));
  EXPECT_THAT(InputNames(*result, "r.identity_input"), ElementsAre("in"));
  EXPECT_EQ(
      RescalingActivation(*result, "r.identity_input").clamp().function_name(),
      "RELU");
  EXPECT_EQ(
      RescalingActivation(*result, "r.scale_input").clamp().function_name(),
      "CLAMP_POSITIVE_TO_ZERO");
  const model::LayerProto& scale = result->LayerByName("r.scale").layer_proto();
  EXPECT_THAT(scale.rescaling().output_activation_per_z_out_scales(),
              ElementsAre(0.1f, 0.2f, 0.3f));
  EXPECT_EQ(scale.rescaling().per_z_out_scales_padding(),
            Rescaling::FLOAT_ZERO);
  EXPECT_THAT(InputNames(*result, "after"),
              ElementsAre("r.pred_scale_emulate"));
}

// For example, with scale 0.0625 and zero point 100, a stored 84 stands for (84 - 100) * 0.0625 =
// -1.
double RealOf(const Layer& layer, int stored) {
  const QuantizationParams q = OutputQuantization(layer.layer_proto());
  return (stored - q.zero_point) * static_cast<double>(q.scale);
}

// The stored value a layer of a rewritten graph gives on channel z for the
// stored input value `input`, by what its kind computes: the real values of
// its inputs (summed by an addition), scaled by the channel's output scale,
// clamped by its function, rounded to the nearest step of its output type
// and saturated to it.
int Evaluate(const Layer& layer, int input, int z) {
  namespace k = layer_kind;
  // The recursion ends here. The same stored input serves all channels, since only the output
  // scales depend on z.
  if (layer.kind() == k::kInput) return input;
  if (layer.kind() == k::kIdentity) {
    return Evaluate(*layer.inputs().at(0), input, z);
  }
  // Each input is decoded with its own layer's quantization, so the branches of an addition may
  // differ in scale and zero point.
  double x = 0;
  for (const Layer* from : layer.inputs()) {
    x += RealOf(*from, Evaluate(*from, input, z));
  }
  const model::LayerProto& proto = layer.layer_proto();
  model::FlexibleActivationFunctionProto function;
  if (layer.kind() == k::kRescaling) {
    const Rescaling& rescaling = proto.rescaling();
    const auto& scales = rescaling.output_activation_per_z_out_scales();
    // When there are fewer scales than channels, the last scale serves the remaining ones.
    if (!scales.empty()) x *= scales[std::min(z, scales.size() - 1)];
    function = rescaling.activation_function();
  } else {
    EXPECT_EQ(layer.kind(), k::kVector) << layer.name();
    EXPECT_EQ(proto.vector().op(), model::VectorLayerParameters::ADD);
    function = proto.vector().flexible_activation_function();
  }
  // A predicated scale left behind would be ignored by the arithmetic here, so it is reported
  // rather than silently giving a wrong value.
  EXPECT_FALSE(function.has_predicated_scale()) << layer.name();
  if (function.has_clamp()) {
    if (function.clamp().has_clamp_min()) {
      x = std::max<double>(x, function.clamp().clamp_min());
    }
    if (function.clamp().has_clamp_max()) {
      x = std::min<double>(x, function.clamp().clamp_max());
    }
  } else {
    EXPECT_TRUE(function.has_none()) << layer.name();
  }
  const QuantizationParams q = OutputQuantization(proto);
  // Every computing layer rounds and saturates to its own output type, so an intermediate type
  // that is too coarse or too narrow shows up as a wrong final value. Ties round away from zero,
  // as in Prelu.
  const double stored = std::round(x / q.scale) + q.zero_point;
  return static_cast<int>(
      std::clamp<double>(stored, 0, static_cast<double>(q.num_fxp_values - 1)));
}

// TensorFlow Lite's int8 PRELU on stored values (here offset by 128): the
// input's offset from its zero point, times the slope when below zero,
// requantized for the output.
int Prelu(int input, int input_zero_point, double input_scale,
          int output_zero_point, double output_scale, double slope) {
  // With input zero point 100, scales 0.0625 and 0.125, output zero point 120 and slope 0.25, a
  // stored 84 has offset -16 and real value -1. The slope makes it -0.25, which is -2 output
  // steps, so the result is 118.
  const int offset = input - input_zero_point;
  double x = offset * input_scale;
  if (offset < 0) x *= slope;
  return static_cast<int>(std::clamp<double>(
      std::round(x / output_scale) + output_zero_point, 0, 255));
}

// A PRELU's rescaling, whatever zero points it has: inputs that cannot be
// negative, outputs that cannot be positive, or both, leave one of the two
// parts of the emulation constant.
TEST(ActivationFunctionEmulationTest, PerChannelSlopesGivePreluValues) {
  struct Case {
    int input_zero_point;
    int output_zero_point;
  };
  // One slope shrinks negative inputs, one turns them positive and one removes them. Slopes and
  // scales are exact binary fractions, so both computations meet the same ties: an offset of 1 is
  // exactly half an output step.
  const std::vector<float> slopes = {0.25f, -0.5f, 0.0f};
  const double input_scale = 0.0625, output_scale = 0.125;
  model::FlexibleActivationFunctionProto none;
  none.mutable_none();
  // Input zero point 0 rules out negative inputs, and 255 rules out positive ones. Output zero
  // point 255 rules out positive outputs, so {0, 255} gives 255 for every input. In {255, 10} the
  // slope -0.5 still gives values above the zero point: input 0 is -15.9375, becomes 7.96875, and
  // is stored as 64 + 10 = 74.
  for (const Case& c : {Case{100, 120}, Case{0, 0}, Case{0, 130},
                        Case{100, 255}, Case{0, 255}, Case{255, 10}}) {
    SCOPED_TRACE(::testing::Message() << "zero points " << c.input_zero_point
                                      << ", " << c.output_zero_point);
    auto graph = BuildGraph(
        {Input("in", 1, 2, 2, 3, testing::U8(input_scale, c.input_zero_point)),
         model::MakeRescalingLayerWithPaddingScale(
             "r", {}, Rescaling::NONE, WithScale(none, model::LT_ZERO, slopes),
             testing::U8(output_scale, c.output_zero_point), "in"),
         model::MakeIdentityLayer("after", "r")});
    auto result = Emulate(*graph);
    const Layer& after = result->LayerByName("after");
    for (int z = 0; z < 3; ++z) {
      // All 256 stored values are tried on each channel, so both saturated ends and the values
      // around the zero point are covered.
      for (int input = 0; input < 256; ++input) {
        ASSERT_EQ(Evaluate(after, input, z),
                  Prelu(input, c.input_zero_point, input_scale,
                        c.output_zero_point, output_scale, slopes[z]))
            << "input " << input << ", channel " << z;
      }
    }
  }
}

// A single output scale can stay beside the predicated scale, so the first graph keeps its layers;
// only a list of several makes the pass split.
TEST(ActivationFunctionEmulationTest, NativeModeMovesOutputScales) {
  model::FlexibleActivationFunctionProto none;
  none.mutable_none();
  const auto activation = WithScale(none, model::LT_ZERO, {0.5f, 0.5f});
  auto single = RescalingGraph(activation, {2.0f});
  EXPECT_EQ(LayerNames(*Emulate(*single, true)), LayerNames(*single));

  auto graph = RescalingGraph(activation, {2.0f, 3.0f});
  auto result = Emulate(*graph, true);
  EXPECT_THAT(LayerNames(*result),
              ElementsAre("in", "r", "r.rescale_activate", "after"));
  const model::LayerProto& r = result->LayerByName("r").layer_proto();
  // "r" keeps the predicated scale and hands on FLOAT32 values, and the output scales then apply
  // to those. Neither layer may hold both.
  EXPECT_EQ(r.rescaling().output_activation_per_z_out_scales_size(), 0);
  EXPECT_TRUE(r.rescaling().activation_function().has_predicated_scale());
  EXPECT_EQ(r.output_type().data_type(), model::FLOAT32);
  const model::LayerProto& moved =
      result->LayerByName("r.rescale_activate").layer_proto();
  EXPECT_THAT(moved.rescaling().output_activation_per_z_out_scales(),
              ElementsAre(2.0f, 3.0f));
  EXPECT_FALSE(moved.rescaling().activation_function().has_predicated_scale());
}

TEST(ActivationFunctionEmulationTest, EmptyPredicatedScaleIsDropped) {
  model::FlexibleActivationFunctionProto activation = Clamp(0, 6);
  // Touching the field makes it present although it holds no scales, so the pass has to clear it
  // while leaving the clamp alone.
  activation.mutable_predicated_scale()->set_scale_pred(model::NO_PREDICATION);
  auto result = Emulate(*RescalingGraph(activation));
  EXPECT_FALSE(RescalingActivation(*result, "r").has_predicated_scale());
  EXPECT_EQ(RescalingActivation(*result, "r").clamp().clamp_max(), 6);
  // Nothing else to do: a second run changes nothing.
  auto again = Emulate(*result);
  EXPECT_EQ(LayerNames(*again), LayerNames(*result));
}

}  // namespace
}  // namespace korvex
