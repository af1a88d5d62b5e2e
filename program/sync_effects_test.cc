#include "program/sync_effects.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "program/testing/tensor_graphs.h"

namespace korvex::program {
namespace {

using testing::SchedulingServices;

constexpr int kTile = 5;  // tile (1, 1) of the 4 x 4 grid

isa::InstructionProto OnTile(isa::InstructionProto instruction,
                             int tile = kTile) {
  for (int t = 0; t < 16; ++t) instruction.add_tile_enables(t == tile);
  return instruction;
}

// A stream of 8 iterations that signals once per iteration of loop 0.
isa::TtuConfigProto Signalling() {
  isa::TtuConfigProto ttu;
  isa::TtuLoopProto& loop = *ttu.add_loops();
  loop.set_limit(28);
  loop.set_step(4);
  ttu.add_sync_producers()->set_enabled(true);
  return ttu;
}

TEST(SyncEffectsTest, DataMovementsAdvanceTheirFlag) {
  struct Case {
    std::string name;
    isa::InstructionProto instruction;
    int tile_flag;   // -1 for a global counter
    int counter;     // -1 for a tile flag
    uint32_t value;  // after
  };
  isa::InstructionProto tensor;
  *tensor.mutable_tensor_operation()->mutable_memory_write() = Signalling();
  isa::InstructionProto ring_write;
  ring_write.mutable_dma()->mutable_mesh()->set_channel(isa::MESH_CHANNEL_2);
  *ring_write.mutable_dma()->mutable_write() = Signalling();
  isa::InstructionProto ring_read = ring_write;
  *ring_read.mutable_dma()->mutable_read() = Signalling();
  ring_read.mutable_dma()->clear_write();
  isa::InstructionProto watcher;
  *watcher.mutable_sync_watcher()->mutable_traversal() = Signalling();
  watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_1);
  isa::InstructionProto parameter_watcher = watcher;
  parameter_watcher.mutable_sync_watcher()->set_queue(isa::RANGE2_0);
  isa::InstructionProto activation_infeed;
  *activation_infeed.mutable_infeed()->mutable_traversal() = Signalling();
  activation_infeed.mutable_infeed()
      ->mutable_infeed_type()
      ->mutable_narrow_memory();
  isa::InstructionProto parameter_infeed = activation_infeed;
  parameter_infeed.mutable_infeed()
      ->mutable_infeed_type()
      ->mutable_wide_memory();
  isa::InstructionProto relay_infeed = activation_infeed;
  relay_infeed.mutable_infeed()->mutable_infeed_type()->mutable_scalar_memory();
  isa::InstructionProto silent = tensor;
  silent.mutable_tensor_operation()
      ->mutable_memory_write()
      ->clear_sync_producers();
  const std::vector<Case> cases = {
      {"tensor operation", OnTile(tensor), 0, -1, 8},
      {"ring DMA writing", OnTile(ring_write), 4, -1, 8},
      {"ring DMA reading", OnTile(ring_read), 10, -1, 8},
      {"activation rows from the host", watcher, -1, 0, 8},
      {"parameter rows from the host", parameter_watcher, -1, 1, 8},
      {"activation rows onto the ring", activation_infeed, -1, 2, 8},
      {"parameter rows onto the ring", parameter_infeed, -1, 3, 8},
      {"scalar-memory rows onto the ring", relay_infeed, -1, 4, 8},
      {"no signalling loop", OnTile(silent), 0, -1, 0},
  };
  for (const Case& c : cases) {
    SchedulingServices services;
    ApplyInstructionSyncEffects(c.instruction, services.id_manager,
                                services.sync_flags);
    if (c.tile_flag >= 0) {
      EXPECT_EQ(services.Flag(c.tile_flag, 1, 1), c.value) << c.name;
      EXPECT_EQ(services.Flag(c.tile_flag, 0, 0), 0) << c.name;
    } else {
      EXPECT_EQ(services.sync_flags.global_counters()[c.counter], c.value)
          << c.name;
    }
  }
  // A per-tile flag needs an enabled tile.
  SchedulingServices services;
  EXPECT_EXIT(ApplyInstructionSyncEffects(tensor, services.id_manager,
                                          services.sync_flags),
              ::testing::ExitedWithCode(1), "");
}

// A movement whose tiles a register picks at run time enables none here: its
// signal lands on a tile no counter follows, so no tile's counter moves; the
// ring tokens of a send, which reach every tile, still count.
TEST(SyncEffectsTest, TilesPickedAtRunTimeMoveNoTileCounter) {
  const auto picked_at_run_time = [](isa::InstructionProto instruction) {
    for (int t = 0; t < 16; ++t) instruction.add_tile_enables(false);
    instruction.mutable_tile_control()->set_tiles_from_register(true);
    instruction.mutable_tile_control()->set_tile_mask_register(3);
    return instruction;
  };
  isa::InstructionProto tensor;
  *tensor.mutable_tensor_operation()->mutable_memory_write() = Signalling();
  isa::InstructionProto send;
  send.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_1);
  *send.mutable_dma()->mutable_read() = Signalling();
  SchedulingServices services;
  ApplyInstructionSyncEffects(picked_at_run_time(tensor), services.id_manager,
                              services.sync_flags);
  ApplyInstructionSyncEffects(picked_at_run_time(send), services.id_manager,
                              services.sync_flags);
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(services.Flag(0, row, column), 0);
      EXPECT_EQ(services.Flag(16, row, column), 0);
      EXPECT_EQ(services.Flag(17, row, column), 1);
    }
  }
  EXPECT_EQ(services.sync_flags.global_counters()[5], 1u);
}

