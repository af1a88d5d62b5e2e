#include "program/program_instruction_table.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::AluInstruction;
using isa::testing::JumpInstruction;
using isa::testing::MoveImmediate;
using isa::testing::Predicated;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

TEST(ProgramInstructionTableTest, ReadersOfEachWrittenValue) {
  // 0 r1 = 7; 1 p1 = r1 < 4; 2 jump to 4 on p1; 3 p1 = r2 < r2;
  // 4 r3 = r1 + r1 when p1.
  const std::vector<InstructionProto> chunk = {
      MoveImmediate(1, 7), AluInstruction(isa::ALU_LESS, 1, 1, 4, true),
      JumpInstruction(2, /*conditional=*/true),
      AluInstruction(isa::ALU_LESS, 1, 2, 2),
      Predicated(AluInstruction(isa::ALU_ADD, 3, 1, 1), 1)};
  const ProgramInstructionTable table(chunk);
  ASSERT_EQ(table.size(), 5);
  // Both writes of p1 reach the predicated add, one of them around the
  // jump; the jump's condition reads the first.
  EXPECT_THAT(table.PredicateReaders(1, 1), UnorderedElementsAre(2, 4));
  EXPECT_THAT(table.PredicateReaders(3, 1), UnorderedElementsAre(4));
  // The add reads r1 twice and is listed once; r2 is never written.
  EXPECT_THAT(table.ScalarReaders(0, 1), UnorderedElementsAre(1, 4));
  // Nobody reads r3, and it still has its entry.
  EXPECT_THAT(table.ScalarReaders(4, 3), IsEmpty());
  // A comparison writes its predicate, not the scalar of that number.
  EXPECT_EXIT(table.ScalarReaders(1, 1), ::testing::ExitedWithCode(1),
              "does not write");

  const std::vector<InstructionProto> empty;
  EXPECT_EQ(ProgramInstructionTable(empty).size(), 0);
}

}  // namespace
}  // namespace korvex::program
