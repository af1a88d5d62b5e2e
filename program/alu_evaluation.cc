/*
 * Computes the result of one integer ALU operation from its two operand values in a single switch
 * that keeps no state, working in uint32_t so that sums and differences wrap modulo 2^32.
 */
#include "program/alu_evaluation.h"

#include "absl/strings/str_cat.h"
#include "isa/instruction.pb.h"
#include "support/check.h"

namespace korvex::program {

uint32_t EvaluateAluOp(int32_t opcode, uint32_t a, uint32_t b) {
  switch (opcode) {
    case isa::ALU_ADD:
      return a + b;
    case isa::ALU_SUBTRACT:
      return a - b;
    case isa::ALU_AND:
      return a & b;
    case isa::ALU_OR:
      return a | b;
    case isa::ALU_XOR:
      return a ^ b;
    case isa::ALU_SHIFT_LEFT:
      // C++ leaves a shift by 32 or more undefined, so such amounts must not reach the operator.
      return b < 32 ? a << b : 0;
    case isa::ALU_SHIFT_RIGHT_LOGICAL:
      return b < 32 ? a >> b : 0;
    case isa::ALU_SHIFT_RIGHT_ARITHMETIC: {
      const int32_t value = static_cast<int32_t>(a);
      const int32_t shifted = b <= 31 ? value >> b : value >> 31;
      return static_cast<uint32_t>(shifted);
    }
    case isa::ALU_MOVE:
      return b;
    case isa::ALU_MULTIPLY_16_SIGNED: {
      // The largest product, -32768 * -32768 = 2^30, still fits int32_t.
      const int32_t product = static_cast<int32_t>(static_cast<int16_t>(a)) *
                              static_cast<int32_t>(static_cast<int16_t>(b));
      return static_cast<uint32_t>(product);
    }
    case isa::ALU_MULTIPLY_16_UNSIGNED:
      return (a & 0xFFFFu) * (b & 0xFFFFu);
    default:
      Fatal(absl::StrCat("No compile-time value for ALU opcode ", opcode));
  }
}

}  // namespace korvex::program
