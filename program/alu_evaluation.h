#ifndef KORVEX_PROGRAM_ALU_EVALUATION_H_
#define KORVEX_PROGRAM_ALU_EVALUATION_H_

#include <cstdint>

namespace korvex::program {

// What the scalar core's ALU computes for an integer opcode (1-8, 15, 36,
// 37) from the 32-bit values of operands A and B; any other opcode is
// fatal. Shift amounts are not reduced modulo 32: logical shifts by 32 or
// more give 0, arithmetic ones all sign bits.
uint32_t EvaluateAluOp(int32_t opcode, uint32_t a, uint32_t b);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_ALU_EVALUATION_H_
