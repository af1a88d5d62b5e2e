#include "isa/instruction_list_fixups.h"

#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/instructions.h"

namespace korvex::isa {
namespace {

using testing::JumpInstruction;
using testing::LoopInstruction;

TEST(InstructionListFixupsTest, InsertionKeepsJumpTargetsAndLoopBodies) {
  std::vector<InstructionProto> run = {JumpInstruction(3), LoopInstruction(2),
                                       JumpInstruction(1), InstructionProto(),
                                       JumpInstruction(-4)};
  run[3].mutable_nop();
  AdjustJumpsForInsertion(1, 2, run.data(), 5);
  EXPECT_EQ(run[0].jump().target(), 5);
  EXPECT_EQ(run[1].loop().body_length(), 4);
  EXPECT_EQ(run[2].jump().target(), 1);
  EXPECT_EQ(run[4].jump().target(), -6);

  // Removing instruction 2 shortens what crosses it.
  AdjustJumpsForInsertion(2, -1, run.data(), 5);
  EXPECT_EQ(run[0].jump().target(), 4);
  EXPECT_EQ(run[1].loop().body_length(), 3);
  EXPECT_EQ(run[4].jump().target(), -5);

  std::vector<InstructionProto> absolute = {JumpInstruction(1)};
  absolute[0].mutable_jump()->set_relative(false);
  EXPECT_EXIT(AdjustJumpsForInsertion(0, 1, absolute.data(), 1),
              ::testing::ExitedWithCode(1), "");
}

TEST(InstructionListFixupsTest, UpperFourOfEight) {
  EXPECT_FALSE(IsUpperFourOfEight(0));
  EXPECT_FALSE(IsUpperFourOfEight(3));
  EXPECT_TRUE(IsUpperFourOfEight(4));
  EXPECT_TRUE(IsUpperFourOfEight(7));
  EXPECT_EXIT(IsUpperFourOfEight(8), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::isa
