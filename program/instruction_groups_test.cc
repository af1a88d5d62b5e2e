/*
 * Checks what comes out when instructions for several tiles are grouped and emitted: which tile
 * registers are loaded, with which values and by which form of load, and which bases stay in the
 * instructions. The emitting tests build a generator from the scheduling services, add tagged
 * entries under id 0, call EmitInstructionGroups and read the resulting program. The last test
 * calls MergeInstructionGroup on a copy of one group and looks only at the status it returns.
 */
#include "program/instruction_groups.h"

#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "program/testing/tensor_graphs.h"

namespace korvex::program {
namespace {

using testing::SchedulingServices;

// A narrow-to-wide DMA reading from `read_base`.
isa::InstructionProto Dma(uint32_t read_base) {
  isa::InstructionProto instruction;
  isa::DmaInstructionProto& dma = *instruction.mutable_dma();
  dma.set_dma_opcode(isa::DMA_OPCODE_4);
  dma.mutable_narrow_wide();
  dma.mutable_read()->set_base_address(read_base);
  // The write stream exists but its base stays unset, so a test can tell a base written during
  // emission from one that the input already had.
  dma.mutable_write();
  return instruction;
}

TEST(InstructionGroupsTest, DifferingBasesMoveIntoTileRegisters) {
  SchedulingServices services;
  auto generator = services.Make<emit::CodeGenerator>();
  InstructionGroups groups(&generator, /*base_registers=*/true);
  // A tag reads {tile, bank}: these two entries are meant for tiles (0, 0) and (0, 1), both on
  // bank 0.
  groups.Add(0, {{0, 0}, 0}, Dma(8));
  groups.Add(0, {{0, 1}, 0}, Dma(16));
  std::vector<isa::InstructionProto> program;
  ASSERT_TRUE(groups.EmitInstructionGroups(program).ok());
  // Two register loads (one per value), then one DMA for both tiles.
  ASSERT_EQ(program.size(), 3u);
  // The fixed indexes rely on a group's loads being filed ahead of the group itself; a DMA placed
  // before them would run with registers that do not hold its bases yet.
  EXPECT_TRUE(program[0].has_tile_register_access());
  EXPECT_TRUE(program[1].has_tile_register_access());
  // A narrow/wide DMA's bases load by the named form.
  EXPECT_TRUE(program[0].tile_register_access().bank_enables(0));
  const isa::InstructionProto& dma = program[2];
  // Bases 8 and 16 now live in the registers. With 0 left in both copies they are equal, so one
  // DMA can be enabled on both tiles.
  EXPECT_EQ(dma.dma().read().base_address(), 0u);
  // Dma() sets no write base, so its presence here comes from the emission.
  EXPECT_TRUE(dma.dma().write().has_base_address());
  EXPECT_TRUE(dma.tile_enables(0) && dma.tile_enables(1));
  EXPECT_TRUE(dma.secondary_enables(0));
  EXPECT_EQ(dma.id().kind(), 1);
  EXPECT_TRUE(groups.groups().empty());
}

// A tensor group loads its read, memory-write and parameter bases into
// registers 0, 2 and 1, in that order, with the named load; a ring
// consumer's write base goes to register 0, by the plain load; a group of
// one base value loads nothing.
TEST(InstructionGroupsTest, RegistersAndLoadsOfEachStream) {
  SchedulingServices services;
  auto generator = services.Make<emit::CodeGenerator>();
  // One argument gives three different bases, so a loaded value tells which stream it belongs to:
  // tensor(8) reads at 8, takes parameters from 9 and writes at 10, while tensor(16) uses 16, 17
  // and 18.
  const auto tensor = [](uint32_t base) {
    isa::InstructionProto instruction;
    isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
    op.mutable_read()->set_base_address(base);
    op.mutable_wide_memory_read_for_parameters()->set_base_address(base + 1);
    op.mutable_memory_write()->set_base_address(base + 2);
    return instruction;
  };
  InstructionGroups groups(&generator, /*base_registers=*/true);
  groups.Add(0, {{0, 0}, 0}, tensor(8));
  groups.Add(0, {{0, 1}, 0}, tensor(16));
  std::vector<isa::InstructionProto> program;
  ASSERT_TRUE(groups.EmitInstructionGroups(program).ok());
  std::vector<std::pair<uint32_t, uint32_t>> loads;  // register, value
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_tile_register_access()) continue;
    const isa::TileRegisterAccessProto& access =
        instruction.tile_register_access();
    EXPECT_TRUE(access.bank_enables(0));  // the named load
    // Values below 16 can only come from tensor(8), since those of tensor(16) start at 16. The
    // filter keeps one copy's loads, still in program order.
    if (access.immediate_value() < 16) {
      loads.emplace_back(access.first_register(), access.immediate_value());
    }
  }
  EXPECT_THAT(loads,
              ::testing::ElementsAre(std::pair<uint32_t, uint32_t>{0, 8},
                                     std::pair<uint32_t, uint32_t>{2, 10},
                                     std::pair<uint32_t, uint32_t>{1, 9}));
  // The tensor operation has to close the program, because the loads before it supply its bases.
  ASSERT_TRUE(program.back().has_tensor_operation());
  // The id kind is 0 for a tensor operation, where the DMA of the first test has 1.
  EXPECT_EQ(program.back().id().kind(), 0);

