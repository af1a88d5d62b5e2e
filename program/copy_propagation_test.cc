/*
 * Runs the pass over small chunks and looks at which register the last instruction reads
 * afterwards. The table sets reads that may be redirected to the move's source beside reads that
 * must keep the copy. Two further tests cover a move onto itself and an access that reads two
 * neighbouring registers.
 */
#include "program/copy_propagation.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/instruction_text.h"
#include "isa/testing/instructions.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::AluInstruction;
using isa::testing::DescriptorWordStore;
using isa::testing::JumpInstruction;
using isa::testing::MoveImmediate;
using isa::testing::MoveRegister;
using isa::testing::Predicated;

TEST(CopyPropagationTest, ReadersOfACopyReadItsSource) {
  struct Case {
    std::string name;
    std::vector<InstructionProto> chunk;  // the last instruction reads r6
    int32_t expected_source;              // the register it reads after
  };
  // A read of r6 becomes r4 only if the move is the one write of r6 reaching it and the writes of
  // r4 reaching it are the same as at the move. In the one-path row the jump at 0 + 1 can skip r4
  // = 1 at 2, yet that write still reaches the store at 3 along the other path, so r6 stays.
  const std::vector<Case> cases = {
      {"descriptor store", {MoveRegister(6, 4), DescriptorWordStore(2, 6)}, 4},
      {"ALU operation",
       {MoveRegister(6, 4), AluInstruction(isa::ALU_ADD, 7, 6, 1, true)},
       4},
      {"source written in between",
       {MoveRegister(6, 4), MoveImmediate(4, 1), DescriptorWordStore(2, 6)},
       6},
      {"source written on one path",
       {MoveRegister(6, 4), JumpInstruction(2, true), MoveImmediate(4, 1),
        DescriptorWordStore(2, 6)},
       6},
      {"copy may be overwritten",
       {MoveRegister(6, 4), Predicated(MoveImmediate(6, 1)),
        DescriptorWordStore(2, 6)},
       6},
      {"register 0 never written",
       {[] {
          // With y cleared, the pass takes register 0 as the source of the move.
          InstructionProto move = MoveRegister(6, 0);
          move.mutable_scalar_bundle()->mutable_alu()->clear_y();
          return move;
        }(),
        DescriptorWordStore(2, 6)},
       0},
  };
  for (const Case& c : cases) {
    std::vector<InstructionProto> chunk = c.chunk;
    CopyPropagation{&chunk};
    const isa::ScalarBundleProto& reader = chunk.back().scalar_bundle();
    // The reader under test is either a store or an ALU operation that has r6 as operand A.
    const int32_t source = reader.has_store() ? reader.store().source_register()
                                              : reader.alu().x_register();
    EXPECT_EQ(source, c.expected_source)
        << c.name << ": " << isa::InstructionText(chunk.back());
    // The copy itself stays.
    EXPECT_TRUE(chunk.front().scalar_bundle().has_alu()) << c.name;
  }
}

TEST(CopyPropagationTest, SelfMoveLeavesAnEmptyBundle) {
  std::vector<InstructionProto> chunk = {MoveRegister(3, 3),
                                         DescriptorWordStore(2, 3)};
  CopyPropagation{&chunk};
  ASSERT_EQ(chunk.size(), 2u);
  // Only the slot goes; the bundle keeps its place, so no position shifts.
  EXPECT_TRUE(chunk[0].has_scalar_bundle());
  EXPECT_FALSE(chunk[0].scalar_bundle().has_alu());
  EXPECT_EQ(chunk[1].scalar_bundle().store().source_register(), 3);
}

TEST(CopyPropagationTest, RegisterPairIsNotRenamed) {
  // A tile-register access reading the pair r6, r7: renaming r6 to r4 would
  // make it read r5 in place of r7.
  InstructionProto access;
  access.mutable_tile_register_access()->set_value_source(isa::RANGE4_3);
  access.mutable_tile_register_access()->set_scalar_register(6);
  // The move meets both conditions for renaming r6 here, so the rule for pairs alone keeps the 6.
  std::vector<InstructionProto> chunk = {
      MoveRegister(6, 4), AluInstruction(isa::ALU_ADD, 7, 9, 1, true), access};
  CopyPropagation{&chunk};
  EXPECT_EQ(chunk[2].tile_register_access().scalar_register(), 6);
}

}  // namespace
}  // namespace korvex::program
