#ifndef KORVEX_TOOLS_MODEL_SWEEP_ARITHMETIC_OPTIONS_H_
#define KORVEX_TOOLS_MODEL_SWEEP_ARITHMETIC_OPTIONS_H_

#include "tflite/model_builder.h"

namespace korvex::model_sweep {

// The options of an ADD (`add`) or a MUL with `activation` fused.
tflite::schema::BuiltinOptionsUnion AddOrMulOptions(
    bool add, tflite::schema::ActivationFunctionType activation);

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_ARITHMETIC_OPTIONS_H_
