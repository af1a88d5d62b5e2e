#ifndef KORVEX_CODEGEN_SUBGEN_SCALAR_STEPS_H_
#define KORVEX_CODEGEN_SUBGEN_SCALAR_STEPS_H_

// One-slot scalar bundles appended to a program, optionally predicated:
// the steps the small arithmetic sub-generators are written in. Each
// instruction is complete before the next is appended, and every one
// carries the empty name.

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/status/status.h"
#include "emit/instruction_emitter.h"
#include "isa/instruction.pb.h"

namespace korvex::codegen {

// Runs only when predicate register `reg` holds `value`.
struct Predicate {
  int32_t reg = 0;
  bool value = true;
};

class ScalarSteps {
 public:
  ScalarSteps(const emit::InstructionEmitter& emitter,
              std::vector<isa::InstructionProto>& program)
      : emitter_(emitter), program_(program) {}

  // destination := x <opcode> immediate.
  absl::Status Immediate(int32_t opcode, int32_t destination, int32_t x,
                         int32_t immediate,
                         std::optional<Predicate> when = std::nullopt);
  // destination := x <opcode> y.
  absl::Status Registers(int32_t opcode, int32_t destination, int32_t x,
                         int32_t y,
                         std::optional<Predicate> when = std::nullopt);
  // destination := <opcode>(source), for the one-operand opcodes.
  absl::Status Unary(int32_t opcode, int32_t destination, int32_t source);

 private:
  absl::Status Predicated(std::optional<Predicate> when,
                          isa::InstructionProto& instruction) const;

  const emit::InstructionEmitter& emitter_;
  std::vector<isa::InstructionProto>& program_;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_SCALAR_STEPS_H_
