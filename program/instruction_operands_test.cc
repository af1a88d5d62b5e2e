/*
 * Runs scheduled lists through BuildInstructionOperands on a first-generation chip and checks the
 * fields it fills in. The first test covers the edges: an empty list, a bare watcher, a tile
 * control that is already set, and an unscheduled kind that ends the process. The second puts six
 * kinds into one list and compares their streams, flags and masks with the chip's own sizes.
 */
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
  // Selects the watcher kind and sets nothing in it, so the traversal checked below must come from
  // the call.
  list[0].mutable_sync_watcher();
  isa::DmaInstructionProto& dma = *list[1].mutable_dma();
  dma.set_dma_opcode(isa::DMA_OPCODE_6);
  dma.mutable_narrow_to_narrow();
  // A register chosen beforehand has to survive the completion of the DMA.
  list[1].mutable_tile_control()->set_base_address_register(3);
  ASSERT_TRUE(BuildInstructionOperands(&chip, system, list).ok());
  // The watcher gets its stream.
  EXPECT_TRUE(list[0].sync_watcher().has_traversal());
  EXPECT_EQ(list[1].tile_control().base_address_register(), 3);

  std::vector<isa::InstructionProto> bundle = {
      isa::testing::MoveImmediate(1, 2)};
  // A move of an immediate is not one of the scheduled kinds, so the call exits instead of
  // returning a status. IgnoreError only satisfies the check for unused results.
  EXPECT_EXIT(BuildInstructionOperands(&chip, system, bundle).IgnoreError(),
              ::testing::ExitedWithCode(1), "");
}

TEST(InstructionOperandsTest, EachKindGetsItsStreamsAndMasks) {
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  const emit::SystemConfig system = emit::MakeSystemConfig(chip, {});
  // Loop and row counts are read from the chip, so the expectations follow its configuration.
  const int32_t loops = chip.isa_field_widths().scalar_loop_count();
  const uint32_t rows = chip.scalar_core().activation_memory_rows();
  std::vector<isa::InstructionProto> list(6);
  // A watcher whose base lies past the activation memory.
  isa::TtuConfigProto& watched =
      *list[0].mutable_sync_watcher()->mutable_traversal();
  // Taking one full window of rows off this base leaves 5, the value expected below.
  watched.set_base_address(rows + 5);
  // One loop is given; the others, up to the chip's count, must come from the padding.
  watched.add_loops()->set_limit(4);
  list[1].mutable_infeed()->mutable_traversal()->add_loops()->set_limit(4);
  list[2].mutable_outfeed()->mutable_traversal()->add_loops()->set_limit(4);
  // The token, like the sync-flag operation after it, starts empty, so the lists checked later are
  // all filled in by the call.
  list[3].mutable_global_sync_token();
  list[4].mutable_sync_flag_operation();
  isa::DmaInstructionProto& dma = *list[5].mutable_dma();
  dma.set_dma_opcode(isa::DMA_OPCODE_6);
  dma.mutable_narrow_to_narrow();
  ASSERT_TRUE(BuildInstructionOperands(&chip, system, list).ok());

  const isa::TtuConfigProto& watcher = list[0].sync_watcher().traversal();
  EXPECT_EQ(watcher.loops_size(), loops);
  EXPECT_EQ(watcher.sync_producers_size(), 1);
  // The base has wrapped back into the activation memory.
  EXPECT_EQ(watcher.base_address(), 5u);
  const isa::InfeedProto& infeed = list[1].infeed();
  EXPECT_EQ(infeed.traversal().loops_size(), loops);
  EXPECT_EQ(infeed.traversal().sync_producers_size(), 2);
  // An infeed gets two flag entries for each padded loop.
  EXPECT_EQ(infeed.flag_list_size(), 2 * loops);
  const isa::TtuConfigProto& outfeed = list[2].outfeed().traversal();
  EXPECT_EQ(outfeed.loops_size(), loops);
  EXPECT_EQ(outfeed.sync_producers_size(), 1);
  // Token masks take every tile by default.
  const isa::GlobalSyncTokenProto& token = list[3].global_sync_token();
  // An empty mask would let the loop below pass without checking anything.
  ASSERT_GT(token.tile_mask_a_size(), 0);
  for (bool tile : token.tile_mask_a()) EXPECT_TRUE(tile);
  EXPECT_EQ(list[4].sync_flag_operation().token_flags_size(), 2);
  // A DMA without tile control gets the register-free one.
  ASSERT_TRUE(list[5].has_tile_control());
  EXPECT_FALSE(list[5].tile_control().tiles_from_register());
}

}  // namespace
}  // namespace korvex::program
