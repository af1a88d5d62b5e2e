/*
 * Runs EvaluateAluOp over a table of operands and expected results, with shift amounts on both
 * sides of 32, then checks that opcodes outside the table end the process.
 */
#include "program/alu_evaluation.h"

#include <vector>

#include "gtest/gtest.h"

namespace korvex::program {
namespace {

TEST(AluEvaluationTest, IntegerOpcodes) {
  struct Case {
    int32_t opcode;
    uint32_t a, b, result;
  };
  // Opcodes are literal numbers rather than enum names, so renumbering an opcode in the enum can
  // show up as a failure here.
  const std::vector<Case> cases = {
      {1, 0xFFFFFFFF, 2, 1},
      {2, 0, 1, 0xFFFFFFFF},
      {3, 0xF0F0, 0xFF00, 0xF000},
      {4, 0xF0F0, 0xFF00, 0xFFF0},
      {5, 0xF0F0, 0xFF00, 0x0FF0},
      {6, 1, 31, 0x80000000},
      {6, 1, 32, 0},
      {6, 1, 0xFFFFFFFF, 0},
      {7, 0x80000000, 31, 1},
      {7, 0x80000000, 32, 0},
      {8, 0x80000000, 40, 0xFFFFFFFF},
      {8, 5, 40, 0},
      {8, 0x80000000, 4, 0xF8000000},
      {15, 9, 7, 7},
      {36, 0x0001FFFF, 2, 0xFFFFFFFE},
      {37, 0x0001FFFF, 2, 0x0001FFFE},
      // Both operands are cut to 16 bits, the second read signed too.
      {36, 3, 0x0002FFFF, 0xFFFFFFFD},
      {37, 3, 0x0002FFFF, 0x0002FFFD},
      {37, 0xFFFF, 0xFFFF, 0xFFFE0001},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EvaluateAluOp(c.opcode, c.a, c.b), c.result)
        << "opcode " << c.opcode << " a " << c.a << " b " << c.b;
  }
  for (int32_t opcode : {0, 9, 18, 30, 31, 38}) {
    // EXPECT_EXIT runs the call in a child process, so the loop goes on after each exit.
    EXPECT_EXIT(EvaluateAluOp(opcode, 1, 1), ::testing::ExitedWithCode(1), "")
        << opcode;
  }
}

}  // namespace
}  // namespace korvex::program
