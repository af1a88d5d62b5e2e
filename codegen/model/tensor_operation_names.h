#ifndef KORVEX_CODEGEN_MODEL_TENSOR_OPERATION_NAMES_H_
#define KORVEX_CODEGEN_MODEL_TENSOR_OPERATION_NAMES_H_

// Debug tooling attributes each tensor operation to its layer by the text
// before the first "::" of its name. Several generators emit their tensor
// operations unnamed; the model's code generation names them after the
// layer whose programs hold them.

#include <cstddef>
#include <vector>

#include "absl/strings/string_view.h"
#include "codegen/core/model_code_generator.h"

namespace korvex::codegen {

// In programs [first_program, end): an unnamed tensor operation becomes
// "<layer>::TensorOperation", and one named without "::" gets the layer's
// name and "::" in front. Other instructions keep their names.
void NameLayerTensorOperations(std::vector<Program>& programs,
                               size_t first_program,
                               absl::string_view layer_name);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MODEL_TENSOR_OPERATION_NAMES_H_
