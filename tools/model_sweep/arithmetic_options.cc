/*
 * Builds the options union for an ADD or a MUL, so that callers can treat the two operators alike
 * but for one flag.
 */
#include "tools/model_sweep/arithmetic_options.h"

#include <utility>

namespace korvex::model_sweep {

tflite::schema::BuiltinOptionsUnion AddOrMulOptions(
    bool add, tflite::schema::ActivationFunctionType activation) {
  tflite::schema::BuiltinOptionsUnion options;
  if (add) {
    tflite::schema::AddOptionsT add_options;
    add_options.fused_activation_function = activation;
    // Set also records the options type in the union.
    options.Set(std::move(add_options));
  } else {
    tflite::schema::MulOptionsT mul_options;
    mul_options.fused_activation_function = activation;
    options.Set(std::move(mul_options));
  }
  return options;
}

}  // namespace korvex::model_sweep
