#include "isa/program_successors.h"

#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_flow_graph.h"
#include "isa/testing/instructions.h"
#include "isa/testing/random_programs.h"

namespace korvex::isa {
namespace {

using ::testing::ElementsAreArray;

// Asked in program order, as a pass walks, and again once every branch is
// read: the answers equal the flow graph's, unless Finish says one missed
// an edge. Returns what Finish said.
bool ExpectSameAsFlowGraph(const std::vector<InstructionProto>& program) {
  const ProgramSuccessors successors(program);
  const InstructionFlowGraph graph(program);
  std::vector<ProgramSuccessors::List> walked;
  for (int32_t i = 0; i < graph.size(); ++i) {
    walked.push_back(successors.SuccessorsInProgram(i));
  }
  const bool complete = successors.Finish();
  for (int32_t i = 0; i < graph.size(); ++i) {
    EXPECT_THAT(successors.SuccessorsInProgram(i),
                ElementsAreArray(graph.SuccessorsInProgram(i)))
        << "instruction " << i;
    if (complete) {
      EXPECT_THAT(walked[i], ElementsAreArray(graph.SuccessorsInProgram(i)))
          << "instruction " << i;
    }
  }
  return complete;
}

TEST(ProgramSuccessorsTest, EqualTheFlowGraphOnRandomPrograms) {
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    EXPECT_TRUE(
        ExpectSameAsFlowGraph(testing::RandomScalarProgram(random, 40)));
  }
}

// Loops sharing their last instruction, an empty loop body, and
// unconditional jumps, one to itself; then loops whose end lies before
// them, which add edges the walk has passed.
TEST(ProgramSuccessorsTest, EqualTheFlowGraphOnLoopEdgesInEveryOrder) {
  std::vector<InstructionProto> program(12, testing::NopInstruction());
  program[0] = testing::LoopInstruction(5);
  program[2] = testing::LoopInstruction(3);
  program[3] = testing::LoopInstruction(0);
  program[8] = testing::JumpInstruction(0, false);
  program[10] = testing::JumpInstruction(-9, false);
  program[11] = testing::JumpInstruction(-6, true);
  EXPECT_TRUE(ExpectSameAsFlowGraph(program));
  program[7] = testing::LoopInstruction(-2);
  program[9] = testing::LoopInstruction(-4);
  EXPECT_FALSE(ExpectSameAsFlowGraph(program));
}

TEST(ProgramSuccessorsDeathTest, LoopEndOutsideTheProgramIsFatal) {
  std::vector<InstructionProto> program(3, testing::NopInstruction());
  program[1] = testing::LoopInstruction(5);
  EXPECT_DEATH(ProgramSuccessors(program).Finish(), "");
  program[1] = testing::JumpInstruction(-2, false);
  EXPECT_DEATH(ProgramSuccessors(program).Finish(), "");
}

}  // namespace
}  // namespace korvex::isa
