/*
 * Checks the generic output stage with small hand-made inputs whose scales are powers of two, so
 * the expected floats are exact. RescaleInputs and TanhInputs supply a valid starting point for
 * each path, and a test changes just the fields it is about. Fatal cases run as death tests that
 * expect exit code 1. The last test builds real layers instead, to check what GenericStageInputsOf
 * reads from them.
 */
#include "model/layers/generic_output_stage.h"

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/graph/parameter_store.h"
#include "model/layers/generic_layer.h"
#include "model/numeric/float_bits.h"
#include "model/schema/layer_model.pb.h"
#include "model/splines/spline_numbers.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

constexpr float kInf = std::numeric_limits<float>::infinity();

// An 8-bit layer without a function: one input of scale 0.25, output scale
// 0.125 with zero point 3, output range [-1, 2].
GenericStageInputs RescaleInputs() {
  GenericStageInputs in;
  in.function.mutable_none();
  in.values = BiasSource::FromList({});
  in.input_scales = {0.25f};
  in.output_zero_point = 3;
  in.output_scale = 0.125f;
  in.output_range = [] { return std::pair<float, float>(-1.0f, 2.0f); };
  return in;
}

// The range reader reports a failure when called, so tests that build a stage from these inputs in
// the test process also check that the function path leaves the range alone. It still has to
// return a pair, as ADD_FAILURE does not stop the test.
GenericStageInputs TanhInputs() {
  GenericStageInputs in = RescaleInputs();
  in.function.mutable_tanh();
  in.with_function = true;
  in.output_range = [] {
    ADD_FAILURE() << "a function stage has no output range";
    return std::pair<float, float>(0.0f, 1.0f);
  };
  return in;
}

TEST(GenericOutputStageTest, EqualParameterScalesCollapseToOneMultiplier) {
  GenericStageInputs in = RescaleInputs();
  in.parameter_scales = {0.5f, 0.5f, 0.5f};
  const LayerEvaluator evaluator = BuildGenericOutputStage(in);
  ASSERT_EQ(evaluator.index(), 0);
  const RescaleEvaluator& record = evaluator.rescale();
  // 0.25 x 0.5 / 0.125.
  EXPECT_THAT(record.multipliers_a, ElementsAre(1.0f));
  // The second multiplier leaves out the parameter scale: 0.25 / 0.125.
  EXPECT_THAT(record.multipliers_b, ElementsAre(2.0f));
  // The bounds are the range over the output scale, -1 / 0.125 and 2 / 0.125; the zero point 3 is
  // not added to them.
  EXPECT_EQ(record.low, -8.0f);
  EXPECT_EQ(record.high, 16.0f);
  EXPECT_EQ(record.scale_kind, 0);
  EXPECT_EQ(std::get<uint16_t>(record.offset), 3);

  // One differing scale keeps the whole list, in order and with its repeats: 0.25 x 0.25 / 0.125 =
  // 0.5 in the middle.
  in.parameter_scales = {0.5f, 0.25f, 0.5f};
  EXPECT_THAT(BuildGenericOutputStage(in).rescale().multipliers_a,
              ElementsAre(1.0f, 0.5f, 1.0f));
}

TEST(GenericOutputStageTest, SeveralInputsHaveNoInputScale) {
  GenericStageInputs in = RescaleInputs();
  // With two inputs, or none, the input scale counts as 1, which gives 1 / 0.125 = 8.
  in.input_scales = {0.25f, 0.5f};
  EXPECT_THAT(BuildGenericOutputStage(in).rescale().multipliers_b,
              ElementsAre(8.0f));
  in.input_scales = {};
  EXPECT_THAT(BuildGenericOutputStage(in).rescale().multipliers_b,
              ElementsAre(8.0f));
}

