#include "codegen/core/instruction_group_flush.h"

#include "absl/status/status.h"
#include "support/check.h"

namespace korvex::codegen {

void FlushInstructionGroups(ModelCodeGenerator& context) {
  const absl::Status status =
      context.instruction_groups().EmitInstructionGroups(
          context.current_program());
  if (!status.ok()) Fatal(std::string(status.message()));
}

}  // namespace korvex::codegen
