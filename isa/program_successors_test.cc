#include "isa/program_successors.h"

#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_flow_graph.h"
#include "isa/program_rebuild.h"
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

// A walk that asks about some instructions only (so that reading lags
// behind the moves), forward and backward, while the program moves into a
// rebuild with insertions: the same answers, and the same Finish, as from
// the program itself; loops whose body ends before them included.
TEST(ProgramSuccessorsTest, FromARebuildInProgressEqualTheProgram) {
  std::mt19937 random(8);
  int missed = 0;
  for (int round = 0; round < 500; ++round) {
    std::vector<InstructionProto> program =
        testing::RandomScalarProgram(random, 60);
    testing::AddLoopsEndingBefore(random, 11, program);
    const int32_t n = static_cast<int32_t>(program.size());
    const std::vector<InstructionProto> original = program;
    const ProgramSuccessors expected(original);
    ProgramRebuild rebuild(program, 0);
    const ProgramSuccessors successors(rebuild);
    ASSERT_EQ(successors.size(), n);
    auto pick = [&](int32_t low, int32_t high) {
      return std::uniform_int_distribution<int32_t>(low, high)(random);
    };
    for (int32_t i = 0; i < n; ++i) {
      if (pick(0, 3) == 0) {
        for (int32_t index : {i, pick(0, n - 1), pick(i, n - 1)}) {
          ASSERT_THAT(successors.SuccessorsInProgram(index),
                      ElementsAreArray(expected.SuccessorsInProgram(index)))
              << "round " << round << ", instruction " << index;
        }
      }
      rebuild.MoveThrough(i);
      for (int32_t k = pick(0, 2); k > 0; --k) rebuild.InsertAfterLastMoved();
    }
    const bool complete = expected.Finish();
    EXPECT_EQ(successors.Finish(), complete) << "round " << round;
    missed += complete ? 0 : 1;
  }
  EXPECT_GT(missed, 10);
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
