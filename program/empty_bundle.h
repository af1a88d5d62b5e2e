#ifndef KORVEX_PROGRAM_EMPTY_BUNDLE_H_
#define KORVEX_PROGRAM_EMPTY_BUNDLE_H_

#include "isa/instruction.pb.h"

namespace korvex::program {

// Makes the empty `instruction` a scalar bundle with no slot and an empty
// name: one cycle of nothing.
inline void MakeEmptyScalarBundle(isa::InstructionProto& instruction) {
  // An empty name that is set: mutable_name makes it without copying "".
  instruction.mutable_name();
  instruction.mutable_scalar_bundle();
}

inline isa::InstructionProto EmptyScalarBundle() {
  isa::InstructionProto instruction;
  MakeEmptyScalarBundle(instruction);
  return instruction;
}

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_EMPTY_BUNDLE_H_
