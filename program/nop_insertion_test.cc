/*
 * Tests that enough NOPs are put between a load or EUP operation and a reader of its result. Short
 * programs built by the helpers go through the pass, which edits them in place, and are reduced to
 * the number of NOPs behind each original instruction for comparison with a hand-written list. The
 * last test takes the entry point for several programs and checks that a jump target and a loop
 * length follow the instructions that moved.
 */
#include "program/nop_insertion.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/instructions.h"

namespace korvex::program {
namespace {

using isa::InstructionProto;
using isa::testing::AluInstruction;
using isa::testing::JumpInstruction;
using isa::testing::LoadInstruction;
using isa::testing::LoopInstruction;
using ::testing::ElementsAreArray;

// The default source, r1, is not the destination of any load or EUP operation here, so an EUP
// operation adds no hazard as a reader.
InstructionProto Eup(isa::EupOpcode opcode, int32_t destination,
                     int32_t source = 1) {
  InstructionProto instruction;
  isa::EupSlotProto& eup = *instruction.mutable_scalar_bundle()->mutable_eup();
  eup.set_opcode(opcode);
  eup.set_destination_register(destination);
  eup.set_source_register(source);
  return instruction;
}

// r9 = r<reg> + 1.
InstructionProto Reader(int32_t reg) {
  return AluInstruction(isa::ALU_ADD, 9, reg, 1, true);
}

InstructionProto Dma() {
  InstructionProto instruction;
  instruction.mutable_dma();
  return instruction;
}

// A NOP has a name that is set but empty and a bundle that serializes to zero bytes. An EUP_NONE
// bundle still holds its slot message, so it counts as an original instruction.
bool IsNop(const InstructionProto& instruction) {
  return instruction.has_scalar_bundle() && instruction.has_name() &&
         instruction.name().empty() &&
         instruction.scalar_bundle().ByteSizeLong() == 0;
}

// For each original instruction, the NOPs that follow it.
std::vector<int> NopsAfterEach(const std::vector<InstructionProto>& program) {
  std::vector<int> counts;
  for (const InstructionProto& instruction : program) {
    if (IsNop(instruction)) {
      // Needs an original instruction before the first NOP: back() on an empty vector is
      // undefined.
      ++counts.back();
    } else {
      counts.push_back(0);
    }
  }
  return counts;
}

TEST(NopInsertionTest, SpacesLoadAndEupResults) {
  struct Case {
    std::string name;
    std::vector<InstructionProto> program;
    std::vector<int> nops;
    bool load_rule = true;
  };
  InstructionProto both = LoadInstruction(5);
  *both.mutable_scalar_bundle()->mutable_eup() =
      Eup(isa::EUP_RECIPROCAL, 7).scalar_bundle().eup();
  InstructionProto reads_both = AluInstruction(isa::ALU_ADD, 9, 5, 7);
  InstructionProto self_read = LoadInstruction(5, isa::LOAD_INDIRECT);
  self_read.mutable_scalar_bundle()
      ->mutable_load()
      ->mutable_address()
      ->set_base_register(5);
  // A reader needs latency minus distance NOPs, placed right behind the producer: an EUP result
  // (latency 3) read two instructions later gives 3 - 2 = 1, counted at the EUP operation and not
  // at the instruction between. Two hazards share their NOPs, so needs of 1 and 2 give 2, not 3.
  const std::vector<Case> cases = {
      {"no bundle", {Dma(), Dma()}, {0, 0}},
      {"latency 1",
       {LoadInstruction(5, isa::LOAD_NONE), Reader(5), Eup(isa::EUP_NONE, 5),
        Reader(5)},
       {0, 0, 0, 0}},
      {"load read next", {LoadInstruction(5), Reader(5)}, {1, 0}},
      {"load rule off", {LoadInstruction(5), Reader(5)}, {0, 0}, false},
      {"EUP read next", {Eup(isa::EUP_RECIPROCAL, 5), Reader(5)}, {2, 0}},
      {"EUP read two later",
       {Eup(isa::EUP_RECIPROCAL, 5), Reader(4), Reader(5)},
       {1, 0, 0}},
      {"EUP read three later",
       {Eup(isa::EUP_RECIPROCAL, 5), Reader(4), Reader(4), Reader(5)},
       {0, 0, 0, 0}},
      {"a DMA counts as distance, not as reader",
       {Eup(isa::EUP_RECIPROCAL, 5), Dma(), Reader(5)},
       {1, 0, 0}},
      {"the larger of two hazards", {both, reads_both}, {2, 0}},
      {"reading what it writes", {self_read, Reader(4)}, {0, 0}},
      {"reader through the loop's back edge",
       {LoopInstruction(2), Reader(5), LoadInstruction(5), Reader(4)},
       {0, 0, 1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<InstructionProto> program = c.program;
    InsertNopsInProgram(c.load_rule, program);
    EXPECT_THAT(NopsAfterEach(program), ElementsAreArray(c.nops)) << c.name;
  }
}

// Every load of an address takes two cycles, every EUP operation three:
// a reader right behind them needs one NOP and two.
TEST(NopInsertionTest, LatencyOfEveryOpcode) {
  for (const isa::LoadOpcode opcode :
       {isa::LOAD_ABSOLUTE, isa::LOAD_INDIRECT, isa::LOAD_POST_INCREMENT}) {
    std::vector<InstructionProto> program = {LoadInstruction(5, opcode),
                                             Reader(5)};
    InsertNopsInProgram(true, program);
    EXPECT_THAT(NopsAfterEach(program), ElementsAreArray({1, 0})) << opcode;
  }
  for (const isa::EupOpcode opcode :
       {isa::EUP_KIND_1, isa::EUP_RECIPROCAL, isa::EUP_POWER_OF_TWO,
        isa::EUP_KIND_4, isa::EUP_KIND_5}) {
    std::vector<InstructionProto> program = {Eup(opcode, 5), Reader(5)};
    InsertNopsInProgram(true, program);
    EXPECT_THAT(NopsAfterEach(program), ElementsAreArray({2, 0})) << opcode;
  }
}

TEST(NopInsertionTest, BranchesKeepTheirTargets) {
  // 0 jump to 4 over the producer; 1 loop over 2..3; 2 r6 read; 3 EUP r5
  // (body end, read at 2 through the back edge); 4 r5 read.
  std::vector<std::vector<InstructionProto>> programs = {
      {JumpInstruction(4, true), LoopInstruction(2), Reader(6),
       Eup(isa::EUP_RECIPROCAL, 5), Reader(5)},
      {}};
  InsertNops(true, absl::MakeSpan(programs));
  const std::vector<InstructionProto>& program = programs[0];
  // Five instructions plus two NOPs behind the EUP operation, at 4 and 5: the last reader moves
  // from 4 to 6 and the loop body grows from 2..3 to 2..5. A wrong size stops the test before the
  // indexing below.
  ASSERT_EQ(program.size(), 7u);
  EXPECT_EQ(program[0].jump().target(), 6);       // still the last reader
  EXPECT_EQ(program[1].loop().body_length(), 4);  // the NOPs are inside
  EXPECT_TRUE(programs[1].empty());
}

}  // namespace
}  // namespace korvex::program
