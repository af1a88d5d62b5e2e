/*
 * Builds a table of instructions and checks that the flags ScalarFacts takes straight from the
 * message fields agree with the isa queries asked about the same instruction. The table mixes
 * plain slots with patched ones, among them near misses of the flagged case, so a condition
 * dropped on one side shows up as a disagreement.
 */
#include "program/scalar_facts.h"

#include <vector>

#include "gtest/gtest.h"
#include "isa/instruction_queries.h"
#include "isa/testing/instructions.h"
#include "program/testing/dma_launches.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;

// The slot kinds equal the isa queries they stand for.
TEST(ScalarFactsTest, SlotKindsAreTheIsaQueries) {
  std::vector<InstructionProto> instructions = {
      isa::testing::MoveImmediate(1, 4),
      isa::testing::MoveRegister(1, 2),
      isa::testing::AluInstruction(isa::ALU_ADD, 1, 2, 3, true),
      isa::testing::LoadInstruction(3),
      isa::testing::LoadInstruction(3, isa::LOAD_POST_INCREMENT),
      isa::testing::DescriptorWordStore(2, 5),
      isa::testing::DescriptorIssue(),
      isa::testing::NopInstruction(),
      isa::testing::LoopInstruction(2),
      testing::BaseRoot(4, 2, 1),
      testing::BaseRoot(4, 0, 2),
  };
  InstructionProto load_root = isa::testing::LoadInstruction(6);
  *load_root.mutable_patch() = testing::BaseRoot(4, 3, 2).patch();
  instructions.push_back(load_root);
  // The patch stays present but loses its kind, which ScalarFacts needs before it sets kFlagged,
  // so annotation stays null here.
  InstructionProto unflagged = testing::BaseRoot(4, 1, 1);
  unflagged.mutable_patch()->clear_kind();
  instructions.push_back(unflagged);
  // ALU_ADD never sets kMoveImmediate, so a patch beside it is not enough to flag the instruction.
  InstructionProto add_with_patch =
      isa::testing::AluInstruction(isa::ALU_ADD, 1, 2, 3, true);
  *add_with_patch.mutable_patch() = testing::BaseRoot(4, 1, 1).patch();
  instructions.push_back(add_with_patch);
  for (size_t k = 0; k < instructions.size(); ++k) {
    SCOPED_TRACE(k);
    // Must be a reference: annotation points into the message ScalarFacts read, and the last check
    // compares that address with this element's patch.
    const InstructionProto& instruction = instructions[k];
    const ScalarFacts facts(instruction);
    EXPECT_EQ(facts.Has(ScalarFacts::kMoveImmediate),
              isa::BundleSlotIsKind15Set(instruction));
    EXPECT_EQ(facts.Has(ScalarFacts::kLoadAbsolute),
              isa::BundleSlotIsKind1(instruction));
    EXPECT_EQ(facts.Has(ScalarFacts::kDescriptorStore),
              isa::BundleSlotIsKind5(instruction));
    EXPECT_EQ(facts.Has(ScalarFacts::kFlagged),
              isa::BundleHasFlaggedSlot(instruction));
    EXPECT_EQ(facts.annotation, facts.Has(ScalarFacts::kFlagged)
                                    ? &instruction.patch()
                                    : nullptr);
  }
}

}  // namespace
}  // namespace korvex::program