TEST(SyncEffectsTest, OperationsSetFlagsAndTokensIncrement) {
  SchedulingServices services;
  services.Flag(3, 1, 1) = 40;
  isa::InstructionProto operation = OnTile({});
  isa::SyncFlagOperationProto& sync = *operation.mutable_sync_flag_operation();
  for (int f = 0; f < 19; ++f) sync.add_flag_mask(f == 3);
  sync.set_flag_value(7);
  sync.set_fence_bit_a(true);
  sync.set_increment_global_token_a(true);
  ApplyInstructionSyncEffects(operation, services.id_manager,
                              services.sync_flags);
  EXPECT_EQ(services.Flag(3, 1, 1), 7);
  // The token increment reaches every tile.
  EXPECT_EQ(services.sync_flags.global_counters()[5], 1u);
  EXPECT_EQ(services.Flag(17, 0, 0), 1);
  EXPECT_EQ(services.Flag(17, 3, 3), 1);

  isa::InstructionProto token;
  isa::GlobalSyncTokenProto& global = *token.mutable_global_sync_token();
  for (int c = 0; c < 9; ++c) global.add_counter_reset_mask(c == 2);
  global.set_counter_reset_value(9);
  ApplyInstructionSyncEffects(token, services.id_manager, services.sync_flags);
  EXPECT_EQ(services.sync_flags.global_counters()[2], 9u);
  // A global token may increment token b as well.
  global.set_increment_global_token_b(true);
  ApplyInstructionSyncEffects(token, services.id_manager, services.sync_flags);
  EXPECT_EQ(services.sync_flags.global_counters()[6], 1u);
  EXPECT_EQ(services.Flag(18, 3, 3), 1);
  // A token on tiles is a broken contract.
  EXPECT_EXIT(ApplyInstructionSyncEffects(OnTile(token), services.id_manager,
                                          services.sync_flags),
              ::testing::ExitedWithCode(1), "");
}

// A move's announcement to its receiver on chips with virtual channels:
// an operation that only increments a global token, either of the two,
// reaches that token's counter and flag on every tile.
TEST(SyncEffectsTest, AnnouncementsIncrementEitherToken) {
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second);
    SchedulingServices services;
    isa::InstructionProto announce = OnTile({});
    isa::SyncFlagOperationProto& sync = *announce.mutable_sync_flag_operation();
    sync.set_increment_global_token_a(!second);
    sync.set_increment_global_token_b(second);
    ApplyInstructionSyncEffects(announce, services.id_manager,
                                services.sync_flags);
    EXPECT_EQ(services.sync_flags.global_counters()[5], second ? 0u : 1u);
    EXPECT_EQ(services.sync_flags.global_counters()[6], second ? 1u : 0u);
    EXPECT_EQ(services.Flag(second ? 18 : 17, 0, 0), 1);
    EXPECT_EQ(services.Flag(second ? 18 : 17, 3, 3), 1);
    EXPECT_EQ(services.Flag(second ? 17 : 18, 3, 3), 0);
  }
}

