/*
 * Tests how a picking register is traced back to its one-hot, and when two picks are known to be
 * apart. PickOfLast adds a picking instruction to each short program and runs PickedTilesOf on it;
 * the table pairs each program with the result it should give. The MayShareTile cases are built
 * directly from chunk, index and shift.
 */
#include "program/register_picked_tiles.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "program/testing/ordering_programs.h"

namespace korvex::program {
namespace {

using namespace ::korvex::program::testing;  // NOLINT: the builders

// Turns a certain write into one that may be skipped, so the older value of the register can
// survive it.
isa::InstructionProto Predicated(isa::InstructionProto instruction) {
  instruction.mutable_predicate()->set_register_(1);
  instruction.mutable_predicate()->set_polarity(true);
  return instruction;
}

// Adds a load slot next to the bundle's ALU slot, which gives one bundle two writes of the same
// register.
isa::InstructionProto LoadInto(isa::InstructionProto instruction, int32_t reg) {
  instruction.mutable_scalar_bundle()->mutable_load()->set_destination_register(
      reg);
  return instruction;
}

// The program's last instruction picks its tiles through register 20.
PickedTiles PickOfLast(std::vector<isa::InstructionProto> program) {
  // The pick goes last so that every write in the program comes before it. Chunk number 3 is
  // arbitrary, but the test below expects it back.
  program.push_back(OnPickedTile(Operation("pick", {}, {}), 20));
  const RegisterDefinitions definitions(program);
  return PickedTilesOf(program, 3, definitions,
                       static_cast<int32_t>(program.size()) - 1);
}

TEST(RegisterPickedTilesTest, FollowsShiftsBackToTheOneHot) {
  // Register 2 holds 1, and one_hot puts 1 shifted left by register 1 into register 10. The cases
  // build on these two, with register 20 as the one that picks. In the case where shifts add up,
  // 10 goes to 11 by 1 and then to 20 by 2, hence 3.
  const isa::InstructionProto one = Alu(isa::ALU_MOVE, 2, 0, 1, true);
  const isa::InstructionProto one_hot =
      Alu(isa::ALU_SHIFT_LEFT, 10, 2, 1, false);
  const struct {
    std::string name;
    std::vector<isa::InstructionProto> program;
    bool known;
    int32_t shift;
  } cases[] = {
      {"the one-hot itself",
       {one, Alu(isa::ALU_SHIFT_LEFT, 20, 2, 1, false)},
       true,
       0},
      {"shifts add up",
       {one, one_hot, Alu(isa::ALU_SHIFT_LEFT, 11, 10, 1, true),
        Alu(isa::ALU_SHIFT_LEFT, 20, 11, 2, true)},
       true,
       3},
      {"1 shifted by a register is only one-hot from 1",
       {Alu(isa::ALU_MOVE, 2, 0, 3, true),
        Alu(isa::ALU_SHIFT_LEFT, 20, 2, 1, false)},
       false,
       0},
      {"a predicated shift may leave the older value",
       {one, one_hot, Predicated(Alu(isa::ALU_SHIFT_LEFT, 20, 10, 1, true))},
       false,
       0},
      {"a load into the register in the same bundle",
       {one, one_hot, LoadInto(Alu(isa::ALU_SHIFT_LEFT, 20, 10, 1, true), 20)},
       false,
       0},
      {"a later write of the register",
       {one, one_hot, Alu(isa::ALU_SHIFT_LEFT, 20, 10, 1, true),
        Alu(isa::ALU_ADD, 20, 20, 1, true)},
       false,
       0},
      {"a predicated later write joins the earlier one",
       {one, one_hot, Alu(isa::ALU_SHIFT_LEFT, 20, 10, 1, true),
        Predicated(Alu(isa::ALU_ADD, 20, 20, 1, true))},
       false,
       0},
      {"a value from before the chunk", {}, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PickedTiles pick = PickOfLast(c.program);
    EXPECT_EQ(pick.known(), c.known);
    // An unknown result carries no meaningful shift, so only known ones are compared further.
    if (c.known) {
      EXPECT_EQ(pick.one_hot_chunk, 3);
      EXPECT_EQ(pick.shift, c.shift);
    }
  }
}

TEST(RegisterPickedTilesTest, OnlyShiftsOfOneOneHotPickApart) {
  // The first two picks share the one-hot at chunk 0, index 4, and lie one tile apart; the third
  // comes from another instruction, so its shift says nothing about them.
  const PickedTiles column0{0, 4, 0};
  const PickedTiles column1{0, 4, 1};
  const PickedTiles other_one_hot{0, 9, 1};
  EXPECT_FALSE(MayShareTile(column0, column1));
  EXPECT_TRUE(MayShareTile(column1, column1));
  EXPECT_TRUE(MayShareTile(column0, other_one_hot));
  // An unknown pick may be any tile, even against another unknown one.
  EXPECT_TRUE(MayShareTile(column0, PickedTiles{}));
  EXPECT_TRUE(MayShareTile(PickedTiles{}, PickedTiles{}));
}

}  // namespace
}  // namespace korvex::program
