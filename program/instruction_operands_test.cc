#include "program/instruction_operands.h"

#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/instructions.h"

namespace korvex::program {
namespace {

TEST(InstructionOperandsTest, CompletesTheScheduledKinds) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  const emit::SystemConfig system = emit::MakeSystemConfig(chip, {});
  std::vector<isa::InstructionProto> empty;
  EXPECT_TRUE(BuildInstructionOperands(&chip, system, empty).ok());

  std::vector<isa::InstructionProto> list(2);
  list[0].mutable_sync_watcher();
  isa::DmaInstructionProto& dma = *list[1].mutable_dma();
  dma.set_dma_opcode(isa::DMA_OPCODE_6);
  dma.mutable_narrow_to_narrow();
  list[1].mutable_tile_control()->set_base_address_register(3);
  ASSERT_TRUE(BuildInstructionOperands(&chip, system, list).ok());
  // The watcher gets its stream.
  EXPECT_TRUE(list[0].sync_watcher().has_traversal());
  EXPECT_EQ(list[1].tile_control().base_address_register(), 3);

  std::vector<isa::InstructionProto> bundle = {
      isa::testing::MoveImmediate(1, 2)};
  EXPECT_EXIT(BuildInstructionOperands(&chip, system, bundle).IgnoreError(),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::program
