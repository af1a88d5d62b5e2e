#ifndef KORVEX_DRIVER_MODEL_VALIDITY_H_
#define KORVEX_DRIVER_MODEL_VALIDITY_H_

#include <cstdint>
#include <string>
#include <vector>

#include "driver/messages.h"

namespace korvex::driver {

// The verdict of the check on one input model.
using ModelValidity = int32_t;
inline constexpr ModelValidity kModelValid = 1;
inline constexpr ModelValidity kModelNotQuantized = 2;
inline constexpr ModelValidity kInvalidInputSize = 3;
inline constexpr ModelValidity kArchitectureNotSupported = 4;
inline constexpr ModelValidity kModelAlreadyCompiled = 5;
inline constexpr ModelValidity kModelNotParsable = 6;

// "Model valid", "Model not quantized", ...; "Internal error" for values
// outside 1 to 6.
std::string ModelStatusName(ModelValidity validity);

// What the check needs to know of a model that loaded.
struct ModelFacts {
  // Some node is a "korvex-custom-op" custom operator.
  bool has_compiled_custom_op = false;
  // Every node of a supported builtin operator writes int8 or uint8 first.
  bool quantized = true;
  // The text the architecture's fingerprint is taken over.
  std::string op_list_text;
  std::vector<std::vector<int32_t>> input_shapes;
};

// The verdict on a model that loaded: already compiled, not quantized,
// unknown architecture (no entry of `table` has the fingerprint of its
// operator list), an input above the first matching entry's limits, or
// valid.
ModelValidity JudgeModel(const ValidationConfig& table,
                         const ModelFacts& facts);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_MODEL_VALIDITY_H_
