#ifndef KORVEX_PROGRAM_CONSTANT_PROPAGATION_H_
#define KORVEX_PROGRAM_CONSTANT_PROPAGATION_H_

#include <cstdint>
#include <map>
#include <vector>

#include "isa/instruction.pb.h"

namespace korvex::program {

// Scalar constant propagation over the ALU slots of one chunk: a register
// read that can only see the value of one move-immediate becomes that
// immediate (swapping the operands of commutative and mirrored opcodes
// where the read is operand A), integer operations on two known values fold
// into a move of the result, and operations with an immediate 0 simplify.
// Construction runs the pass; instructions are edited, never added or
// removed.
class ConstantPropagation {
 public:
  explicit ConstantPropagation(
      std::vector<isa::InstructionProto>* instructions);

 private:
  std::vector<isa::InstructionProto>* instructions_;
  // Index of an unpredicated, unannotated move-immediate -> its register.
  std::map<int32_t, int32_t> constant_definitions_;
};

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_CONSTANT_PROPAGATION_H_