TEST(GenericOutputStageTest, Int32OutputKeepsTheInputScale) {
  GenericStageInputs in = RescaleInputs();
  in.output_data_type = 2;
  // An unbounded range keeps the bounds out of this test, whatever they are multiplied by.
  in.output_range = [] { return std::pair<float, float>(-kInf, kInf); };
  const LayerEvaluator evaluator = BuildGenericOutputStage(in);
  EXPECT_EQ(evaluator.index(), 2);
  EXPECT_THAT(evaluator.rescale().multipliers_b, ElementsAre(0.25f));
  // The inputs still carry zero point 3, yet the 32-bit offset is 0.
  EXPECT_EQ(std::get<int32_t>(evaluator.rescale().offset), 0);
  // Not even an output scale of 0 is divided.
  in.output_scale = 0.0f;
  EXPECT_THAT(BuildGenericOutputStage(in).rescale().multipliers_b,
              ElementsAre(0.25f));
  // On the function path the output scale is always applied.
  GenericStageInputs tanh = TanhInputs();
  // The same type and zero scale that pass on the rescale path are fatal here, because the
  // polynomial needs 1 / output scale.
  tanh.output_data_type = 2;
  tanh.output_scale = 0.0f;
  EXPECT_EXIT(BuildGenericOutputStage(tanh), ExitedWithCode(1), "");
}

TEST(GenericOutputStageTest, ZeroOrNanOutputScaleIsFatal) {
  GenericStageInputs in = RescaleInputs();
  in.output_scale = 0.0f;
  EXPECT_EXIT(BuildGenericOutputStage(in), ExitedWithCode(1), "");
  // Even where a 32-bit output would not divide by it.
  in.output_data_type = 2;
  in.output_scale = std::nanf("");
  EXPECT_EXIT(BuildGenericOutputStage(in), ExitedWithCode(1), "");
}

TEST(GenericOutputStageTest, AlternativeFollowsSourceFunctionAndType) {
  struct Case {
    bool float_source;
    bool with_function;
    int32_t type;
    int32_t index;
  };
  // The expected index is 12 x float source + 6 x function + type, so the last type with both
  // flags set gives 12 + 6 + 5 = 23. The cases include both ends, 0 and 23.
  for (const Case& c : {Case{false, false, 0, 0}, Case{false, true, 0, 6},
                        Case{true, false, 0, 12}, Case{true, true, 0, 18},
                        Case{false, false, 1, 1}, Case{true, true, 5, 23},
                        Case{false, true, 4, 10}}) {
    GenericStageInputs in = c.with_function ? TanhInputs() : RescaleInputs();
    in.float_source = c.float_source;
    in.output_data_type = c.type;
    EXPECT_EQ(BuildGenericOutputStage(in).index(), c.index)
        << c.float_source << c.with_function << c.type;
  }
}

TEST(GenericOutputStageTest, FloatOutputsIgnoreTheZeroPoint) {
  GenericStageInputs in = RescaleInputs();
  in.output_zero_point = 7;
  in.output_data_type = 4;
  // std::get throws if the variant holds another type, so this line checks the kind of the offset
  // as well as its value.
  const model::HalfParts half =
      std::get<model::HalfParts>(BuildGenericOutputStage(in).rescale().offset);
  EXPECT_EQ(half.sign, 0);
  EXPECT_EQ(half.exponent, 0);
  EXPECT_EQ(half.significand, 0);
  in.output_data_type = 1;
  // The largest 16-bit zero point must come through unsigned, not as -1.
  in.output_zero_point = 65535;
  EXPECT_EQ(std::get<uint16_t>(BuildGenericOutputStage(in).rescale().offset),
            65535);
}

TEST(GenericOutputStageTest, FunctionPathPassesParameterScalesUnchanged) {
  GenericStageInputs in = TanhInputs();
  in.parameter_scales = {0.5f, 0.25f};
  // Predicated per-channel scales are not multiplied in on this path.
  auto* predicated = in.function.mutable_predicated_scale();
  predicated->set_scale_pred(model::GT_ZERO);
  predicated->add_per_z_out_scales(3.0f);
  const LayerEvaluator evaluator = BuildGenericOutputStage(in);
  ASSERT_TRUE(evaluator.with_function());
  const FunctionEvaluator& record = evaluator.function();
  EXPECT_EQ(record.scale_kind, 0);
  // These are 0.25 x 0.5 and 0.25 x 0.25. Multiplying the predicated scale in would give 0.375 for
  // the first, and dividing by the output scale would give 1.
  EXPECT_THAT(record.multipliers_a, ElementsAre(0.125f, 0.0625f));
  EXPECT_THAT(record.multipliers_b, ElementsAre(0.25f));
  EXPECT_EQ(record.mode, 0);
  EXPECT_FALSE(record.polynomial.pieces.empty());
}

