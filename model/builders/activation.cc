/*
 * Maps an activation kind number to its element-wise function message, either as a fresh value or
 * as a reference to a shared copy. One switch picks the function to set, and calling a mutable
 * accessor is enough to select a function that has no fields. The shared form runs the same switch
 * on first use of a kind and keeps the result for later callers.
 */
#include "model/builders/activation.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>

#include "model/builders/activation_function.h"
#include "support/check.h"

namespace korvex::model {
namespace {

// A bound given as nullopt stays unset instead of being written as 0, because ActivationKindOf
// separates RELU from RELU6 by whether a maximum is present.
FlexibleActivationFunctionProto Clamp(const std::string& name,
                                      std::optional<float> min,
                                      std::optional<float> max) {
  FlexibleActivationFunctionProto function;
  ClampFunctionProto* clamp = function.mutable_clamp();
  clamp->set_function_name(name);
  if (min.has_value()) clamp->set_clamp_min(*min);
  if (max.has_value()) clamp->set_clamp_max(*max);
  return function;
}

}  // namespace

FlexibleActivationFunctionProto MakeActivation(int activation_kind) {
  FlexibleActivationFunctionProto function;
  switch (activation_kind) {
    case NONE:
    case LINEAR:
    case CLIPPED_LINEAR:
      function.mutable_none();
      return function;
    case SQRT:
      function.mutable_sqrt();
      return function;
    case RECIPROCAL:
      function.mutable_reciprocal();
      return function;
    case RECIPROCAL_SQRT:
      function.mutable_reciprocal_sqrt();
      return function;
    case TANH:
      function.mutable_tanh();
      return function;
    case RELU:
      return Clamp("RELU", 0.0f, std::nullopt);
    case RELU6:
      return Clamp("RELU6", 0.0f, 6.0f);
    case CLAMP_TO_N1_1:
      return Clamp("CLAMP_TO_N1_1", -1.0f, 1.0f);
    case CLAMP_POSITIVE_TO_ZERO:
      return Clamp("CLAMP_POSITIVE_TO_ZERO", std::nullopt, 0.0f);
    case LOGISTIC:
    case EXP:
    case CLASSIFY_NEGATIVE_ZERO_POSITIVE:
    case SOFTPLUS:
      // The table's spline message, through its cached serialised form.
      KORVEX_CHECK(function.mutable_piecewise_polynomial()->ParseFromString(
          CustomActivationBytes(activation_kind)));
      return function;
  }
  Fatal("activation kind out of range");
}

const FlexibleActivationFunctionProto& SharedActivation(int activation_kind) {
  constexpr int kLastKind = 15;
  // The kind indexes the slot array directly, so the range has to be checked first.
  if (activation_kind < 1 || activation_kind > kLastKind) {
    MakeActivation(activation_kind);  // Ends the process with its message.
    Fatal("activation kind out of range");
  }
  struct Slot {
    std::once_flag built;
    FlexibleActivationFunctionProto function;
  };
  // Slot 0 is unused because kinds start at 1. The array is never deleted, so returned references
  // stay valid even during static destruction.
  static auto* const slots = new std::array<Slot, kLastKind + 1>();
  Slot& slot = (*slots)[activation_kind];
  // Each kind has its own flag, so concurrent first callers of one kind wait for a single build.
  std::call_once(slot.built,
                 [&] { slot.function = MakeActivation(activation_kind); });
  return slot.function;
}

}  // namespace korvex::model
