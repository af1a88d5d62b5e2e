#ifndef KORVEX_ISA_TESTING_INSTRUCTIONS_H_
#define KORVEX_ISA_TESTING_INSTRUCTIONS_H_

// Control instructions for the tests of instruction lists.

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

}  // namespace korvex::isa::testing

#endif  // KORVEX_ISA_TESTING_INSTRUCTIONS_H_
