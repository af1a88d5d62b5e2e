/*
 * Translates between activation kinds and function messages, and answers what each needs for
 * evaluation: output bounds, table spline and reduction mode. Queries come in two parallel sets,
 * one keyed by the activation kind and one by the message's function case, and the two numberings
 * must not be mixed. Most are plain switches without state. The exception is the cache of four
 * serialised splines, which MakeActivation parses back into messages and whose function names
 * CustomKind later recognises.
 */
#include "model/builders/activation_function.h"

#include <array>

#include "support/check.h"

namespace korvex::model {
namespace {

using Function = FlexibleActivationFunctionProto;

constexpr int kNormalizationLayerKind = LayerProto::kNormalization;

// Recognises a clamp by its bounds alone; the function name stored in the message is not
// consulted.
std::optional<LayerActivationFunction> ClampKind(
    const ClampFunctionProto& clamp) {
  // An unset bound reads as 0, so the first two tests also ask whether the opposite bound is
  // present. A clamp of 0..0 has both set, fails those two tests and matches no later pair, so it
  // yields no kind.
  const float min = clamp.clamp_min(), max = clamp.clamp_max();
  if (min == 0 && !clamp.has_clamp_max()) return RELU;
  if (max == 0 && !clamp.has_clamp_min()) return CLAMP_POSITIVE_TO_ZERO;
  if (min == 0 && max == 6) return RELU6;
  if (min == -1 && max == 1) return CLAMP_TO_N1_1;
  return std::nullopt;
}

// The match is on the exact text, including the "(x)" suffix, so the strings must stay equal to
// the names in the spline table or the round trip from MakeActivation breaks.
std::optional<LayerActivationFunction> CustomKind(const SplineProto& spline) {
  if (!spline.has_function_name()) return std::nullopt;
  const std::string& name = spline.function_name();
  if (name == "classify_negative_zero_positive(x)") {
    return CLASSIFY_NEGATIVE_ZERO_POSITIVE;
  }
  if (name == "exp(x)") return EXP;
  if (name == "softplus(x)") return SOFTPLUS;
  if (name == "two_tailed_logistic(x)") return LOGISTIC;
  return std::nullopt;
}

}  // namespace

std::optional<LayerActivationFunction> ActivationKindOf(
    const FlexibleActivationFunctionProto& function) {
  KORVEX_CHECK(function.function_case() != Function::FUNCTION_NOT_SET);
  // Tested before the case, since a message that holds none together with a scale would otherwise
  // be reported as plain NONE.
  if (function.has_predicated_scale()) return std::nullopt;
  switch (function.function_case()) {
    case Function::kNone:
      return NONE;
    case Function::kClamp:
      return ClampKind(function.clamp());
    case Function::kPiecewisePolynomial:
      return CustomKind(function.piecewise_polynomial());
    case Function::kSqrt:
      return SQRT;
    case Function::kReciprocalSqrt:
      return RECIPROCAL_SQRT;
    case Function::kReciprocal:
      return RECIPROCAL;
    case Function::kTanh:
      return TANH;
    default:
      return std::nullopt;
  }
}

const std::string& CustomActivationBytes(int activation_kind) {
  // The first call serialises all four splines, whichever kind it asks for. The array is never
  // freed, so the returned references last for the whole process.
  static const std::array<std::string, 4>* const cache = [] {
    const SplineTableEntries& table = SplineTable();
    return new std::array<std::string, 4>{
        SplineProtoForKind(table, SplineKind::TWO_TAILED_LOGISTIC)
            .SerializeAsString(),
        SplineProtoForKind(table, SplineKind::EXP).SerializeAsString(),
        SplineProtoForKind(table, SplineKind::CLASSIFY_NEGATIVE_ZERO_POSITIVE)
            .SerializeAsString(),
        SplineProtoForKind(table, SplineKind::SOFTPLUS).SerializeAsString()};
  }();
  // The indices follow the order of the initialiser above; reordering one without the other would
  // hand out the wrong spline.
  switch (activation_kind) {
    case LOGISTIC:
      return (*cache)[0];
    case EXP:
      return (*cache)[1];
    case CLASSIFY_NEGATIVE_ZERO_POSITIVE:
      return (*cache)[2];
    case SOFTPLUS:
      return (*cache)[3];
    default:
      Fatal("Activation kind without a custom spline");
  }
}

// No value means that no fixed bound is known, which is also the answer for an unrecognised kind.
// EXP and SQRT take that path.
std::optional<double> ActivationLowerBound(int layer_kind,
                                           int activation_kind) {
  if (layer_kind == kNormalizationLayerKind) return -1.0;
  switch (activation_kind) {
    case RECIPROCAL_SQRT:
    case RELU:
    case RELU6:
    case LOGISTIC:
      return 0.0;
    case TANH:
    case CLAMP_TO_N1_1:
      return -1.0;
    default:
      return std::nullopt;
  }
}

std::optional<double> ActivationUpperBound(int layer_kind,
                                           int activation_kind) {
  // The layer kind is decided first, so a normalization layer with RELU6 reports 1 and not 6.
  if (layer_kind == kNormalizationLayerKind) return 1.0;
  switch (activation_kind) {
    case RELU6:
      return 6.0;
    case TANH:
    case LOGISTIC:
    case CLAMP_TO_N1_1:
      return 1.0;
    case CLAMP_POSITIVE_TO_ZERO:
      return 0.0;
    default:
      return std::nullopt;
  }
}

// Must agree with GetSpline for each kind; the unit test compares the two.
bool IsSplineFunctionKind(int activation_kind) {
  switch (activation_kind) {
    case SQRT:
    case RECIPROCAL:
    case RECIPROCAL_SQRT:
    case TANH:
    case LOGISTIC:
    case EXP:
    case CLASSIFY_NEGATIVE_ZERO_POSITIVE:
    case SOFTPLUS:
      return true;
    default:
      return false;
  }
}

// Covers two cases that no activation kind maps to, sine and the one-tailed logistic.
bool IsSplineFunctionCase(int function_case) {
  KORVEX_CHECK(function_case != Function::FUNCTION_NOT_SET);
  switch (function_case) {
    case Function::kPiecewisePolynomial:
    case Function::kSqrt:
    case Function::kReciprocalSqrt:
    case Function::kReciprocal:
    case Function::kOneTailedLogisticSigmoid:
    case Function::kSin:
    case Function::kTanh:
      return true;
    default:
      return false;
  }
}

std::optional<SplineKind> SplineKindOfActivationCase(int function_case) {
  KORVEX_CHECK(function_case != Function::FUNCTION_NOT_SET);
  switch (function_case) {
    case Function::kSqrt:
      return SplineKind::SQRT;
    case Function::kReciprocalSqrt:
      return SplineKind::RECIPROCAL_SQRT;
    case Function::kReciprocal:
      return SplineKind::RECIP;
    case Function::kOneTailedLogisticSigmoid:
      return SplineKind::ONE_TAILED_LOGISTIC_SIGMOID_MINUS_HALF;
    case Function::kSin:
      return SplineKind::SIN;
    case Function::kTanh:
      return SplineKind::TANH;
    default:
      return std::nullopt;
  }
}

SplineReduction ActivationCaseMode(int function_case) {
  switch (function_case) {
    case Function::kSqrt:
      return SPLINE_REDUCTION_SQRT;
    case Function::kReciprocalSqrt:
      return SPLINE_REDUCTION_RECIPROCAL_SQRT;
    case Function::kReciprocal:
      return SPLINE_REDUCTION_RECIPROCAL;
    // These are evaluated without a reduction. Cases that have no spline, such as clamp, are fatal
    // here instead of sharing this answer.
    case Function::kPiecewisePolynomial:
    case Function::kOneTailedLogisticSigmoid:
    case Function::kSin:
    case Function::kTanh:
      return SPLINE_REDUCTION_NONE;
    default:
      Fatal("Function case without an evaluation mode");
  }
}

SplineReduction SplineReductionOfActivationKind(int activation_kind) {
  switch (activation_kind) {
    case SQRT:
      return SPLINE_REDUCTION_SQRT;
    case RECIPROCAL:
      return SPLINE_REDUCTION_RECIPROCAL;
    case RECIPROCAL_SQRT:
      return SPLINE_REDUCTION_RECIPROCAL_SQRT;
    // Covers TANH and the other spline kinds without a reduction as well as kinds with no spline
    // at all, so this result alone does not show that a spline exists; IsSplineFunctionKind does.
    default:
      return SPLINE_REDUCTION_NONE;
  }
}

}  // namespace korvex::model
