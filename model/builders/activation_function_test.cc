/*
 * Checks the mapping between activation kinds and function messages in both directions, then the
 * bounds, spline and mode queries. Kinds are swept over 1 to 15 so that the default branches are
 * covered along with the named ones. Messages that MakeActivation does not produce are assembled
 * by two small helpers. Fatal checks are tested as process exits with code 1, each in a child
 * process, so the remaining expectations still run.
 */
#include "model/builders/activation_function.h"

#include <map>
#include <optional>

#include "gtest/gtest.h"
#include "model/builders/activation.h"

namespace korvex::model {
namespace {

using Function = FlexibleActivationFunctionProto;

// Feeds each kind through MakeActivation and back through ActivationKindOf, which ties the clamp
// bounds and spline names written by one to the patterns matched by the other.
TEST(ActivationFunctionTest, KindsSurviveTheRoundTripThroughMessages) {
  for (int kind = 1; kind <= 15; ++kind) {
    const std::optional<LayerActivationFunction> back =
        ActivationKindOf(MakeActivation(kind));
    // Three kinds share the empty function, so the way back cannot tell them apart: LINEAR becomes
    // a message with none set, which reads as NONE.
    const int expected = kind == LINEAR || kind == CLIPPED_LINEAR ? NONE : kind;
    // Stops the test here on an empty result, because the next line dereferences it.
    ASSERT_TRUE(back.has_value()) << kind;
    EXPECT_EQ(*back, expected) << kind;
  }
}

TEST(ActivationFunctionTest, SplineActivationsCarryTheTableMessage) {
  const Function exp = MakeActivation(EXP);
  ASSERT_TRUE(exp.has_piecewise_polynomial());
  // Compares serialised bytes, since parsing the cached form and serialising it again must give
  // the table's own message.
  EXPECT_EQ(
      exp.piecewise_polynomial().SerializeAsString(),
      SplineProtoForKind(SplineTable(), SplineKind::EXP).SerializeAsString());
  EXPECT_EQ(MakeActivation(LOGISTIC).piecewise_polynomial().function_name(),
            "two_tailed_logistic(x)");
  // Equal addresses show that the second call returns the cached string and not a new one.
  EXPECT_EQ(&CustomActivationBytes(SOFTPLUS), &CustomActivationBytes(SOFTPLUS));
  // TANH has a function case of its own and so no cached custom spline; asking for one must end
  // the process.
  EXPECT_EXIT(CustomActivationBytes(TANH), testing::ExitedWithCode(1), "");
}

// Unlike the helper behind MakeActivation, this one sets no function name, so the cases below show
// that the bounds alone decide the kind.
Function Clamp(std::optional<float> min, std::optional<float> max) {
  Function function;
  ClampFunctionProto* clamp = function.mutable_clamp();
  if (min) clamp->set_clamp_min(*min);
  if (max) clamp->set_clamp_max(*max);
  return function;
}

// Sets only the name and no spline data, which is all that the recognition of custom functions
// reads.
Function Custom(const char* name) {
  Function function;
  function.mutable_piecewise_polynomial()->set_function_name(name);
  return function;
}

TEST(ActivationFunctionTest, KindOfMessages) {
  struct Case {
    const char* what;
    Function function;
    std::optional<LayerActivationFunction> kind;
  };
  Function sine, logistic, scaled_none;
  sine.mutable_sin();
  logistic.mutable_one_tailed_logistic_sigmoid();
  // Holds an otherwise plain none function, so the predicated scale is the only reason for it to
  // have no kind.
  scaled_none.mutable_none();
  scaled_none.mutable_predicated_scale();
  Function nameless;
  nameless.mutable_piecewise_polynomial();
  // Includes the edges of the clamp rules: with no bounds at all the minimum reads as 0 and no
  // maximum is present, which gives RELU, while an explicit 0..0 matches nothing. The custom tanh
  // has no kind either, because TANH is expressed by its own function case.
  const Case cases[] = {
      {"clamp 0..0", Clamp(0.0f, 0.0f), std::nullopt},
      {"clamp without bounds", Clamp(std::nullopt, std::nullopt), RELU},
      {"clamp 0..6", Clamp(0.0f, 6.0f), RELU6},
      {"clamp ..0", Clamp(std::nullopt, 0.0f), CLAMP_POSITIVE_TO_ZERO},
      {"clamp -1..1", Clamp(-1.0f, 1.0f), CLAMP_TO_N1_1},
      {"clamp -2..2", Clamp(-2.0f, 2.0f), std::nullopt},
      {"custom tanh", Custom("tanh(x)"), std::nullopt},
      {"custom exp", Custom("exp(x)"), EXP},
      {"custom without name", nameless, std::nullopt},
      {"sine", sine, std::nullopt},
      {"one-tailed logistic", logistic, std::nullopt},
      {"none with predicated scale", scaled_none, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ActivationKindOf(c.function), c.kind) << c.what;
  // A default message has no function selected, which is fatal and not merely an empty result.
  EXPECT_EXIT(ActivationKindOf(Function()), testing::ExitedWithCode(1), "");
}

TEST(ActivationFunctionTest, Bounds) {
  const int kVector = LayerProto::kVector;
  const int kNormalization = LayerProto::kNormalization;
  // RELU6 alone would give 6, so the answer 1 proves that the layer kind takes precedence.
  EXPECT_EQ(ActivationUpperBound(kNormalization, RELU6), 1.0);
  EXPECT_EQ(ActivationLowerBound(kNormalization, NONE), -1.0);
  EXPECT_EQ(ActivationLowerBound(kVector, EXP), std::nullopt);
  EXPECT_EQ(ActivationLowerBound(kVector, RECIPROCAL_SQRT), 0.0);
  EXPECT_EQ(ActivationUpperBound(kVector, RECIPROCAL_SQRT), std::nullopt);
  EXPECT_EQ(ActivationLowerBound(kVector, TANH), -1.0);
  EXPECT_EQ(ActivationUpperBound(kVector, LOGISTIC), 1.0);
  EXPECT_EQ(ActivationUpperBound(kVector, RELU6), 6.0);
  EXPECT_EQ(ActivationLowerBound(kVector, CLAMP_POSITIVE_TO_ZERO),
            std::nullopt);
  EXPECT_EQ(ActivationUpperBound(kVector, CLAMP_POSITIVE_TO_ZERO), 0.0);
  // Every kind outside a normalization layer.
  struct Bound {
    std::optional<double> lower, upper;
  };
  // Lists just the kinds with at least one bound; the sweep expects both bounds to be absent for
  // the rest, so a new bounded kind must be added here too.
  const std::map<int, Bound> bounded = {
      {RECIPROCAL_SQRT, {0.0, std::nullopt}},
      {RELU, {0.0, std::nullopt}},
      {RELU6, {0.0, 6.0}},
      {TANH, {-1.0, 1.0}},
      {LOGISTIC, {0.0, 1.0}},
      {CLAMP_TO_N1_1, {-1.0, 1.0}},
      {CLAMP_POSITIVE_TO_ZERO, {std::nullopt, 0.0}}};
  for (int kind = 1; kind <= 15; ++kind) {
    const auto found = bounded.find(kind);
    // An empty Bound has two absent optionals, the expectation for a kind missing from the map.
    const Bound bound = found == bounded.end() ? Bound{} : found->second;
    EXPECT_EQ(ActivationLowerBound(kVector, kind), bound.lower) << kind;
    EXPECT_EQ(ActivationUpperBound(kVector, kind), bound.upper) << kind;
  }
}

TEST(ActivationFunctionTest, SplinePredicatesAndModes) {
  // Starts at 0, below the first valid kind, so that GetSpline and the predicate are also compared
  // on a value outside the enum.
  for (int kind = 0; kind <= 15; ++kind) {
    const bool has_spline = GetSpline(kind).ok();
    EXPECT_EQ(IsSplineFunctionKind(kind), has_spline) << kind;
  }
  EXPECT_TRUE(IsSplineFunctionCase(Function::kPiecewisePolynomial));
  EXPECT_FALSE(IsSplineFunctionCase(Function::kClamp));
  EXPECT_FALSE(IsSplineFunctionCase(Function::kNone));
  EXPECT_EXIT(IsSplineFunctionCase(0), testing::ExitedWithCode(1), "");

  // A custom function brings its own spline.
  EXPECT_EQ(SplineKindOfActivationCase(Function::kPiecewisePolynomial),
            std::nullopt);
  EXPECT_EQ(SplineKindOfActivationCase(Function::kSin), SplineKind::SIN);
  EXPECT_EQ(SplineKindOfActivationCase(Function::kReciprocal),
            SplineKind::RECIP);
  EXPECT_EQ(SplineKindOfActivationCase(Function::kOneTailedLogisticSigmoid),
            SplineKind::ONE_TAILED_LOGISTIC_SIGMOID_MINUS_HALF);
  EXPECT_EXIT(SplineKindOfActivationCase(0), testing::ExitedWithCode(1), "");

  EXPECT_EQ(ActivationCaseMode(Function::kReciprocalSqrt),
            SPLINE_REDUCTION_RECIPROCAL_SQRT);
  EXPECT_EQ(SplineReductionOfActivationKind(RECIPROCAL_SQRT),
            SPLINE_REDUCTION_RECIPROCAL_SQRT);
  EXPECT_EQ(ActivationCaseMode(Function::kReciprocal),
            SPLINE_REDUCTION_RECIPROCAL);
  EXPECT_EQ(SplineReductionOfActivationKind(RECIPROCAL),
            SPLINE_REDUCTION_RECIPROCAL);
  EXPECT_EQ(ActivationCaseMode(Function::kTanh), SPLINE_REDUCTION_NONE);
  EXPECT_EQ(SplineReductionOfActivationKind(TANH), SPLINE_REDUCTION_NONE);
  // Clamp is a valid function case but has no spline, so asking for its mode is fatal although
  // IsSplineFunctionCase simply answers false.
  EXPECT_EXIT(ActivationCaseMode(Function::kClamp), testing::ExitedWithCode(1),
              "");

  // The function cases with a spline: the table's kind and the mode.
  struct SplineCase {
    int function_case;
    std::optional<SplineKind> kind;
    SplineReduction mode;
  };
  // Runs the three case-keyed queries over the same rows, so a case added to one switch but not to
  // the others shows up once it has a row here.
  for (const SplineCase& c : {
           SplineCase{Function::kPiecewisePolynomial, std::nullopt,
                      SPLINE_REDUCTION_NONE},
           SplineCase{Function::kSqrt, SplineKind::SQRT, SPLINE_REDUCTION_SQRT},
           SplineCase{Function::kReciprocalSqrt, SplineKind::RECIPROCAL_SQRT,
                      SPLINE_REDUCTION_RECIPROCAL_SQRT},
           SplineCase{Function::kReciprocal, SplineKind::RECIP,
                      SPLINE_REDUCTION_RECIPROCAL},
           SplineCase{Function::kOneTailedLogisticSigmoid,
                      SplineKind::ONE_TAILED_LOGISTIC_SIGMOID_MINUS_HALF,
                      SPLINE_REDUCTION_NONE},
           SplineCase{Function::kSin, SplineKind::SIN, SPLINE_REDUCTION_NONE},
           SplineCase{Function::kTanh, SplineKind::TANH, SPLINE_REDUCTION_NONE},
       }) {
    EXPECT_TRUE(IsSplineFunctionCase(c.function_case)) << c.function_case;
    EXPECT_EQ(SplineKindOfActivationCase(c.function_case), c.kind)
        << c.function_case;
    EXPECT_EQ(ActivationCaseMode(c.function_case), c.mode) << c.function_case;
  }
  // The expected mode is spelled out for the three reduced kinds; the remaining kinds, with or
  // without a spline, must give no reduction.
  for (int kind = 1; kind <= 15; ++kind) {
    const SplineReduction mode =
        kind == SQRT              ? SPLINE_REDUCTION_SQRT
        : kind == RECIPROCAL      ? SPLINE_REDUCTION_RECIPROCAL
        : kind == RECIPROCAL_SQRT ? SPLINE_REDUCTION_RECIPROCAL_SQRT
                                  : SPLINE_REDUCTION_NONE;
    EXPECT_EQ(SplineReductionOfActivationKind(kind), mode) << kind;
  }
}

}  // namespace
}  // namespace korvex::model
