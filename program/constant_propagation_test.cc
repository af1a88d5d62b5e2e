/*
 * Checks the pass by the last instruction it leaves in short chunks, comparing serialized bytes
 * with a hand-built expected instruction. One table covers reads that become an immediate, folds,
 * simplifications and reads that must stay as they are. A loop then adds a row for each further
 * opcode that leaves A unchanged when B is 0, and the same checks run over both sets. A separate
 * death test covers a null list.
 */
#include "program/constant_propagation.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "isa/instruction_text.h"
#include "isa/testing/instructions.h"
#include "program/testing/dma_launches.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::AluInstruction;
using isa::testing::LoopInstruction;
using isa::testing::MoveImmediate;
using isa::testing::MoveRegister;
using isa::testing::Predicated;

// r6 = x op y with operand A absent.
InstructionProto NoOperandA(InstructionProto instruction) {
  // Instructions are compared by their bytes, so an operand A left in the expected move would
  // count as a difference.
  instruction.mutable_scalar_bundle()->mutable_alu()->clear_x_register();
  return instruction;
}

TEST(ConstantPropagationTest, PropagatesFoldsAndSimplifies) {
  const InstructionProto r5_is_7 = MoveImmediate(5, 7);
  struct Case {
    std::string name;
    std::vector<InstructionProto> chunk;
    InstructionProto expected_last;
  };
  // With r5 = 7, r5 + 3 folds to 10 and r5 ^ r5 to 0, while r5 < r4 has its known value on the
  // left and turns into r4 > 7. In the loop row the add also sees its own write from the iteration
  // before, so 7 is not the only value reaching it. The last row expects r4 << 0 to stay when the
  // chunk has no move-immediate, which is why the simplification rows carry r5 = 7 without reading
  // it.
  const std::vector<Case> cases = {
      {"fold an add",
       {r5_is_7, AluInstruction(isa::ALU_ADD, 6, 5, 3, true)},
       MoveImmediate(6, 10)},
      {"B becomes the immediate",
       {r5_is_7, AluInstruction(isa::ALU_SUBTRACT, 6, 4, 5)},
       AluInstruction(isa::ALU_SUBTRACT, 6, 4, 7, true)},
      {"commutative: swapped",
       {r5_is_7, AluInstruction(isa::ALU_ADD, 6, 5, 4)},
       AluInstruction(isa::ALU_ADD, 6, 4, 7, true)},
      {"comparison: mirrored",
       {r5_is_7, AluInstruction(isa::ALU_LESS, 1, 5, 4)},
       AluInstruction(isa::ALU_GREATER, 1, 4, 7, true)},
      {"both operands known",
       {r5_is_7, AluInstruction(isa::ALU_XOR, 6, 5, 5)},
       MoveImmediate(6, 0)},
      {"another write may reach",
       {r5_is_7, Predicated(MoveImmediate(5, 9)),
        AluInstruction(isa::ALU_SUBTRACT, 6, 4, 5)},
       AluInstruction(isa::ALU_SUBTRACT, 6, 4, 5)},
      {"written in a loop",
       {r5_is_7, LoopInstruction(1),
        AluInstruction(isa::ALU_ADD, 5, 5, 1, true)},
       AluInstruction(isa::ALU_ADD, 5, 5, 1, true)},
      {"predicated source",
       {Predicated(r5_is_7), AluInstruction(isa::ALU_SUBTRACT, 6, 4, 5)},
       AluInstruction(isa::ALU_SUBTRACT, 6, 4, 5)},
      {"annotated source",
       {testing::BaseRoot(5, 1, 1), AluInstruction(isa::ALU_SUBTRACT, 6, 4, 5)},
       AluInstruction(isa::ALU_SUBTRACT, 6, 4, 5)},
      {"float not folded",
       {r5_is_7, AluInstruction(isa::ALU_FLOAT_ADD, 6, 5, 1, true)},
       AluInstruction(isa::ALU_FLOAT_ADD, 6, 5, 1, true)},
      {"comparison with an immediate not folded",
       {r5_is_7, AluInstruction(isa::ALU_LESS, 1, 5, 9, true)},
       AluInstruction(isa::ALU_LESS, 1, 5, 9, true)},
      {"shift by 0 is a move",
       {r5_is_7, AluInstruction(isa::ALU_SHIFT_LEFT, 6, 4, 0, true)},
       NoOperandA(MoveRegister(6, 4))},
      {"and with 0 is 0",
       {r5_is_7, AluInstruction(isa::ALU_AND, 6, 4, 0, true)},
       MoveImmediate(6, 0)},
      {"or with 1 stays",
       {r5_is_7, AluInstruction(isa::ALU_OR, 6, 4, 1, true)},
       AluInstruction(isa::ALU_OR, 6, 4, 1, true)},
      {"no constant in the chunk",
       {MoveRegister(5, 3), AluInstruction(isa::ALU_SHIFT_LEFT, 6, 4, 0, true)},
       AluInstruction(isa::ALU_SHIFT_LEFT, 6, 4, 0, true)},
  };
  std::vector<Case> all = cases;
  // Every operation that leaves A as it is with B = 0 becomes a move.
  for (const isa::AluOpcode opcode :
       {isa::ALU_ADD, isa::ALU_SUBTRACT, isa::ALU_OR, isa::ALU_XOR,
        isa::ALU_SHIFT_RIGHT_LOGICAL, isa::ALU_SHIFT_RIGHT_ARITHMETIC}) {
    all.push_back({absl::StrCat("opcode ", opcode, " with 0 is a move"),
                   {r5_is_7, AluInstruction(opcode, 6, 4, 0, true)},
                   NoOperandA(MoveRegister(6, 4))});
  }
  for (const Case& c : all) {
    std::vector<InstructionProto> chunk = c.chunk;
    // Braces make this a temporary; with parentheses the statement would declare a reference named
    // chunk instead of running the pass.
    ConstantPropagation{&chunk};
    // The move-immediate stays even when nothing reads it any more, so the count must not change.
    ASSERT_EQ(chunk.size(), c.chunk.size()) << c.name;
    EXPECT_EQ(chunk.back().SerializeAsString(),
              c.expected_last.SerializeAsString())
        << c.name << ": " << isa::InstructionText(chunk.back());
  }
}

TEST(ConstantPropagationDeathTest, NeedsAList) {
  // A null list must end the process with exit code 1, not through a signal.
  EXPECT_EXIT(ConstantPropagation{nullptr}, ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::program
