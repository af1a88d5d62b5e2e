/*
 * Checks the classification tables in two tests, one for pairs of memory types and one for
 * hand-built instructions. Memory types are written as plain numbers, so a renumbered constant
 * shows up as a failure. Several instructions are changed step by step and checked after each
 * change, so the order of those statements matters. Fatal cases run as death tests that expect
 * exit code 1 and an "Internal error" message.
 */
#include "tiles/movement_graphs/move_classification.h"

#include <optional>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "redistribution/testing/tile_distributions.h"
#include "tiles/movement_graphs/graph_support.h"

namespace korvex::tiles {
namespace {

using testing::EmbeddedChip;
using ::testing::ExitedWithCode;

// Leaves the tile unset by default; the address plays no part in the classification.
MemoryLocation At(int32_t type, std::optional<model::TilePosition> tile = {}) {
  MemoryLocation location;
  location.memory_type = type;
  location.tile = tile;
  return location;
}

TEST(MoveClassificationTest, InstructionKindsAndOpcodes) {
  struct Case {
    int32_t source;
    int32_t destination;
    int32_t kind;
    std::optional<int32_t> opcode;  // Only for DMA moves.
  };
  // Types 7 and 11 are the rings, 8 is wide, 10 narrow, 12 to 15 links and 16 immediate memory.
  // Narrow to narrow is missing because its answer depends on the chip and the tiles, so it is
  // checked on its own below.
  const Case cases[] = {
      {2, 5, kSyncWatcherInstruction, {}}, {3, 6, kSyncWatcherInstruction, {}},
      {4, 7, kInfeedInstruction, {}},      {5, 11, kInfeedInstruction, {}},
      {7, 4, kOutfeedInstruction, {}},     {11, 2, kOutfeedInstruction, {}},
      {7, 8, kDmaInstruction, 2},          {11, 10, kDmaInstruction, 2},
      {8, 7, kDmaInstruction, 1},          {8, 10, kDmaInstruction, 5},
      {10, 8, kDmaInstruction, 4},         {10, 11, kDmaInstruction, 1},
      {10, 13, kDmaInstruction, 0},        {14, 10, kDmaInstruction, 0},
      {12, 15, kDmaInstruction, 0},        {16, 10, kDmaInstruction, 0},
  };
  for (const Case& c : cases) {
    const std::optional<model::TilePosition> tile = model::TilePosition{0, 0};
    EXPECT_EQ(InstructionKindForMove(At(c.source, tile),
                                     At(c.destination, tile), EmbeddedChip()),
              c.kind)
        << c.source << " -> " << c.destination;
    // Watcher, infeed and outfeed rows have no opcode, and asking for one would end the process.
    if (c.opcode) {
      EXPECT_EQ(DmaOpcodeForMove(c.source, c.destination), *c.opcode)
          << c.source << " -> " << c.destination;
    }
  }
  // Narrow to narrow: within one tile a tensor operation, or a DMA with the
  // chip's narrow-to-narrow DMA; between tiles never.
  EXPECT_EQ(InstructionKindForMove(At(10, {{1, 1}}), At(10, {{1, 1}}),
                                   EmbeddedChip()),
            kTensorOperationInstruction);
  ChipConfig direct = EmbeddedChip();
  direct.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  EXPECT_EQ(InstructionKindForMove(At(10, {{1, 1}}), At(10, {{1, 1}}), direct),
            kDmaInstruction);
  EXPECT_EQ(DmaOpcodeForMove(10, 10), 6);
  EXPECT_EXIT(InstructionKindForMove(At(10, {{0, 0}}), At(10, {{0, 1}}),
                                     EmbeddedChip()),
              ExitedWithCode(1), "^Internal error");
  // Immediate memory can be moved to narrow memory only, so 16 to 8 falls through the whole table.
  EXPECT_EXIT(InstructionKindForMove(At(16, {}), At(8, {}), EmbeddedChip()),
              ExitedWithCode(1), "^Internal error");
  // Ring to scalar memory is a listed move, but an outfeed does it, so it has no DMA opcode.
  EXPECT_EXIT(DmaOpcodeForMove(7, 4), ExitedWithCode(1), "^Internal error");
}

TEST(MoveClassificationTest, SyncFlagsAndTraversals) {
  // Folds both kinds of update into one number: tile flags stay as they are and global counters
  // are raised by 100. Tile flag 0 then reads 0 and global counter 0 reads 100.
  auto flag_of = [](const isa::InstructionProto& instruction) {
    const isa::SyncFlagUpdateProto update = MovePathForInstruction(instruction);
    return update.has_tile_flag() ? static_cast<int>(update.tile_flag())
                                  : 100 + update.global_counter();
  };
  isa::InstructionProto dma;
  dma.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_0);
  dma.mutable_dma()->mutable_mesh()->set_channel(isa::MESH_CHANNEL_1);
  // With no write set yet, channel 1 counts as a read and gives 8; adding the write turns the same
  // message to 6.
  EXPECT_EQ(flag_of(dma), 8);
  dma.mutable_dma()->mutable_write()->set_base_address(4);
  EXPECT_EQ(flag_of(dma), 6);
  EXPECT_EQ(TtuConfigOfInstruction(dma).base_address(), 4);
  // One instruction that receives and sends on signals through the receive.
  dma.mutable_dma()->mutable_read()->set_base_address(8);
  // The read's address 8 must not show up: flag and traversal both stay with the write, hence 6
  // and 4.
  EXPECT_EQ(flag_of(dma), 6);
  EXPECT_EQ(TtuConfigOfInstruction(dma).base_address(), 4);
  // The mesh channel picks the flag of opcode 0, one for a write, one for
  // a read; opcodes 1 to 4 have one flag each.
  struct Flag {
    isa::MeshChannel channel;
    bool writes;
    int flag;
  };
  // Channel 1 is left out since the steps above cover both its flags.
  for (const Flag& f :
       {Flag{isa::MESH_CHANNEL_0, true, 5}, Flag{isa::MESH_CHANNEL_0, false, 7},
        Flag{isa::MESH_CHANNEL_2, true, 4},
        Flag{isa::MESH_CHANNEL_2, false, 10},
        Flag{isa::MESH_CHANNEL_3, true, 3},
        Flag{isa::MESH_CHANNEL_3, false, 9}}) {
    // A fresh message each round keeps a write set for one case from leaking into the next.
    isa::InstructionProto mesh;
    mesh.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_0);
    mesh.mutable_dma()->mutable_mesh()->set_channel(f.channel);
    // Calling the mutable accessor is enough to make the write present; none of its fields needs a
    // value.
    if (f.writes) mesh.mutable_dma()->mutable_write();
    EXPECT_EQ(flag_of(mesh), f.flag) << f.channel << " " << f.writes;
  }
  for (const auto& [opcode, flag] :
       std::vector<std::pair<isa::DmaOpcode, int>>{{isa::DMA_OPCODE_1, 16},
                                                   {isa::DMA_OPCODE_2, 14},
                                                   {isa::DMA_OPCODE_3, 15},
                                                   {isa::DMA_OPCODE_4, 13}}) {
    // No transfer is set, as these opcodes are told apart by number alone.
    isa::InstructionProto plain;
    plain.mutable_dma()->set_dma_opcode(opcode);
    EXPECT_EQ(flag_of(plain), flag) << opcode;
  }
  isa::InstructionProto neither;
  // This makes it a mesh transfer with neither side set, which fails the check in
  // TtuConfigOfInstruction.
  neither.mutable_dma()->mutable_mesh();
  EXPECT_EXIT(TtuConfigOfInstruction(neither), ExitedWithCode(1),
              "^Internal error");

