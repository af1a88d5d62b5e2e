#include "tiles/instructions/instruction_liveness.h"

#include <array>
#include <random>
#include <set>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/operand_visitors.h"
#include "isa/testing/random_programs.h"

namespace korvex::tiles {
namespace {

using isa::InstructionProto;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// dest = x + y on the scalar ALU.
InstructionProto Add(int32_t dest, int32_t x, int32_t y) {
  InstructionProto instruction;
  isa::AluSlotProto* alu = instruction.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(isa::ALU_ADD);
  alu->set_destination(dest);
  alu->set_x_register(x);
  alu->set_y_register(y);
  return instruction;
}

InstructionProto Predicated(InstructionProto instruction, int32_t predicate) {
  instruction.mutable_predicate()->set_register_(predicate);
  return instruction;
}

InstructionProto JumpBack(int32_t offset, int32_t predicate) {
  InstructionProto instruction;
  instruction.mutable_jump()->set_relative(true);
  instruction.mutable_jump()->set_target(offset);
  instruction.mutable_jump()->mutable_condition()->set_register_(predicate);
  return instruction;
}

TEST(InstructionLivenessTest, ReadsStartAndUnpredicatedWritesEndLiveness) {
  const std::vector<InstructionProto> one = {Add(0, 3, 3)};
  InstructionLiveness single(one, {}, {}, {});
  EXPECT_THAT(single.LiveAt(kScalarRegisterRow, 0), ElementsAre(3));
  EXPECT_FALSE(single.IsLiveAt(kScalarRegisterRow, 0, 3));

  const std::vector<InstructionProto> chain = {Add(1, 2, 2), Add(0, 1, 1)};
  InstructionLiveness plain(chain, {}, {}, {});
  EXPECT_THAT(plain.LiveAt(kScalarRegisterRow, 0), ElementsAre(2));
  EXPECT_THAT(plain.LiveAt(kScalarRegisterRow, 1), ElementsAre(1));
  EXPECT_TRUE(plain.IsLiveAt(kScalarRegisterRow, 0, 1));

  // A predicated write may not happen: register 1 stays live above it.
  const std::vector<InstructionProto> predicated = {Predicated(Add(1, 2, 2), 5),
                                                    Add(0, 1, 1)};
  InstructionLiveness guarded(predicated, {}, {}, {});
  EXPECT_THAT(guarded.LiveAt(kScalarRegisterRow, 0), ElementsAre(1, 2));
  EXPECT_THAT(guarded.LiveAt(kPredicateRegisterRow, 0), ElementsAre(5));
}

TEST(InstructionLivenessTest, BackwardJumpKeepsLoopValuesLive) {
  // 0: r4 = r7 + r7   1: r5 = r4 + r4   2: if p1 jump to 1   3: r6 = r6+r6.
  // r4 is read in the loop body and never rewritten there, so it stays
  // live at the jump; the fixed point needs a second sweep.
  const std::vector<InstructionProto> program = {Add(4, 7, 7), Add(5, 4, 4),
                                                 JumpBack(-1, 1), Add(6, 6, 6)};
  InstructionLiveness liveness(program, {}, {}, {});
  EXPECT_THAT(liveness.LiveAt(kScalarRegisterRow, 2), ElementsAre(4, 6));
  EXPECT_THAT(liveness.LiveAt(kScalarRegisterRow, 1), ElementsAre(4, 6));
  EXPECT_THAT(liveness.LiveAt(kScalarRegisterRow, 0), ElementsAre(6, 7));
  EXPECT_THAT(liveness.LiveAt(kPredicateRegisterRow, 1), ElementsAre(1));
  EXPECT_TRUE(liveness.IsLiveAt(kScalarRegisterRow, 2, 4));
}

TEST(InstructionLivenessTest, EndSetsReachTheLastInstruction) {
  // Register 9 is read by the next program: it stays live after the last
  // instruction and through this program, which does not write it.
  const std::vector<InstructionProto> program = {Add(1, 2, 2), Add(3, 1, 1)};
  InstructionLiveness liveness(program, {}, {9}, {});
  EXPECT_TRUE(liveness.IsLiveAt(kScalarRegisterRow, 1, 9));
  EXPECT_THAT(liveness.LiveAt(kScalarRegisterRow, 0), ElementsAre(2, 9));
  EXPECT_THAT(liveness.LiveAt(kScalarRegisterRow, 2), ElementsAre(9));
  // A write at the end kills it.
  const std::vector<InstructionProto> writes = {Add(9, 2, 2)};
  InstructionLiveness killed(writes, {}, {9}, {});
  EXPECT_TRUE(killed.IsLiveAt(kScalarRegisterRow, 0, 9));
  EXPECT_THAT(killed.LiveAt(kScalarRegisterRow, 0), ElementsAre(2));
}

TEST(InstructionLivenessTest, DescriptorWordsWrittenThenIssued) {
  InstructionProto word;
  isa::StoreSlotProto* store = word.mutable_scalar_bundle()->mutable_store();
  store->set_opcode(isa::STORE_DESCRIPTOR_WORD);
  store->set_absolute_address(2);
  InstructionProto issue;
  issue.mutable_scalar_bundle()->mutable_store()->set_opcode(
      isa::ISSUE_DESCRIPTOR);
  const std::vector<InstructionProto> program = {word, issue};
  InstructionLiveness liveness(program, {}, {}, {});
  EXPECT_THAT(liveness.LiveAt(kDescriptorWordRow, 1), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(liveness.LiveAt(kDescriptorWordRow, 0), ElementsAre(0, 1, 3));
}

TEST(InstructionLivenessTest, ProgramsChainLastFirst) {
  const std::vector<std::vector<InstructionProto>> programs = {
      {Add(1, 2, 2)}, {}, {Predicated(Add(0, 5, 1), 6)}};
  auto all = ComputeInstructionLiveness(programs);
  ASSERT_EQ(all.size(), 3u);
  // The empty program passes its end sets through unchanged, each kind of
  // register in its own row.
  EXPECT_THAT(all[1]->LiveAt(kScalarRegisterRow, 0), ElementsAre(1, 5));
  EXPECT_THAT(all[1]->LiveAt(kPredicateRegisterRow, 0), ElementsAre(6));
  EXPECT_THAT(all[0]->LiveAt(kScalarRegisterRow, 0), ElementsAre(2, 5));
  EXPECT_THAT(all[0]->LiveAt(kPredicateRegisterRow, 0), ElementsAre(6));
  EXPECT_THAT(all[2]->LiveAt(kScalarRegisterRow, 1), IsEmpty());
}

TEST(InstructionLivenessDeathTest, IndexOutsideTheProgram) {
  const std::vector<InstructionProto> program = {Add(1, 2, 2)};
  InstructionLiveness liveness(program, {}, {}, {});
  EXPECT_EXIT(liveness.IsLiveAt(kScalarRegisterRow, 1, 1),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(liveness.IsLiveAt(kScalarRegisterRow, -1, 1),
              ::testing::ExitedWithCode(1), "");
}

using Sets = std::array<std::set<int32_t>, kLivenessRows>;

// Liveness computed instruction by instruction to a fixed point, as
// plainly as possible: what is live at the start of each instruction,
// point size() holding the end sets.
std::vector<Sets> PlainLiveness(const std::vector<InstructionProto>& program,
                                const isa::InstructionFlowGraph& graph,
                                const Sets& end) {
  const int32_t n = static_cast<int32_t>(program.size());
  std::vector<Sets> live(n + 1);
  live[n] = end;
  constexpr std::array<int, isa::kOperandRoles> kRow = {
      kPredicateRegisterRow, kPredicateRegisterRow, kScalarRegisterRow,
      kScalarRegisterRow,    kDescriptorWordRow,    kDescriptorWordRow};
  bool changed = true;
  while (changed) {
    changed = false;
    for (int32_t i = n - 1; i >= 0; --i) {
      Sets sets;
      std::vector<int32_t> successors(graph.SuccessorsInProgram(i).begin(),
                                      graph.SuccessorsInProgram(i).end());
      if (i == n - 1) successors.push_back(n);
      for (int32_t s : successors) {
        for (int row = 0; row < kLivenessRows; ++row) {
          sets[row].insert(live[s][row].begin(), live[s][row].end());
        }
      }
      // Writes first (unless predicated), then reads.
      isa::MapInstructionOperandsByRole(
          [&](isa::OperandRole role, int32_t reg) {
            if (role % 2 == 1 && !program[i].has_predicate()) {
              sets[kRow[role]].erase(reg);
            }
          },
          program[i]);
      isa::MapInstructionOperandsByRole(
          [&](isa::OperandRole role, int32_t reg) {
            if (role % 2 == 0) sets[kRow[role]].insert(reg);
          },
          program[i]);
      if (sets != live[i]) {
        live[i] = std::move(sets);
        changed = true;
      }
    }
  }
  return live;
}

// The bit sets solved by one sweep and the reach back along loop and jump
// edges are the plain fixed point, at every point for every register of
// the three kinds, on programs with loops, jumps and predicated writes and
// with registers live after the end.
TEST(InstructionLivenessTest, EqualsThePlainFixedPoint) {
  std::mt19937 random(41);
  for (int round = 0; round < 300; ++round) {
    const std::vector<InstructionProto> program =
        isa::testing::RandomScalarProgram(random, 40);
    const isa::InstructionFlowGraph graph(program);
    Sets end;
    for (int row = 0; row < kLivenessRows; ++row) {
      for (int32_t reg = 0; reg < 8; ++reg) {
        if (std::uniform_int_distribution<int>(0, 3)(random) == 0) {
          end[row].insert(reg);
        }
      }
    }
    const std::vector<Sets> plain = PlainLiveness(program, graph, end);
    const InstructionLiveness liveness(program, end[kPredicateRegisterRow],
                                       end[kScalarRegisterRow],
                                       end[kDescriptorWordRow]);
    const int32_t n = static_cast<int32_t>(program.size());
    for (int row = 0; row < kLivenessRows; ++row) {
      for (int32_t i = 0; i <= n; ++i) {
        ASSERT_EQ(liveness.LiveAt(row, i), plain[i][row])
            << "round " << round << " row " << row << " at " << i;
        for (int32_t reg = 0; reg < 8; ++reg) {
          ASSERT_EQ(liveness.IsLiveBefore(row, i, reg),
                    plain[i][row].count(reg) > 0);
          if (i == n) continue;
          bool after = false;
          for (int32_t s : graph.SuccessorsInProgram(i)) {
            after = after || plain[s][row].count(reg) > 0;
          }
          if (i == n - 1) after = after || plain[n][row].count(reg) > 0;
          ASSERT_EQ(liveness.IsLiveAt(row, i, reg), after)
              << "round " << round << " row " << row << " at " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace korvex::tiles
