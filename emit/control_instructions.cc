// Halts, program loading, predicates, hardware loops and jumps.

#include <string>

#include "emit/instruction_emitter.h"
#include "support/check.h"

namespace korvex::emit {

// Writes fixed field patterns into an instruction the caller owns, reading no emitter state. The
// halts, program load and execute touch only their own part, while the loop and jump methods also
// set the instruction's name. SetPredicate works on a separate predicate part, so it can be
// combined with the others in either order. It is also the one method here that can stop with
// Fatal; the rest return OK without checking their arguments.
absl::Status InstructionEmitter::Halt(
    isa::InstructionProto& instruction) const {
  isa::HaltProto& halt = *instruction.mutable_halt();
  halt.set_control_bit(false);
  halt.set_interrupt(false);
  halt.set_interrupt_code(0);
  halt.set_program_end(true);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::HaltWithInterrupt(
    int32_t value, isa::InstructionProto& instruction) const {
  isa::HaltProto& halt = *instruction.mutable_halt();
  halt.set_control_bit(false);
  halt.set_interrupt(true);
  halt.set_interrupt_code(value);
  halt.set_program_end(true);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::SetKind37(
    int32_t value, isa::InstructionProto& instruction) const {
  instruction.mutable_kind_37()->set_code(value);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::LoadProgram(
    int32_t count, isa::InstructionProto& instruction) const {
  isa::LoadProgramProto& load = *instruction.mutable_load_program();
  load.set_address(0);
  load.set_length(count);
  return absl::OkStatus();
}

// Sets use_address next to a zero address, matching the address 0 that LoadProgram writes.
absl::Status InstructionEmitter::Execute(
    isa::InstructionProto& instruction) const {
  isa::ExecuteProto& execute = *instruction.mutable_execute();
  execute.set_address(0);
  execute.set_use_address(true);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::SetPredicate(
    int32_t predicate_register, bool invert,
    isa::InstructionProto& instruction) const {
  // Has to run before mutable_predicate(), which would itself make has_predicate() true. A second
  // call on the same instruction therefore ends here instead of overwriting the first register.
  if (instruction.has_predicate()) Fatal("Instruction with two predicates");
  instruction.mutable_predicate()->set_register_(predicate_register);
  // The flag is stored as given: invert = true gives polarity true.
  instruction.mutable_predicate()->set_polarity(invert);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::LoopInstruction(
    absl::string_view name, int32_t count, int32_t extent,
    isa::InstructionProto& instruction) const {
  instruction.set_name(std::string(name));
  isa::LoopProto& loop = *instruction.mutable_loop();
  loop.set_iterations(count);
  loop.set_body_length(extent);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::JumpInstruction(
    absl::string_view name, int32_t predicate_register, int32_t target,
    bool flag, isa::InstructionProto& instruction) const {
  instruction.set_name(std::string(name));
  isa::JumpProto& jump = *instruction.mutable_jump();
  jump.set_mode(static_cast<isa::JumpMode>(0));
  jump.set_target(target);
  jump.set_relative(true);
  jump.set_extra_flag(flag);
  // The register goes into the jump's own condition, not the instruction's predicate, so
  // has_predicate() stays false and SetPredicate still accepts this instruction.
  jump.mutable_condition()->set_register_(predicate_register);
  jump.mutable_condition()->set_polarity(true);
  return absl::OkStatus();
}

// Leaves the condition untouched: a fresh instruction gets none, but one already filled by
// JumpInstruction would keep its register and its extra flag.
absl::Status InstructionEmitter::JumpTo(
    absl::string_view name, int32_t target,
    isa::InstructionProto& instruction) const {
  instruction.set_name(std::string(name));
  isa::JumpProto& jump = *instruction.mutable_jump();
  jump.set_mode(static_cast<isa::JumpMode>(0));
  jump.set_target(target);
  jump.set_relative(true);
  // Present, with the value it already holds.
  jump.set_extra_flag(jump.extra_flag());
  return absl::OkStatus();
}

}  // namespace korvex::emit