  // The message is still a mesh transfer here, so the wide-to-narrow option is not consulted and
  // the flag is 11.
  dma.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_5);
  EXPECT_EQ(flag_of(dma), 11);
  // Only a load into the non-linear unit signals 12.
  dma.mutable_dma()->mutable_narrow_wide()->set_narrow_inner_loop_index(true);
  EXPECT_EQ(flag_of(dma), 11);
  dma.mutable_dma()->mutable_narrow_wide()->set_wide_to_narrow_option(true);
  EXPECT_EQ(flag_of(dma), 12);
  // The option from the step above is still set, which shows that opcode 6 ignores it.
  dma.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_6);
  EXPECT_EQ(flag_of(dma), 20);

  // The scalar core's staging memories: activations (queue 1, infeeds from
  // narrow memory) count on 0 and 2, parameters (queue 0, infeeds from wide
  // memory) on 1 and 3; infeeds out of its scalar memory on 4.
  isa::InstructionProto watcher;
  watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_1);
  // 100 stands for global counter 0, and 101 below for counter 1.
  EXPECT_EQ(flag_of(watcher), 100);
  watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_0);
  EXPECT_EQ(flag_of(watcher), 101);
  isa::InstructionProto infeed;
  infeed.mutable_infeed()->mutable_infeed_type()->mutable_narrow_memory();
  EXPECT_EQ(flag_of(infeed), 102);
  // The source memories exclude one another, so each call drops the one before. Were wide memory
  // still present at the last step, the result would be 103 and not 104.
  infeed.mutable_infeed()->mutable_infeed_type()->mutable_wide_memory();
  EXPECT_EQ(flag_of(infeed), 103);
  infeed.mutable_infeed()->mutable_infeed_type()->mutable_scalar_memory();
  EXPECT_EQ(flag_of(infeed), 104);

  isa::InstructionProto outfeed;
  outfeed.mutable_outfeed()->mutable_traversal()->set_base_address(9);
  EXPECT_EQ(flag_of(outfeed), 107);
  EXPECT_EQ(TtuConfigOfInstruction(outfeed).base_address(), 9);
  isa::InstructionProto tensor;
  // An empty tensor operation is enough, since only the instruction's kind is looked at.
  tensor.mutable_tensor_operation();
  EXPECT_EQ(flag_of(tensor), 0);
  // An instruction with no kind set matches no case and is fatal.
  EXPECT_EXIT(MovePathForInstruction(isa::InstructionProto()),
              ExitedWithCode(1), "^Internal error");
}

}  // namespace
}  // namespace korvex::tiles
