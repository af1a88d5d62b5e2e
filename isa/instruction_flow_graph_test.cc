#include "isa/instruction_flow_graph.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"

namespace korvex::isa {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::JumpInstruction;
using testing::LoopInstruction;

InstructionProto Nop() {
  InstructionProto instruction;
  instruction.mutable_nop();
  return instruction;
}

TEST(InstructionFlowGraphTest, FallThroughAndTheExit) {
  const std::vector<InstructionProto> one = {Nop()};
  InstructionFlowGraph single(one);
  EXPECT_THAT(single.Predecessors(0), IsEmpty());
  EXPECT_THAT(single.Successors(0), ElementsAre(1));

  // An unconditional jump back to 0 ends the program: no fall-through, the
  // exit still follows the last instruction.
  const std::vector<InstructionProto> program = {Nop(),
                                                 JumpInstruction(-1, false)};
  InstructionFlowGraph graph(program);
  EXPECT_THAT(graph.Successors(0), ElementsAre(1));
  EXPECT_THAT(graph.Successors(1), ElementsAre(0, 2));
  EXPECT_THAT(graph.Predecessors(0), ElementsAre(1));
}

TEST(InstructionFlowGraphTest, ConditionalJumpAndLoopBackEdge) {
  // 0 loop over 1..2, 2 ends the body, 3 conditional jump to 1.
  const std::vector<InstructionProto> program = {
      LoopInstruction(2), Nop(), Nop(), JumpInstruction(-2, true)};
  InstructionFlowGraph graph(program);
  EXPECT_THAT(graph.Predecessors(1), ElementsAre(2, 0, 3));
  EXPECT_THAT(graph.Successors(2), ElementsAre(1, 3));
  EXPECT_THAT(graph.Successors(3), ElementsAre(1, 4));
}

TEST(InstructionFlowGraphDeathTest, TargetsOutsideTheProgram) {
  const std::vector<InstructionProto> beyond = {Nop(),
                                                JumpInstruction(1, true)};
  EXPECT_EXIT(InstructionFlowGraph{beyond}, ::testing::ExitedWithCode(1), "");
  const std::vector<InstructionProto> before = {JumpInstruction(-1, true)};
  EXPECT_EXIT(InstructionFlowGraph{before}, ::testing::ExitedWithCode(1), "");
  std::vector<InstructionProto> absolute = {JumpInstruction(0, true), Nop()};
  absolute[0].mutable_jump()->set_relative(false);
  EXPECT_EXIT(InstructionFlowGraph{absolute}, ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::isa