// A send onto the ring signals on its read stream: entry 0 counts the
// tile's sends (flag 16), entry 1 the ring tokens (counter 5 and flag 17
// of every tile), one per pass of its loop.
TEST(SyncEffectsTest, RingSendsCountSendsAndTokensOnTheirReadStream) {
  isa::InstructionProto send;
  isa::DmaInstructionProto& dma = *send.mutable_dma();
  dma.set_dma_opcode(isa::DMA_OPCODE_1);
  for (int t = 0; t < 16; ++t) {
    dma.mutable_to_ring()->mutable_infeed_part6()->add_tile_enables(t == 0);
  }
  isa::TtuConfigProto& read = *dma.mutable_read() = Signalling();
  isa::TtuLoopProto& passes = *read.add_loops();
  passes.set_limit(2);
  passes.set_step(1);
  {
    SchedulingServices services;
    ApplyInstructionSyncEffects(OnTile(send), services.id_manager,
                                services.sync_flags);
    // Without a token producer one token per send.
    EXPECT_EQ(services.Flag(16, 1, 1), 24);
    EXPECT_EQ(services.sync_flags.global_counters()[5], 1u);
    EXPECT_EQ(services.Flag(17, 3, 3), 1);
  }
  isa::TtuConfigPart6Proto& token = *read.add_sync_producers();
  token.set_enabled(true);
  token.set_producer_loop_index(1);
  SchedulingServices services;
  ApplyInstructionSyncEffects(OnTile(send), services.id_manager,
                              services.sync_flags);
  EXPECT_EQ(services.Flag(16, 1, 1), 24);
  EXPECT_EQ(services.sync_flags.global_counters()[5], 3u);
  EXPECT_EQ(services.Flag(17, 0, 0), 3);

  // The second ring's tokens go to counter 6 and flag 18.
  dma.mutable_to_ring()->set_ring_option(isa::RANGE2_1);
  SchedulingServices second;
  ApplyInstructionSyncEffects(OnTile(send), second.id_manager,
                              second.sync_flags);
  EXPECT_EQ(second.sync_flags.global_counters()[6], 3u);
  EXPECT_EQ(second.sync_flags.global_counters()[5], 0u);
  EXPECT_EQ(second.Flag(18, 2, 2), 3);
  EXPECT_EQ(second.Flag(17, 2, 2), 0);
}

// A send with an executor list gives one token to each listed executor:
// flag 17 of each listed tile, counter 5 for the scalar core (the last
// entry); a send paced on flag 18 (a cache's channel-1 rows) gives token b
// instead, flag 18 and counter 6.
TEST(SyncEffectsTest, ExecutorListsTokenTheirExecutors) {
  for (const int paced : {-1, 17, 18}) {
    SCOPED_TRACE(paced);
    isa::InstructionProto send;
    isa::DmaInstructionProto& dma = *send.mutable_dma();
    dma.set_dma_opcode(isa::DMA_OPCODE_1);
    isa::InfeedPart5Proto& part =
        *dma.mutable_to_ring()->mutable_infeed_part5();
    for (int t = 0; t <= 16; ++t) part.add_tile_enables(t == 6 || t == 16);
    *dma.mutable_read() = Signalling();
    if (paced >= 0) {
      isa::SyncFlagConfigProto& wait = *dma.add_read_sync_flags();
      wait.mutable_flag()->set_tile_flag(static_cast<isa::TileSyncFlag>(paced));
      wait.set_enabled(true);
    }
    SchedulingServices services;
    ApplyInstructionSyncEffects(OnTile(send), services.id_manager,
                                services.sync_flags);
    const bool b = paced == 18;
    EXPECT_EQ(services.Flag(b ? 18 : 17, 1, 2), 1);
    EXPECT_EQ(services.Flag(b ? 17 : 18, 1, 2), 0);
    EXPECT_EQ(services.Flag(17, 1, 1), 0);
    EXPECT_EQ(services.sync_flags.global_counters()[b ? 6 : 5], 1u);
    EXPECT_EQ(services.sync_flags.global_counters()[b ? 5 : 6], 0u);
  }
}

// With several producing loops the last one counts: a stream of 8 x 2
// iterations signalling on its outer loop advances its flag twice.
TEST(SyncEffectsTest, TheLastProducerCounts) {
  isa::InstructionProto tensor;
  isa::TtuConfigProto& write =
      *tensor.mutable_tensor_operation()->mutable_memory_write() = Signalling();
  isa::TtuLoopProto& outer = *write.add_loops();
  outer.set_limit(1);
  outer.set_step(1);
  isa::TtuConfigPart6Proto& second = *write.add_sync_producers();
  second.set_enabled(true);
  second.set_producer_loop_index(1);
  SchedulingServices services;
  ApplyInstructionSyncEffects(OnTile(tensor), services.id_manager,
                              services.sync_flags);
  EXPECT_EQ(services.Flag(0, 1, 1), 2);
}

TEST(SyncEffectsTest, EquivalenceIgnoresNamesAndTiles) {
  isa::InstructionProto a = OnTile({}, 1);
  a.set_name("a");
  a.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_4);
  isa::InstructionProto b = OnTile({}, 2);
  b.set_name("b");
  b.mutable_dma()->set_dma_opcode(isa::DMA_OPCODE_4);
  EXPECT_TRUE(InstructionsEquivalent(a, b));
  // An explicit default serialises differently from an unset field.
  isa::InstructionProto moded = b;
  moded.mutable_dma()->set_dma_mode(isa::RANGE2_0);
  EXPECT_FALSE(InstructionsEquivalent(a, moded));
  // An instruction id is part of the instruction.
  isa::InstructionProto grouped = b;
  grouped.mutable_id()->set_kind(isa::InstructionIdKind(1));
  EXPECT_FALSE(InstructionsEquivalent(a, grouped));
}

}  // namespace
}  // namespace korvex::program
