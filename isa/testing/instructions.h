#ifndef KORVEX_ISA_TESTING_INSTRUCTIONS_H_
#define KORVEX_ISA_TESTING_INSTRUCTIONS_H_

// Control instructions and scalar bundles for the tests of instruction
// lists and the program passes.

#include <cstdint>

#include "isa/instruction.pb.h"

namespace korvex::isa::testing {

// A relative jump by `offset`, on register 1 when `conditional`.
inline InstructionProto JumpInstruction(int32_t offset,
                                        bool conditional = false) {
  InstructionProto instruction;
  JumpProto* jump = instruction.mutable_jump();
  jump->set_relative(true);
  jump->set_target(offset);
  if (conditional) jump->mutable_condition()->set_register_(1);
  return instruction;
}

// A loop over the `body_length` instructions after it.
inline InstructionProto LoopInstruction(int32_t body_length) {
  InstructionProto instruction;
  instruction.mutable_loop()->set_body_length(body_length);
  return instruction;
}

// A scalar bundle with only an ALU slot. `y` is an immediate when
// `immediate`, else a register.
inline InstructionProto AluInstruction(AluOpcode opcode, int32_t destination,
                                       int32_t x, int32_t y,
                                       bool immediate = false) {
  InstructionProto instruction;
  AluSlotProto* alu = instruction.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(opcode);
  alu->set_destination(destination);
  alu->set_x_register(x);
  alu->set_y_is_immediate(immediate);
  if (immediate) {
    alu->set_y_immediate(y);
  } else {
    alu->set_y_register(y);
  }
  return instruction;
}

// destination = value (ALU move of an immediate).
inline InstructionProto MoveImmediate(int32_t destination, int32_t value) {
  InstructionProto instruction;
  AluSlotProto* alu = instruction.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(ALU_MOVE);
  alu->set_destination(destination);
  alu->set_y_is_immediate(true);
  alu->set_y_immediate(value);
  return instruction;
}

// destination = source (ALU move of a register).
inline InstructionProto MoveRegister(int32_t destination, int32_t source) {
  InstructionProto instruction;
  AluSlotProto* alu = instruction.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(ALU_MOVE);
  alu->set_destination(destination);
  alu->set_y_is_immediate(false);
  alu->set_y_register(source);
  return instruction;
}

// Stores `source` into DMA descriptor word `word` (0-3).
inline InstructionProto DescriptorWordStore(int32_t word, int32_t source) {
  InstructionProto instruction;
  StoreSlotProto* store = instruction.mutable_scalar_bundle()->mutable_store();
  store->set_opcode(STORE_DESCRIPTOR_WORD);
  store->set_absolute_address(word);
  store->set_source_register(source);
  return instruction;
}

// Issues the DMA of descriptor words 0-3.
inline InstructionProto DescriptorIssue() {
  InstructionProto instruction;
  instruction.mutable_scalar_bundle()->mutable_store()->set_opcode(
      ISSUE_DESCRIPTOR);
  return instruction;
}

// A scalar bundle loading `destination` with load opcode `opcode`.
inline InstructionProto LoadInstruction(int32_t destination,
                                        LoadOpcode opcode = LOAD_ABSOLUTE,
                                        uint32_t address = 0) {
  InstructionProto instruction;
  LoadSlotProto* load = instruction.mutable_scalar_bundle()->mutable_load();
  load->set_opcode(opcode);
  load->set_destination_register(destination);
  load->set_absolute_address(address);
  return instruction;
}

// The instruction, executed only when predicate register `reg` holds.
inline InstructionProto Predicated(InstructionProto instruction,
                                   int32_t reg = 1) {
  instruction.mutable_predicate()->set_register_(reg);
  return instruction;
}

// An instruction that no program pass reads.
inline InstructionProto NopInstruction() {
  InstructionProto instruction;
  instruction.mutable_nop();
  return instruction;
}

}  // namespace korvex::isa::testing

#endif  // KORVEX_ISA_TESTING_INSTRUCTIONS_H_
