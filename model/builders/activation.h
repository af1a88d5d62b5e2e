#ifndef KORVEX_MODEL_BUILDERS_ACTIVATION_H_
#define KORVEX_MODEL_BUILDERS_ACTIVATION_H_

#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"

namespace korvex::model {

// The element-wise function message that applies an activation kind:
// NONE, LINEAR and CLIPPED_LINEAR give the empty function; SQRT, RECIPROCAL,
// RECIPROCAL_SQRT and TANH their fixed functions; RELU, RELU6, CLAMP_TO_N1_1
// and CLAMP_POSITIVE_TO_ZERO a named clamp. LOGISTIC, EXP,
// CLASSIFY_NEGATIVE_ZERO_POSITIVE and SOFTPLUS carry a copy of the spline
// table's message (which needs the embedded file table linked). Any value
// outside 1 .. 15 is a fatal check.
FlexibleActivationFunctionProto MakeActivation(int activation_kind);

// MakeActivation's message for the kind, built once and shared by every
// caller for the rest of the process: for readers that only look at it.
const FlexibleActivationFunctionProto& SharedActivation(int activation_kind);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_BUILDERS_ACTIVATION_H_
