/*
 * Walks the programs from a given index on and rewrites in place the names of tensor operations
 * that hold no "::" yet, so running it again changes nothing.
 */
#include "codegen/model/tensor_operation_names.h"

#include <string>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"

namespace korvex::codegen {

void NameLayerTensorOperations(std::vector<Program>& programs,
                               size_t first_program,
                               absl::string_view layer_name) {
  for (size_t p = first_program; p < programs.size(); ++p) {
    for (isa::InstructionProto& instruction : programs[p]) {
      if (!instruction.has_tensor_operation()) continue;
      const std::string& name = instruction.name();
      if (name.empty()) {
        instruction.set_name(absl::StrCat(layer_name, "::TensorOperation"));
      } else if (!absl::StrContains(name, "::")) {
        // name refers into the instruction itself; StrCat builds the whole new string before
        // set_name replaces the old one.
        instruction.set_name(absl::StrCat(layer_name, "::", name));
      }
    }
  }
}

}  // namespace korvex::codegen