  // Only the write stream gets a base, so 8 against 16 is the one difference between the two
  // copies.
  const auto consumer = [](uint32_t base) {
    isa::InstructionProto instruction;
    isa::DmaInstructionProto& dma = *instruction.mutable_dma();
    dma.set_dma_opcode(isa::DMA_OPCODE_2);
    dma.mutable_from_ring();
    dma.mutable_write()->set_base_address(base);
    return instruction;
  };
  InstructionGroups ring(&generator, /*base_registers=*/true);
  ring.Add(0, {{0, 0}, 0}, consumer(8));
  ring.Add(0, {{0, 1}, 0}, consumer(16));
  std::vector<isa::InstructionProto> ring_program;
  ASSERT_TRUE(ring.EmitInstructionGroups(ring_program).ok());
  ASSERT_EQ(ring_program.size(), 3u);
  // One load for each base value. Both name register 0 without a clash, because every tile has its
  // own registers.
  for (int i : {0, 1}) {
    const isa::TileRegisterAccessProto& access =
        ring_program[i].tile_register_access();
    EXPECT_EQ(access.first_register(), 0u);
    EXPECT_FALSE(access.bank_enables(0));  // the plain load
  }
  EXPECT_TRUE(ring_program[2].secondary_enables(0));
}

// Entries that differ in more than their bases (the DMA part, or the
// predicate) share no registers: only the two plain DMAs load theirs.
TEST(InstructionGroupsTest, EntriesThatDifferBeyondTheirBasesKeepThem) {
  SchedulingServices services;
  auto generator = services.Make<emit::CodeGenerator>();
  InstructionGroups groups(&generator, /*base_registers=*/true);
  groups.Add(0, {{0, 0}, 0}, Dma(8));
  groups.Add(0, {{0, 1}, 0}, Dma(16));
  // Each of the four entries has its own base, so a value seen in the program identifies its
  // entry: 24 belongs to the other opcode and 32 to the predicated DMA.
  isa::InstructionProto other_opcode = Dma(24);
  other_opcode.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_2);
  groups.Add(0, {{1, 0}, 0}, other_opcode);
  isa::InstructionProto predicated = Dma(32);
  predicated.mutable_predicate()->set_register_(1);
  groups.Add(0, {{1, 1}, 0}, predicated);
  std::vector<isa::InstructionProto> program;
  ASSERT_TRUE(groups.EmitInstructionGroups(program).ok());
  std::vector<uint32_t> loaded;
  std::vector<uint32_t> read_bases;
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.has_tile_register_access()) {
      loaded.push_back(instruction.tile_register_access().immediate_value());
    } else if (instruction.has_dma()) {
      read_bases.push_back(instruction.dma().read().base_address());
    }
  }
  EXPECT_THAT(loaded, ::testing::UnorderedElementsAre(8u, 16u));
  // Three read bases remain for four entries: the DMAs at 8 and 16 became one with base 0, and the
  // other two keep their own.
  EXPECT_THAT(read_bases, ::testing::UnorderedElementsAre(0u, 24u, 32u));
}

TEST(InstructionGroupsTest, TensorOperationsAndDmasDoNotMix) {
  SchedulingServices services;
  auto generator = services.Make<emit::CodeGenerator>();
  isa::InstructionProto tensor;
  // Calling the mutable accessor is enough to select the tensor operation case, even with no field
  // set.
  tensor.mutable_tensor_operation();
  for (bool base_registers : {true, false}) {
    InstructionGroups groups(&generator, base_registers);
    // Adding under id 2 grows the groups so that index 2 exists; both entries land there.
    groups.Add(2, {{0, 0}, 0}, Dma(8));
    groups.Add(2, {{0, 1}, 0}, tensor);
    std::vector<GroupEntry> created;
    // groups() gives const access, while the merge edits the group it is handed, so it works on a
    // copy.
    std::vector<GroupEntry> group = groups.groups()[2];
    const absl::Status status = groups.MergeInstructionGroup(group, created);
    if (base_registers) {
      EXPECT_EQ(
          status.message(),
          "Cannot mix tensor ops and dma ops with the same instruction id");
    } else {
      // Without per-tile base registers this function accepts the same mixed group.
      EXPECT_TRUE(status.ok());
    }
  }
}

}  // namespace
}  // namespace korvex::program
