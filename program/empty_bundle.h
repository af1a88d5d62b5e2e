#ifndef KORVEX_PROGRAM_EMPTY_BUNDLE_H_
#define KORVEX_PROGRAM_EMPTY_BUNDLE_H_

#include "isa/instruction.pb.h"

namespace korvex::program {

// A scalar bundle with no slot and an empty name: one cycle of nothing.
inline isa::InstructionProto EmptyScalarBundle() {
  isa::InstructionProto instruction;
  instruction.set_name("");
  instruction.mutable_scalar_bundle();
  return instruction;
}

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_EMPTY_BUNDLE_H_