TEST(GenericOutputStageTest, FunctionPathNeedsExactlyOneInput) {
  GenericStageInputs in = TanhInputs();
  // Two inputs are accepted on the rescale path, so it is the function that makes them fatal.
  in.input_scales = {0.5f, 0.5f};
  EXPECT_EXIT(BuildGenericOutputStage(in), ExitedWithCode(1), "");
}

TEST(GenericOutputStageTest, ReductionModesOfTheFunctionCases) {
  GenericStageInputs in = TanhInputs();
  // The function cases share a protobuf oneof, so each mutable call replaces the case before it
  // and the same inputs can be reused.
  in.function.mutable_sqrt();
  EXPECT_EQ(BuildGenericOutputStage(in).function().mode, 1);
  in.function.mutable_reciprocal_sqrt();
  EXPECT_EQ(BuildGenericOutputStage(in).function().mode, 2);
  in.function.mutable_reciprocal();
  EXPECT_EQ(BuildGenericOutputStage(in).function().mode, 3);
}

TEST(GenericOutputStageTest, CustomPolynomialMustConvert) {
  GenericStageInputs in = TanhInputs();
  // A message without pieces converts to nothing usable.
  in.function.mutable_piecewise_polynomial();
  EXPECT_EXIT(BuildGenericOutputStage(in), ExitedWithCode(1), "");
}

TEST(GenericOutputStageTest, CustomPolynomialOfItsOwn) {
  // One piece, 2 + x over [-1, 1], padded to five coefficients and taken
  // to output units (x 8).
  GenericStageInputs in = TanhInputs();
  model::SplineProto* spline = in.function.mutable_piecewise_polynomial();
  spline->set_function_name("f(x)");
  spline->set_absolute_error(0);
  *spline->add_pieces() = model::MakeSplinePiece(-1, 1, {2, 1});
  // Held by value: the evaluator is a temporary that is gone after this statement.
  const FunctionEvaluator record = BuildGenericOutputStage(in).function();
  ASSERT_EQ(record.polynomial.pieces.size(), 1u);
  // Dividing by the output scale 0.125 turns the coefficients 2 and 1 into 16 and 8. The input
  // scale 0.25 does not appear in them.
  EXPECT_EQ(record.polynomial.pieces[0].coefficients,
            (std::vector<float>{16, 8, 0, 0, 0}));
}

// Leaves the layer kind unset; the caller selects it with a mutable call before building the
// layer.
model::LayerProto Message(const std::string& name) {
  model::LayerProto proto;
  proto.set_name(name);
  proto.add_input_layers("in");
  return proto;
}

TEST(GenericStageInputsTest, ValueListReaderOnlyForKindsWithValues) {
  auto store = std::make_shared<ParameterStore>();
  model::LayerProto fully_connected = Message("fc");
  fully_connected.mutable_fully_connected();
  const GenericLayer fc(fully_connected, store);
  // Nothing has been put into the store, so the test asks only whether a reader was chosen and
  // does not call it.
  EXPECT_TRUE(GenericStageInputsOf(fc).values.is_reader());

  model::LayerProto concatenation = Message("concat");
  concatenation.mutable_concatenation();
  const GenericLayer concat(concatenation, store);
  const GenericStageInputs in = GenericStageInputsOf(concat);
  EXPECT_FALSE(in.values.is_reader());
  EXPECT_TRUE(in.values.list().empty());
  // No fused activation was set in the message, and that default maps to the "none" case.
  EXPECT_EQ(in.function.function_case(),
            model::FlexibleActivationFunctionProto::kNone);

  // A depthwise convolution's function is the one in its parameters.
  model::LayerProto depthwise = Message("dw");
  // The fused activation stays at its default, so kSin can only come from the depthwise
  // parameters.
  depthwise.mutable_depthwise_convolution()
      ->mutable_flexible_activation_function()
      ->mutable_sin();
  const GenericLayer dw(depthwise, store);
  EXPECT_EQ(GenericStageInputsOf(dw).function.function_case(),
            model::FlexibleActivationFunctionProto::kSin);

  model::LayerProto scatter = Message("scatter");
  scatter.mutable_scatter_nd();
  // The layer is built outside the death test, which shows that reading the inputs is what exits,
  // not the constructor.
  const GenericLayer scatter_nd(scatter, store);
  EXPECT_EXIT(GenericStageInputsOf(scatter_nd), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
