#include "isa/instruction_flow_graph.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::isa {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

InstructionProto Nop() {
  InstructionProto instruction;
  instruction.mutable_nop();
  return instruction;
}

InstructionProto Jump(int32_t offset, bool conditional) {
  InstructionProto instruction;
  JumpProto* jump = instruction.mutable_jump();
  jump->set_relative(true);
  jump->set_target(offset);
  if (conditional) jump->mutable_condition()->set_register_(1);
  return instruction;
}

InstructionProto Loop(int32_t body_length) {
  InstructionProto instruction;
  instruction.mutable_loop()->set_body_length(body_length);
  return instruction;
}

TEST(InstructionFlowGraphTest, FallThroughAndTheExit) {
  const std::vector<InstructionProto> one = {Nop()};
  InstructionFlowGraph single(one);
  EXPECT_THAT(single.Predecessors(0), IsEmpty());
  EXPECT_THAT(single.Successors(0), ElementsAre(1));

  // An unconditional jump back to 0 ends the program: no fall-through, the
  // exit still follows the last instruction.
  const std::vector<InstructionProto> program = {Nop(), Jump(-1, false)};
  InstructionFlowGraph graph(program);
  EXPECT_THAT(graph.Successors(0), ElementsAre(1));
  EXPECT_THAT(graph.Successors(1), ElementsAre(0, 2));
  EXPECT_THAT(graph.Predecessors(0), ElementsAre(1));
}

TEST(InstructionFlowGraphTest, ConditionalJumpAndLoopBackEdge) {
  // 0 loop over 1..2, 2 ends the body, 3 conditional jump to 1.
  const std::vector<InstructionProto> program = {Loop(2), Nop(), Nop(),
                                                 Jump(-2, true)};
  InstructionFlowGraph graph(program);
  EXPECT_THAT(graph.Predecessors(1), ElementsAre(2, 0, 3));
  EXPECT_THAT(graph.Successors(2), ElementsAre(1, 3));
  EXPECT_THAT(graph.Successors(3), ElementsAre(1, 4));
}

TEST(InstructionFlowGraphDeathTest, TargetsOutsideTheProgram) {
  const std::vector<InstructionProto> beyond = {Nop(), Jump(1, true)};
  EXPECT_EXIT(InstructionFlowGraph{beyond}, ::testing::ExitedWithCode(1), "");
  const std::vector<InstructionProto> before = {Jump(-1, true)};
  EXPECT_EXIT(InstructionFlowGraph{before}, ::testing::ExitedWithCode(1), "");
  std::vector<InstructionProto> absolute = {Jump(0, true), Nop()};
  absolute[0].mutable_jump()->set_relative(false);
  EXPECT_EXIT(InstructionFlowGraph{absolute}, ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::isa
