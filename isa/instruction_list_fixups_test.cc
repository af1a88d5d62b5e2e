/*
 * Checks that jumps and loops keep their targets when instructions are inserted into or removed
 * from a program. A small hand-worked case pins AdjustJumpsForInsertion first. That function then
 * serves as the reference for the bulk edits: random programs are edited once in bulk and once
 * position by position, and the results must match byte for byte. The remaining tests cover the
 * fatal preconditions and the 3-bit code query.
 */
#include "isa/instruction_list_fixups.h"

#include <random>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"

namespace korvex::isa {
namespace {

using testing::JumpInstruction;
using testing::LoopInstruction;

TEST(InstructionListFixupsTest, InsertionKeepsJumpTargetsAndLoopBodies) {
  // Jump 0 goes to instruction 3, loop 1 has instructions 2 and 3 as its body, jump 2 goes to 3
  // and jump 4 goes back to 0.
  std::vector<InstructionProto> run = {JumpInstruction(3), LoopInstruction(2),
                                       JumpInstruction(1), InstructionProto(),
                                       JumpInstruction(-4)};
  run[3].mutable_nop();
  // Only the distances are rewritten; the array keeps its five entries. Inserting two after
  // instruction 1 stretches jump 0 from 3 to 5, the loop body from 2 to 4 and the backward jump
  // from -4 to -6. Jump 2 lies wholly behind the insertion and stays at 1.
  AdjustJumpsForInsertion(1, 2, run.data(), 5);
  EXPECT_EQ(run[0].jump().target(), 5);
  EXPECT_EQ(run[1].loop().body_length(), 4);
  EXPECT_EQ(run[2].jump().target(), 1);
  EXPECT_EQ(run[4].jump().target(), -6);

  // Removing instruction 2 shortens what crosses it.
  AdjustJumpsForInsertion(2, -1, run.data(), 5);
  // The distances start from the values left by the insertion above, so 5 becomes 4. Entry 2
  // stands for the removed instruction itself, so its target is not looked at.
  EXPECT_EQ(run[0].jump().target(), 4);
  EXPECT_EQ(run[1].loop().body_length(), 3);
  EXPECT_EQ(run[4].jump().target(), -5);

  // Each of the two programs breaks one half of the precondition: this one the relative flag, the
  // next one mode 0.
  std::vector<InstructionProto> absolute = {JumpInstruction(1)};
  absolute[0].mutable_jump()->set_relative(false);
  EXPECT_EXIT(AdjustJumpsForInsertion(0, 1, absolute.data(), 1),
              ::testing::ExitedWithCode(1), "");
  std::vector<InstructionProto> other_mode = {JumpInstruction(1)};
  other_mode[0].mutable_jump()->set_mode(JUMP_MODE_1);
  EXPECT_EXIT(AdjustJumpsForInsertion(0, 1, other_mode.data(), 1),
              ::testing::ExitedWithCode(1), "");
}

// Inserts the groups one at a time, from the last position to the first,
// adjusting jumps and loops before each insertion.
void InsertOneByOne(const std::vector<Insertion>& insertions,
                    std::vector<InstructionProto>& program) {
  // Going from the back keeps the earlier positions valid, because an insertion only moves what
  // follows it.
  for (auto it = insertions.rbegin(); it != insertions.rend(); ++it) {
    // The adjustment must come before the insertion: it reads indices and spans as they are in the
    // program that has not grown yet.
    AdjustJumpsForInsertion(
        it->position, static_cast<int32_t>(it->instructions.size()),
        program.data(), static_cast<int32_t>(program.size()));
    program.insert(program.begin() + it->position + 1, it->instructions.begin(),
                   it->instructions.end());
  }
}

// A random program of nested loops (each inside the enclosing body) and
// jumps forward and backward, some conditional, some to themselves.
std::vector<InstructionProto> RandomProgram(std::mt19937& random) {
  const int32_t n = std::uniform_int_distribution<int32_t>(1, 30)(random);
  std::vector<InstructionProto> program(n);
  // A stack of the last index of each open loop body. The bottom entry, the end of the program, is
  // never popped, so back() can be read at any time.
  std::vector<int32_t> body_ends = {n - 1};
  for (int32_t j = 0; j < n; ++j) {
    while (body_ends.size() > 1 && body_ends.back() < j) body_ends.pop_back();
    const int32_t choice = std::uniform_int_distribution<int32_t>(0, 5)(random);
    // A loop needs at least one instruction left in the enclosing body; without room the draw
    // falls through to a nop.
    if (choice == 0 && j < body_ends.back()) {
      // The upper bound makes the new body end no later than the enclosing one, which keeps loops
      // properly nested.
      const int32_t length = std::uniform_int_distribution<int32_t>(
          1, body_ends.back() - j)(random);
      program[j] = testing::LoopInstruction(length);
      body_ends.push_back(j + length);
    } else if (choice == 1) {
      // The destination is drawn as an index and then made relative, so jumps stay inside the
      // program; drawing j itself gives offset 0.
      const int32_t target =
          std::uniform_int_distribution<int32_t>(0, n - 1)(random);
      program[j] = testing::JumpInstruction(target - j, target % 2 == 0);
    } else {
      program[j] = testing::NopInstruction();
      // Distinct names let the comparison notice nops that ended up in the wrong order.
      program[j].set_name(absl::StrCat("original ", j));
    }
  }
  return program;
}

TEST(InstructionListFixupsTest, InsertionInOneRebuildEqualsOneByOne) {
  std::mt19937 random(39);
  for (int round = 0; round < 2000; ++round) {
    std::vector<InstructionProto> program = RandomProgram(random);
    std::vector<Insertion> insertions;
    // Walking upward yields strictly increasing positions, as InsertInstructionsAfter demands.
    // About one position in three gets a group.
    for (int32_t p = 0; p < static_cast<int32_t>(program.size()); ++p) {
      if (std::uniform_int_distribution<int32_t>(0, 2)(random) != 0) continue;
      Insertion insertion{p, {}};
      const int32_t count =
          std::uniform_int_distribution<int32_t>(1, 3)(random);
      for (int32_t k = 0; k < count; ++k) {
        insertion.instructions.push_back(testing::NopInstruction());
        insertion.instructions.back().set_name(absl::StrCat(p, ".", k));
      }
      insertions.push_back(std::move(insertion));
    }
    // The copy is taken first because both ways of inserting edit their program in place.
    std::vector<InstructionProto> expected = program;
    InsertOneByOne(insertions, expected);
    InsertInstructionsAfter(insertions, program);
    // Equal sizes are asserted first, so that the loop below can index both programs.
    ASSERT_EQ(program.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < program.size(); ++i) {
      ASSERT_EQ(program[i].SerializeAsString(), expected[i].SerializeAsString())
          << "round " << round << ", instruction " << i;
    }
  }
}

TEST(InstructionListFixupsTest, RemovalInOnePassEqualsOneByOne) {
  std::mt19937 random(3940);
  for (int round = 0; round < 2000; ++round) {
    std::vector<InstructionProto> program = RandomProgram(random);
    std::vector<int32_t> positions;
    for (int32_t p = 0; p < static_cast<int32_t>(program.size()); ++p) {
      // Only instructions other than branches are ever removed.
      if (program[p].has_nop() &&
          std::uniform_int_distribution<int32_t>(0, 2)(random) == 0) {
        positions.push_back(p);
      }
    }
    std::vector<InstructionProto> expected = program;
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
      // A jump to a removed instruction ends up at the one after it. For example, a jump at 0 with
      // target 3 keeps 3 when instruction 3 goes, and the old instruction 4 is then at that place.
      AdjustJumpsForInsertion(*it, -1, expected.data(),
                              static_cast<int32_t>(expected.size()));
      expected.erase(expected.begin() + *it);
    }
    RemoveInstructions(positions, program);
    ASSERT_EQ(program.size(), expected.size()) << "round " << round;
    for (size_t i = 0; i < program.size(); ++i) {
      ASSERT_EQ(program[i].SerializeAsString(), expected[i].SerializeAsString())
          << "round " << round << ", instruction " << i;
    }
  }
}

TEST(InstructionListFixupsTest, InsertionPositionsMustIncreaseInside) {
  std::vector<InstructionProto> program = {testing::NopInstruction(),
                                           testing::NopInstruction()};
  // Positions are checked even for groups that hold no instructions. Here 0 follows 1, which
  // breaks the increasing order.
  EXPECT_EXIT(InsertInstructionsAfter({{1, {}}, {0, {}}}, program),
              ::testing::ExitedWithCode(1), "");
  // The program has two instructions, so 1 is the last valid position.
  EXPECT_EXIT(InsertInstructionsAfter({{2, {}}}, program),
              ::testing::ExitedWithCode(1), "");
}

TEST(InstructionListFixupsTest, UpperFourOfEight) {
  EXPECT_FALSE(IsUpperFourOfEight(0));
  // 3 and 4 lie on either side of the boundary: 0xF0 shifted right by 3 is 0x1E with a clear low
  // bit, by 4 it is 0x0F with a set one.
  EXPECT_FALSE(IsUpperFourOfEight(3));
  EXPECT_TRUE(IsUpperFourOfEight(4));
  EXPECT_TRUE(IsUpperFourOfEight(7));
  EXPECT_EXIT(IsUpperFourOfEight(8), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::isa
