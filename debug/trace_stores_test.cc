#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "debug/testing/trace_configs.h"
#include "debug/trace_code_context.h"
#include "debug/trace_instrumenter.h"
#include "debug/trace_pipelines.h"
#include "debug/trace_setup.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::debug {
namespace {

using ::korvex::debug::testing::ScalarPipeline;
using ::korvex::debug::testing::TilePipeline;
using ::testing::ElementsAre;

// Three instances per tile on 4-byte narrow rows; two infeeds and one
// outfeed on 4-byte scalar rows; chip 0.
ChipConfig Chip() {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(3);
  chip.mutable_scalar_core()->set_infeed_pipeline_count(2);
  chip.mutable_scalar_core()->set_second_pipeline_count(1);
  return chip;
}

// Tile (1, 2) with the pipelines, the scalar core with its own; the tile
// buffer at row 256 of `tile_bytes` bytes, the scalar one at row 100.
std::unique_ptr<TraceSetup> Traced(
    std::vector<trace::TracePipelineProto> tile_pipelines,
    std::vector<trace::TracePipelineProto> scalar_pipelines,
    int32_t tile_bytes = 1024) {
  trace::TraceConfigProto config;
  trace::ChipTraceConfigProto& chip = *config.add_chip_configs();
  chip.add_chip_ids(0);
  trace::TileTraceConfigProto& tiles = *chip.add_tile_configs();
  *tiles.add_tile_ids() = MakeTileId(1, 2);
  for (const auto& pipeline : tile_pipelines) *tiles.add_pipelines() = pipeline;
  for (const auto& pipeline : scalar_pipelines) {
    *chip.mutable_scalar_core_config()->add_pipelines() = pipeline;
  }
  auto setup = std::make_unique<TraceSetup>(Chip(), CompilerOptions(), config);
  EXPECT_TRUE(
      setup->SetChipTraceBuffer(kTileTraceBuffer, {1024, tile_bytes}).ok());
  EXPECT_TRUE(
      setup->SetChipTraceBuffer(kScalarCoreTraceBuffer, {400, 256}).ok());
  EXPECT_TRUE(setup->ConfigureTracing().ok());
  return setup;
}

isa::InstructionProto Operation(std::vector<bool> instances, int32_t tag) {
  isa::InstructionProto instruction;
  instruction.set_sequence_number(tag);
  for (bool on : instances) {
    instruction.mutable_tensor_operation()->add_bank_enables(on);
  }
  return instruction;
}

// {first register row, narrow row, bank} of every store in group 0.
std::vector<std::vector<int32_t>> TileStores(TraceInstrumenter& instrumenter) {
  std::vector<std::vector<int32_t>> stores;
  const auto& groups = instrumenter.context().instruction_groups.groups();
  if (groups.empty()) return stores;
  for (const program::GroupEntry& entry : groups[0]) {
    const isa::TileRegisterAccessProto& access =
        entry.instruction.tile_register_access();
    EXPECT_TRUE(access.trace_registers());
    EXPECT_EQ(access.register_count(), 2u);
    EXPECT_EQ(entry.tag.tile, std::make_pair(1, 2));
    stores.push_back({static_cast<int32_t>(access.first_register()),
                      static_cast<int32_t>(access.memory_address()),
                      entry.tag.bank.value_or(-1)});
  }
  return stores;
}

TEST(TraceStoresTest, TileStoresFollowTheNextInstruction) {
  std::unique_ptr<TraceSetup> setup = Traced({TilePipeline(0)}, {});
  TraceInstrumenter& instrumenter = *setup->mutable_instrumenter();
  TileTracePipeline& tile = *instrumenter.MutableTilePipelines(1, 2);
  ASSERT_TRUE(tile.Instrument(0, Operation({true}, 1)).ok());
  EXPECT_TRUE(TileStores(instrumenter).empty());
  ASSERT_TRUE(tile.Instrument(0, Operation({true}, 2)).ok());
  ASSERT_TRUE(tile.Instrument(0, Operation({false, true}, 3)).ok());
  // The first two instructions' stores, instance 0 at buffer rows 256 and
  // 258 from register rows 0 (field 169 clear: instance i of "op" is
  // register 3 i, two rows each).
  EXPECT_THAT(TileStores(instrumenter),
              ElementsAre(ElementsAre(0, 256, 0), ElementsAre(0, 258, 0)));
  ASSERT_TRUE(tile.FlushDelayed().ok());
  EXPECT_THAT(TileStores(instrumenter).back(), ElementsAre(6, 260, 1));
  EXPECT_EQ(tile.used_bytes(), 24);
}

TEST(TraceStoresTest, InstancesOfOneInstruction) {
  std::unique_ptr<TraceSetup> setup = Traced({TilePipeline(0)}, {});
  TraceInstrumenter& instrumenter = *setup->mutable_instrumenter();
  TileTracePipeline& tile = *instrumenter.MutableTilePipelines(1, 2);
  ASSERT_TRUE(tile.EmitTraceStore(0, Operation({true, false, true}, 1)).ok());
  // Register indexes 0 and 6, one record after the other.
  EXPECT_THAT(TileStores(instrumenter),
              ElementsAre(ElementsAre(0, 256, 0), ElementsAre(12, 258, 2)));
  EXPECT_EQ(tile.used_bytes(), 16);

  ChipConfig grouped = Chip();
  grouped.mutable_tile_config()->set_tile_pipeline_option(true);
  const TileTracePipeline by_kind(0, &grouped, {0, 16});
  EXPECT_EQ(by_kind.TraceRegisterIndex(1, 2).value(), 2 * (3 + 2));
  EXPECT_EQ(by_kind.TraceRegisterIndex(8, 0).value(), 2 * (9 + 5));
  EXPECT_EQ(
      by_kind.TraceRegisterIndex(0, 3).status(),
      absl::OutOfRangeError("Tile pipeline instance id is out of range."));
}

TEST(TraceStoresTest, RefusalsOfTileStores) {
  {
    std::unique_ptr<TraceSetup> setup = Traced({TilePipeline(0, {0})}, {});
    TileTracePipeline& tile =
        *setup->mutable_instrumenter()->MutableTilePipelines(1, 2);
    EXPECT_EQ(tile.EmitTraceStore(0, Operation({false, true}, 1)),
              absl::InvalidArgumentError(
                  "Tile pipeline op instance 1 is not configured."));
    EXPECT_EQ(tile.used_bytes(), 0);
  }
  {
    // With every instance traced, an instruction's fourth of three passes
    // the flags and has no register.
    std::unique_ptr<TraceSetup> setup = Traced({TilePipeline(0)}, {});
    TileTracePipeline& tile =
        *setup->mutable_instrumenter()->MutableTilePipelines(1, 2);
    EXPECT_EQ(
        tile.EmitTraceStore(0, Operation({false, false, false, true}, 1)),
        absl::OutOfRangeError("Tile pipeline instance id is out of range."));
  }
  {
    // Three records fit 24 bytes; the fourth does not.
    std::unique_ptr<TraceSetup> setup = Traced({TilePipeline(5)}, {}, 24);
    TileTracePipeline& tile =
        *setup->mutable_instrumenter()->MutableTilePipelines(1, 2);
    isa::InstructionProto dma;
    dma.mutable_dma();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(tile.EmitTraceStore(5, dma).ok());
    EXPECT_EQ(
        tile.EmitTraceStore(5, dma),
        absl::OutOfRangeError("Trace data overflows the buffer capacity."));
  }
}

TEST(TraceStoresTest, ScalarCoreStores) {
  std::unique_ptr<TraceSetup> setup =
      Traced({}, {ScalarPipeline(0), ScalarPipeline(2)});
  ScalarCoreTracePipeline& scalar =
      *setup->mutable_instrumenter()->MutableScalarCorePipelines();
  EXPECT_EQ(scalar.TraceRegisterIndex(2, 0), 3);
  std::vector<isa::InstructionProto> out;
  // An outfeed is not traced here.
  ASSERT_TRUE(scalar.Instrument(1, isa::InstructionProto(), out).ok());
  ASSERT_TRUE(scalar.Instrument(0, isa::InstructionProto(), out).ok());
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(scalar.Instrument(0, isa::InstructionProto(), out).ok());
  // Two infeeds, two rows each: four stores of the trace register rows to
  // scalar rows 100 and on.
  ASSERT_EQ(out.size(), 4u);
  std::vector<std::pair<uint32_t, int32_t>> stores;
  for (const isa::InstructionProto& store : out) {
    const isa::StoreSlotProto& slot = store.scalar_bundle().store();
    EXPECT_EQ(slot.opcode(), isa::TRACE_STORE_ABSOLUTE);
    stores.emplace_back(slot.absolute_address(), slot.source_register());
  }
  EXPECT_THAT(stores,
              ElementsAre(std::make_pair(100u, 0), std::make_pair(101u, 1),
                          std::make_pair(102u, 2), std::make_pair(103u, 3)));
  ASSERT_TRUE(scalar.Instrument(2, isa::InstructionProto(), out).ok());
  ASSERT_TRUE(scalar.FlushDelayed(out).ok());
  // Kinds ascending: the infeeds again, then the activation from register
  // index 3 (rows 6 and 7).
  ASSERT_EQ(out.size(), 10u);
  EXPECT_EQ(out[8].scalar_bundle().store().source_register(), 6);
  EXPECT_EQ(out[9].scalar_bundle().store().absolute_address(), 109u);

  // The outfeed kind has its own instance count (one here, against two
  // infeeds): one record of two rows, from register index 2.
  std::unique_ptr<TraceSetup> outfeeds = Traced({}, {ScalarPipeline(1)});
  ScalarCoreTracePipeline& outfeed =
      *outfeeds->mutable_instrumenter()->MutableScalarCorePipelines();
  std::vector<isa::InstructionProto> outfeed_stores;
  ASSERT_TRUE(
      outfeed.Instrument(1, isa::InstructionProto(), outfeed_stores).ok());
  ASSERT_TRUE(
      outfeed.Instrument(1, isa::InstructionProto(), outfeed_stores).ok());
  ASSERT_EQ(outfeed_stores.size(), 2u);
  EXPECT_EQ(outfeed_stores[0].scalar_bundle().store().source_register(), 4);
  EXPECT_EQ(outfeed_stores[1].scalar_bundle().store().source_register(), 5);
}

TEST(TraceStoresTest, StartFenceAndSync) {
  std::unique_ptr<TraceSetup> setup =
      Traced({TilePipeline(0)}, {ScalarPipeline(0)});
  TraceInstrumenter& instrumenter = *setup->mutable_instrumenter();
  std::vector<isa::InstructionProto> out;
  ASSERT_TRUE(
      instrumenter.MutableTilePipelines(1, 2)->EmitStartFence(out).ok());
  ASSERT_TRUE(
      instrumenter.MutableScalarCorePipelines()->EmitStartSync(out).ok());
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].has_sync_flag_operation());
  EXPECT_EQ(out[0].sequence_number(), 0xffff);
  EXPECT_EQ(out[0].tile_enables_size(), 16);
  for (bool on : out[0].tile_enables()) EXPECT_TRUE(on);
  // The start fence waits for every pipeline of every one of the three
  // instances, on no sync flag, and clears both modes.
  const isa::SyncFlagOperationProto& fence = out[0].sync_flag_operation();
  for (bool on : fence.flag_mask()) EXPECT_FALSE(on);
  EXPECT_GT(fence.pipeline_mask_size(), 3);
  for (bool on : fence.pipeline_mask()) EXPECT_TRUE(on);
  EXPECT_THAT(fence.flag_bank_mask(), ElementsAre(true, true, true));
  EXPECT_THAT(fence.pipeline_bank_mask(), ElementsAre(true, true, true));
  EXPECT_EQ(fence.fence_mode_a(), isa::RANGE2_0);
  EXPECT_EQ(fence.fence_mode_b(), isa::RANGE2_0);
  EXPECT_TRUE(out[1].has_global_sync_token());
  // The start token resets every global counter but the two tokens' own
  // (5 and 6) to 0, on condition bits 2 to 4, for no tile.
  const isa::GlobalSyncTokenProto& token = out[1].global_sync_token();
  ASSERT_GT(token.counter_reset_mask_size(), 7);
  for (int i = 0; i < token.counter_reset_mask_size(); ++i) {
    EXPECT_EQ(token.counter_reset_mask(i), i != 5 && i != 6) << i;
  }
  EXPECT_EQ(token.counter_reset_value(), 0);
  EXPECT_THAT(token.mode_mask(), ElementsAre(false, false, true, true, true));
  for (bool on : token.tile_mask_a()) EXPECT_FALSE(on);
  for (bool on : token.tile_mask_b()) EXPECT_FALSE(on);
  EXPECT_FALSE(out[1].has_sequence_number());
}

}  // namespace
}  // namespace korvex::debug
