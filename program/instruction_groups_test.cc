#include "program/instruction_groups.h"

#include <vector>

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
  dma.mutable_write();
  return instruction;
}

TEST(InstructionGroupsTest, DifferingBasesMoveIntoTileRegisters) {
  SchedulingServices services;
  auto generator = services.Make<emit::CodeGenerator>();
  InstructionGroups groups(&generator, /*base_registers=*/true);
  groups.Add(0, {{0, 0}, 0}, Dma(8));
  groups.Add(0, {{0, 1}, 0}, Dma(16));
  std::vector<isa::InstructionProto> program;
  ASSERT_TRUE(groups.EmitInstructionGroups(program).ok());
  // Two register loads (one per value), then one DMA for both tiles.
  ASSERT_EQ(program.size(), 3u);
  EXPECT_TRUE(program[0].has_tile_register_access());
  EXPECT_TRUE(program[1].has_tile_register_access());
  const isa::InstructionProto& dma = program[2];
  EXPECT_EQ(dma.dma().read().base_address(), 0u);
  EXPECT_TRUE(dma.dma().write().has_base_address());
  EXPECT_TRUE(dma.tile_enables(0) && dma.tile_enables(1));
  EXPECT_TRUE(dma.secondary_enables(0));
  EXPECT_EQ(dma.id().kind(), 1);
  EXPECT_TRUE(groups.groups().empty());
}

TEST(InstructionGroupsTest, TensorOperationsAndDmasDoNotMix) {
  SchedulingServices services;
  auto generator = services.Make<emit::CodeGenerator>();
  isa::InstructionProto tensor;
  tensor.mutable_tensor_operation();
  for (bool base_registers : {true, false}) {
    InstructionGroups groups(&generator, base_registers);
    groups.Add(2, {{0, 0}, 0}, Dma(8));
    groups.Add(2, {{0, 1}, 0}, tensor);
    std::vector<GroupEntry> created;
    std::vector<GroupEntry> group = groups.groups()[2];
    const absl::Status status = groups.MergeInstructionGroup(group, created);
    if (base_registers) {
      EXPECT_EQ(
          status.message(),
          "Cannot mix tensor ops and dma ops with the same instruction id");
    } else {
      EXPECT_TRUE(status.ok());
    }
  }
}

}  // namespace
}  // namespace korvex::program
