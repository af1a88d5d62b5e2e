#include "codegen/subgen/scalar_steps.h"

#include "support/status_macros.h"

namespace korvex::codegen {

absl::Status ScalarSteps::Predicated(std::optional<Predicate> when,
                                     isa::InstructionProto& instruction) const {
  if (!when.has_value()) return absl::OkStatus();
  return emitter_.SetPredicate(when->reg, when->value, instruction);
}

absl::Status ScalarSteps::Immediate(int32_t opcode, int32_t destination,
                                    int32_t x, int32_t immediate,
                                    std::optional<Predicate> when) {
  isa::InstructionProto& instruction = program_.emplace_back();
  KORVEX_RETURN_IF_ERROR(emitter_.AluOperation(opcode, "", destination, x,
                                               immediate, instruction));
  return Predicated(when, instruction);
}

absl::Status ScalarSteps::Registers(int32_t opcode, int32_t destination,
                                    int32_t x, int32_t y,
                                    std::optional<Predicate> when) {
  isa::InstructionProto& instruction = program_.emplace_back();
  KORVEX_RETURN_IF_ERROR(emitter_.AluRegisterOperation(opcode, "", destination,
                                                       x, y, instruction));
  return Predicated(when, instruction);
}

absl::Status ScalarSteps::Unary(int32_t opcode, int32_t destination,
                                int32_t source) {
  return emitter_.AluOperationChecked(opcode, "", destination, source,
                                      program_.emplace_back());
}

}  // namespace korvex::codegen
