#ifndef KORVEX_MODEL_BUILDERS_ACTIVATION_FUNCTION_H_
#define KORVEX_MODEL_BUILDERS_ACTIVATION_FUNCTION_H_

#include <optional>
#include <string>

#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/splines/spline_table.h"

// The two names of a fused activation: a LayerActivationFunction value and
// the element-wise function message; which of them need a spline, which
// table spline and which evaluation mode.

namespace korvex::model {

// The activation kind a function message applies, or none: a message with a
// predicated scale, a clamp that is not one of the four named ones, a
// custom spline of another name, the one-tailed logistic and sine. An unset
// case is a fatal check.
std::optional<LayerActivationFunction> ActivationKindOf(
    const FlexibleActivationFunctionProto& function);

// The serialised table spline of LOGISTIC, EXP,
// CLASSIFY_NEGATIVE_ZERO_POSITIVE and SOFTPLUS, cached on first use; any
// other kind is a fatal check.
const std::string& CustomActivationBytes(int activation_kind);

// The fixed output bounds of an activation; a normalization layer (kind
// 109) is bounded by [-1, 1] whatever its activation.
std::optional<double> ActivationLowerBound(int layer_kind, int activation_kind);
std::optional<double> ActivationUpperBound(int layer_kind, int activation_kind);

// True for the activation kinds GetSpline accepts.
bool IsSplineFunctionKind(int activation_kind);
// True for the function cases evaluated by a spline (custom, square root,
// reciprocal square root, reciprocal, one-tailed logistic, sine, tanh);
// case 0 is a fatal check.
bool IsSplineFunctionCase(int function_case);
// The table spline of a function case; none for none, clamp and a custom
// function (which carries its own). Case 0 is a fatal check.
std::optional<SplineKind> SplineKindOfActivationCase(int function_case);
// The evaluation mode of a spline function case; cases 0 to 2 are a fatal
// check.
SplineReduction ActivationCaseMode(int function_case);
// The evaluation mode of a fused activation kind.
SplineReduction SplineReductionOfActivationKind(int activation_kind);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_BUILDERS_ACTIVATION_FUNCTION_H_
