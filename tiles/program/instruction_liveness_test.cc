#include "tiles/program/instruction_liveness.h"

#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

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
      {Add(1, 2, 2)}, {}, {Add(0, 5, 1)}};
  auto all = ComputeInstructionLiveness(programs);
  ASSERT_EQ(all.size(), 3u);
  // The empty program passes its end sets through unchanged.
  EXPECT_THAT(all[1]->LiveAt(kScalarRegisterRow, 0), ElementsAre(1, 5));
  EXPECT_THAT(all[0]->LiveAt(kScalarRegisterRow, 0), ElementsAre(2, 5));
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

}  // namespace
}  // namespace korvex::tiles
