#include "isa/instruction_flow_graph.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"

namespace korvex::isa {
namespace {

using testing::DescriptorIssue;
using testing::DescriptorWordStore;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::JumpInstruction;
using testing::LoopInstruction;
using testing::Predicated;
using ::testing::UnorderedElementsAre;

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

TEST(InstructionFlowGraphTest, LoopBackEdgeComesFirstAndExitIsNoIndex) {
  // 0 nop, 1 loop over 2..3, 4 nop.
  const std::vector<InstructionProto> program = {Nop(), LoopInstruction(2),
                                                 Nop(), Nop(), Nop()};
  InstructionFlowGraph graph(program);
  EXPECT_THAT(graph.Predecessors(2), ElementsAre(3, 1));
  EXPECT_THAT(graph.Successors(3), ElementsAre(2, 4));
  EXPECT_THAT(graph.Successors(4), ElementsAre(5));
  EXPECT_THAT(graph.SuccessorsInProgram(4), IsEmpty());
}

TEST(InstructionFlowGraphTest, OneGraphPerProgram) {
  const std::vector<std::vector<InstructionProto>> programs = {
      {Nop(), Nop()}, {}, {Nop()}};
  const auto graphs = MakeInstructionFlowGraphs(programs);
  ASSERT_EQ(graphs.size(), 3u);
  EXPECT_EQ(graphs[0]->size(), 2);
  EXPECT_EQ(graphs[1]->size(), 0);
  EXPECT_THAT(graphs[2]->Successors(0), ElementsAre(1));
}

TEST(InstructionDataflowTest, StoresReachingEachPoint) {
  const std::vector<InstructionProto> empty;
  EXPECT_EQ(InstructionDataflow(empty).size(), 0);
  EXPECT_TRUE(InstructionDataflow(empty).EndState().empty());

  // 0 word 2 <- r1, 1 predicated word 2 <- r3, 2 word 0 <- r1, 3 word 0 <-
  // r2 (replaces 2), 4 issue.
  const std::vector<InstructionProto> straight = {
      DescriptorWordStore(2, 1), Predicated(DescriptorWordStore(2, 3)),
      DescriptorWordStore(0, 1), DescriptorWordStore(0, 2), DescriptorIssue()};
  InstructionDataflow flow(straight);
  EXPECT_THAT(flow.After(0).at(2), UnorderedElementsAre(0));
  EXPECT_THAT(flow.After(1).at(2), UnorderedElementsAre(0, 1));
  EXPECT_FALSE(flow.After(1).contains(0));
  EXPECT_THAT(flow.After(4).at(0), UnorderedElementsAre(3));
  EXPECT_THAT(flow.EndState().at(2), UnorderedElementsAre(0, 1));
}

TEST(InstructionDataflowTest, StoresComeBackThroughLoopsAndJumps) {
  // 0 word 1 <- r1; 1 loop over 2..3; 2 issue; 3 word 1 <- r2; 4 jump over
  // 5 when p1; 5 word 1 <- r3; 6 issue.
  const std::vector<InstructionProto> program = {
      DescriptorWordStore(1, 1), LoopInstruction(2),
      DescriptorIssue(),         DescriptorWordStore(1, 2),
      JumpInstruction(2, true),  DescriptorWordStore(1, 3),
      DescriptorIssue()};
  InstructionDataflow flow(program);
  EXPECT_THAT(flow.After(2).at(1), UnorderedElementsAre(0, 3));
  EXPECT_THAT(flow.After(6).at(1), UnorderedElementsAre(3, 5));
}

}  // namespace
}  // namespace korvex::isa
