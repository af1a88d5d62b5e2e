#include "program/dead_slot_elimination.h"

#include <vector>

#include "gtest/gtest.h"
#include "isa/instruction_queries.h"
#include "isa/testing/instructions.h"
#include "program/empty_bundle.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::DescriptorIssue;
using isa::testing::DescriptorWordStore;
using isa::testing::JumpInstruction;
using isa::testing::MoveImmediate;
using isa::testing::MoveRegister;
using isa::testing::NopInstruction;

// r8 = [r9], r9 += 1.
InstructionProto PostIncrementLoad() {
  InstructionProto instruction;
  isa::LoadSlotProto& load =
      *instruction.mutable_scalar_bundle()->mutable_load();
  load.set_opcode(isa::LOAD_POST_INCREMENT);
  load.set_destination_register(8);
  load.mutable_address()->set_base_register(9);
  return instruction;
}

TEST(DeadSlotEliminationTest, RemovesDeadSlotsAndEmptiedBundles) {
  std::vector<InstructionProto> chunk = {
      MoveImmediate(1, 1),        // 0 dead: r1 written again at 2
      NopInstruction(),           // 1 not a bundle
      MoveImmediate(1, 2),        // 2
      DescriptorWordStore(2, 1),  // 3 dead: word 2 stored again at 4
      DescriptorWordStore(2, 1),  // 4
      DescriptorIssue(),          // 5 a launch stays
      EmptyScalarBundle(),        // 6 already empty: stays
      PostIncrementLoad(),        // 7 r8 dead, but r9 is read at 8
      MoveRegister(10, 9),        // 8 r10 is read by the next chunk
      JumpInstruction(-7, true),  // 9 back to 2
  };
  DeadSlotElimination(&chunk, /*live_scalar=*/{10}, {}, {});
  ASSERT_EQ(chunk.size(), 8u);
  EXPECT_TRUE(chunk[0].has_nop());
  EXPECT_EQ(chunk[1].scalar_bundle().alu().y_immediate(), 2);
  EXPECT_TRUE(isa::BundleSlotIsKind5(chunk[2]));
  EXPECT_TRUE(isa::BundleSlotIsKind6(chunk[3]));
  EXPECT_EQ(chunk[4].scalar_bundle().ByteSizeLong(), 0u);
  EXPECT_TRUE(chunk[5].scalar_bundle().has_load());
  EXPECT_TRUE(chunk[6].scalar_bundle().has_alu());
  // The backward jump still lands on r1 = 2.
  EXPECT_EQ(chunk[7].jump().target(), -6);

  // Without a reader of r10 after the chunk the move goes; the load stays,
  // since it reads its own address register again through the jump.
  DeadSlotElimination(&chunk, {}, {}, {});
  ASSERT_EQ(chunk.size(), 7u);
  EXPECT_TRUE(chunk[5].scalar_bundle().has_load());
  EXPECT_EQ(chunk[6].jump().target(), -5);
}

TEST(DeadSlotEliminationTest, KeepsWhatTheNextChunkReads) {
  // A bundle with a dead ALU result and a live descriptor store keeps the
  // store only.
  InstructionProto both = DescriptorWordStore(3, 2);
  *both.mutable_scalar_bundle()->mutable_alu() =
      MoveImmediate(4, 1).scalar_bundle().alu();
  std::vector<InstructionProto> chunk = {MoveImmediate(2, 5), both};
  DeadSlotElimination(&chunk, {}, {}, /*live_descriptor=*/{3});
  ASSERT_EQ(chunk.size(), 2u);
  EXPECT_FALSE(chunk[1].scalar_bundle().has_alu());
  EXPECT_TRUE(isa::BundleSlotIsKind5(chunk[1]));
}

}  // namespace
}  // namespace korvex::program
