/*
 * Checks the instructions that the fence and token emitters append to a program, together with the
 * flag and counter values the code generator tracks meanwhile. A typical test sets tracked
 * counters by hand, calls an emitter, then compares the new instruction's masks with the counts
 * left behind, because the two must change in step. In these tests pipeline 17 goes with global
 * counter 5 and pipeline 18 with global counter 6. Instructions accumulate in the current program,
 * so the expected indices and sizes depend on the order of the calls. The last test runs on a
 * compiled model, where tiles have a context buffer to save into.
 */
#include "codegen/core/fences.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "tiles/compiler/testing/stand_ins.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Holds one context with one program already open, so index 0 of program() is the first
// instruction a test emits. Derived fixtures change the chip through the constructor argument.
class FencesTest : public ::testing::Test {
 protected:
  explicit FencesTest(
      const ChipConfig& chip = isa::testing::FirstGenerationChip())
      : f_(chip) {
    // The tests read current_program() and emit into it, so it has to exist before the test body
    // runs.
    AppendEmptyProgram(f_.context());
  }

  // Returns a reference into the tracked state, so a test can pretend that a tile has already
  // counted, without emitting the instructions that would have done it.
  int32_t& Counter(int32_t pipeline, int32_t row, int32_t column) {
    return f_->sync_flags().mutable_tile_counters().At(pipeline, row, column,
                                                       0);
  }
  uint32_t Global(int32_t counter) {
    return f_->sync_flags().global_counters().at(counter);
  }
  const Program& program() { return f_->current_program(); }

  ContextFixture f_;
};

// Pipelines 17 and 18 are given counts as well, to show that the fence neither masks them nor
// forgets what they hold; the counts on 3 and 16 must drop to zero.
TEST_F(FencesTest, FullFenceLeavesTheGlobalPipelinesAlone) {
  Counter(3, 1, 2) = 5;
  Counter(16, 0, 0) = 2;
  Counter(17, 3, 3) = 4;
  Counter(18, 2, 0) = 1;
  ASSERT_TRUE(EmitFullFence(f_.context(), true).ok());
  ASSERT_EQ(program().size(), 1u);
  const isa::SyncFlagOperationProto& fence = program()[0].sync_flag_operation();
  // One entry for each of the 19 pipelines, 0 to 18; the two cleared ones are settled by
  // SyncGlobalPipelines instead.
  std::vector<bool> pipelines(19, true);
  pipelines[17] = pipelines[18] = false;
  EXPECT_THAT(fence.flag_mask(), ElementsAreArray(pipelines));
  EXPECT_TRUE(fence.fence_bit_a());
  EXPECT_THAT(program()[0].tile_enables(), Each(true));
  EXPECT_EQ(Counter(3, 1, 2), 0);
  EXPECT_EQ(Counter(16, 0, 0), 0);
  EXPECT_EQ(Counter(17, 3, 3), 4);
  EXPECT_EQ(Counter(18, 2, 0), 1);
  EXPECT_TRUE(f_.Encode().ok()) << f_.Encode();
}

// A fence waits for every wait unit of its tiles: run on every tile it is
// counted as draining them all, on fewer it is not.
TEST_F(FencesTest, FenceOnEveryTileCountsAsDrainingThemAll) {
  // The checks below are relative to this value, so they hold whatever the context had counted
  // before.
  const int64_t before = f_->sync_flags().all_tile_drains();
  ASSERT_TRUE(EmitFence(f_.context(), 0, 0, 0, 0, false, true).ok());
  EXPECT_EQ(f_->sync_flags().all_tile_drains(), before + 1);
  // Clearing a single entry is enough: the fence is still emitted, but the count must not move.
  TileIdSet some(f_->tile_count(), true);
  some.back() = false;
  ASSERT_TRUE(
      EmitFenceOnTiles(f_.context(), some, 0, 0, 0, 0, false, true).ok());
  EXPECT_EQ(f_->sync_flags().all_tile_drains(), before + 1);
  // A full fence covers the tiles too, so the total rises to two above the start, not three, as
  // the partial fence added nothing.
  ASSERT_TRUE(EmitFullFence(f_.context(), false).ok());
  EXPECT_EQ(f_->sync_flags().all_tile_drains(), before + 2);
}

// Only pipeline 4 has counted, so pipelines 17 and 18 have nothing to settle and the barrier adds
// no tokens to its fence.
TEST_F(FencesTest, LayerBarrierWithSettledGlobalPipelinesIsOneFence) {
  Counter(4, 0, 0) = 3;
  ASSERT_TRUE(EmitLayerBarrier(f_.context()).ok());
  EXPECT_EQ(program().size(), 1u);
}

TEST_F(FencesTest, GlobalPipelinesSettleOnlyWhereCountersMoved) {
  // Global counter 6 moves and counter 5 does not, so of the two pipelines asked for below only 18
  // needs settling.
  f_->sync_flags().AdvanceGlobal(6, 3);
  ASSERT_TRUE(SyncGlobalPipelines(f_.context(), {17, 18}).ok());
  ASSERT_EQ(program().size(), 3u);
  // A token waiting for counter 6 at 3 that zeroes it, over every tile.
  const isa::GlobalSyncTokenProto& wait = program()[0].global_sync_token();
  ASSERT_EQ(wait.counter_conditions_size(), 1);
  EXPECT_EQ(wait.counter_conditions(0).counter(), 6);
  EXPECT_EQ(wait.counter_conditions(0).value(), 3);
  // The token zeroes the counter it waits on and leaves its neighbour alone; the tracked value
  // checked further down must follow, or later waits would be computed from a stale count.
  EXPECT_TRUE(wait.counter_reset_mask(6));
  EXPECT_FALSE(wait.counter_reset_mask(5));
  EXPECT_TRUE(wait.tile_mask_a(0));
  EXPECT_FALSE(wait.tile_mask_b(0));
  // The fence on pipeline 18 alone.
  const isa::SyncFlagOperationProto& fence = program()[1].sync_flag_operation();
  for (int32_t p = 0; p < 19; ++p) EXPECT_EQ(fence.flag_mask(p), p == 18) << p;
  // The closing token over every tile.
  const isa::GlobalSyncTokenProto& close = program()[2].global_sync_token();
  EXPECT_EQ(close.counter_conditions_size(), 0);
  EXPECT_TRUE(close.tile_mask_b(15));
  EXPECT_EQ(close.auxiliary_value(), 1u);
  EXPECT_EQ(Global(6), 0u);
  EXPECT_TRUE(f_.Encode().ok()) << f_.Encode();

  // A moved per-tile counter of pipeline 17 settles pipeline 17 too.
  Counter(17, 1, 1) = 2;
  // Advancing by zero leaves counter 5 at 0, so it is the per-tile count on pipeline 17 that makes
  // this call emit. Its three instructions bring the program from 3 to 6.
  f_->sync_flags().AdvanceGlobal(5, 0);
  ASSERT_TRUE(SyncGlobalPipelines(f_.context(), {17, 18}).ok());
  EXPECT_EQ(program().size(), 6u);
  EXPECT_EQ(Counter(17, 1, 1), 0);
}

// Runs each helper with all nine global counters at 1, so that a counter it consumes reads 0
// afterwards and an untouched one still reads 1.
TEST_F(FencesTest, TokenHelpersConsumeTheirCounters) {
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas capture nothing and so convert to it, which lets them
    // bind the reset argument while the other helpers are listed directly.
    absl::Status (*emit)(ModelCodeGenerator&);
    std::vector<int32_t> consumed;
  };
  const Case cases[] = {
      {"reset",
       [](ModelCodeGenerator& c) { return EmitGlobalSyncReset(c, true); },
       {0, 1, 2, 3, 4, 7, 8}},
      {"no reset",
       [](ModelCodeGenerator& c) { return EmitGlobalSyncReset(c, false); },
       {}},
      {"counters 0 and 2", EmitSyncCounterReset, {0, 2}},
      {"counters 1 and 3", EmitGlobalSyncTokenAndResetCounters, {1, 3}},
  };
  for (const Case& c : cases) {
    for (int32_t i = 0; i < 9; ++i) f_->sync_flags().AdvanceGlobal(i, 1);
    ASSERT_TRUE(c.emit(f_.context()).ok()) << c.name;
    const isa::GlobalSyncTokenProto& token =
        program().back().global_sync_token();
    EXPECT_THAT(token.mode_mask(), ElementsAre(false, false, true, true, false))
        << c.name;
    for (int32_t i = 0; i < 9; ++i) {
      const bool consumed = std::find(c.consumed.begin(), c.consumed.end(),
                                      i) != c.consumed.end();
      // The emitted mask and the tracked value are checked for the same counter, since a reset in
      // one without the other would put the generator out of step with the chip.
      EXPECT_EQ(token.counter_reset_mask(i), consumed) << c.name << " " << i;
      EXPECT_EQ(Global(i), consumed ? 0u : 1u) << c.name << " " << i;
    }
    // Clears what the case left. After "no reset" all nine counters still hold 1, and the next
    // round would otherwise raise them to 2 and fail its check for 1.
    f_->sync_flags().ZeroGlobalCounters(~0u);
  }

  // A token built from explicit waits has another mode mask than the helpers above and names no
  // tile in tile_mask_a: it is held by the counter condition, here counter 3 reaching 7.
  SyncFlagAccess wait;
  wait.counter = 3;
  wait.kind = 0;
  wait.first_value = 7;
  ASSERT_TRUE(EmitGlobalSyncTokenWaits(f_.context(), {wait}).ok());
  const isa::GlobalSyncTokenProto& token = program().back().global_sync_token();
  EXPECT_THAT(token.mode_mask(), ElementsAre(false, false, false, false, true));
  EXPECT_EQ(token.counter_conditions(0).value(), 7);
  EXPECT_THAT(token.tile_mask_a(), Each(false));
  EXPECT_TRUE(f_.Encode().ok()) << f_.Encode();
}

TEST_F(FencesTest, DataFenceZeroesTheMovementPipelines) {
  // Pipelines 3 and 10 are the ends of the zeroed range, and 2 and 11 lie just outside it, so an
  // off-by-one at either end shows.
  for (int32_t p : {2, 3, 10, 11}) Counter(p, 1, 1) = 6;
  ASSERT_TRUE(EmitDataFenceAndReset(f_.context()).ok());
  const isa::SyncFlagOperationProto& fence = program()[0].sync_flag_operation();
  for (int32_t p = 0; p < 19; ++p) {
    EXPECT_EQ(fence.flag_mask(p), p >= 3 && p <= 10) << p;
  }
  EXPECT_EQ(Counter(2, 1, 1), 6);
  EXPECT_EQ(Counter(3, 1, 1), 0);
  EXPECT_EQ(Counter(10, 1, 1), 0);
  EXPECT_EQ(Counter(11, 1, 1), 6);
}

TEST_F(FencesTest, FenceAndGlobalSyncCoverEveryTile) {
  ASSERT_TRUE(EmitFenceAndGlobalSyncOnAllTiles(f_.context()).ok());
  ASSERT_EQ(program().size(), 2u);
  // This test reads pipeline_mask, the pipelines a fence waits for, whereas flag_mask in the tests
  // above names those whose flags it zeroes.
  const isa::SyncFlagOperationProto& fence = program()[0].sync_flag_operation();
  // Pipelines 1, 2, 6, 7, 8 and 9.
  for (int32_t p = 0; p < fence.pipeline_mask_size(); ++p) {
    EXPECT_EQ(fence.pipeline_mask(p), p == 1 || p == 2 || (p >= 6 && p <= 9))
        << p;
  }
  // Each() also accepts an empty list, so the size is checked before the values.
  EXPECT_EQ(program()[0].tile_enables_size(), f_->grid_tile_count());
  EXPECT_THAT(program()[0].tile_enables(), Each(true));
  EXPECT_TRUE(program()[1].has_global_sync_token());
  EXPECT_TRUE(f_.Encode().ok()) << f_.Encode();
}

TEST_F(FencesTest, TransferIncrementsWrapAndAreCounted) {
  // Global counters wrap at 65536: 65534 + 3 = 65537, which reads as 1.
  f_->sync_flags().AdvanceGlobal(1, 65534);
  f_->sync_flags().AdvanceGlobal(3, 65534);
  CountTransferIncrements(f_.context(), 3);
  EXPECT_EQ(Global(1), 1u);
  EXPECT_EQ(Global(3), 1u);
  // Counting is still off here. The tracked counters advance either way, but the running total
  // takes in only the 4 increments made after it is switched on.
  EXPECT_EQ(f_->counted_increments(), 0);
  f_->counting_enabled() = true;
  CountTransferIncrements(f_.context(), 4);
  EXPECT_EQ(f_->counted_increments(), 4);
  // The second call continues from the wrapped value: 1 + 4 = 5.
  EXPECT_EQ(Global(1), 5u);
}

TEST_F(FencesTest, ScalarCoreTokenProtocol) {
  // Entries 0 to 15 are the tiles and entry 16 is the scalar core, which is refused as a consumer
  // at the end of this test.
  std::vector<bool> every(17, true);
  every[16] = false;
  int32_t ids = 0;
  ASSERT_TRUE(
      UpdateScalarCoreSync(f_.context(), 0, false, {0, 0}, every, 2, ids).ok());
  // When all sixteen tiles take part, their own counters rise by 2 and nothing else is needed: no
  // instruction is added, no id is used and global counter 5 stays put.
  EXPECT_EQ(ids, 0);
  EXPECT_TRUE(f_->instruction_groups().groups().empty());
  EXPECT_EQ(Counter(17, 3, 3), 2);
  EXPECT_EQ(Global(5), 0u);

  // Without tile 15 the producer's nearest participant increments the
  // global count, then every tile and the global counter advance by one.
  std::vector<bool> fifteen = every;
  fifteen[15] = false;
  // A value unlike the other tiles' shows whose counter the added instruction uses: 7 + 1 gives
  // the 8 expected below, while a tile still at 2 would give 3.
  Counter(17, 2, 3) = 7;
  ASSERT_TRUE(
      UpdateScalarCoreSync(f_.context(), 0, false, {3, 3}, fifteen, 1, ids)
          .ok());
  EXPECT_EQ(ids, 1);
  ASSERT_EQ(f_->instruction_groups().groups().size(), 1u);
  const program::GroupEntry& entry = f_->instruction_groups().groups()[0][0];
  EXPECT_TRUE(
      entry.instruction.sync_flag_operation().increment_global_token_a());
  EXPECT_EQ(entry.tag.bank, 0);
  // Tile (2, 3), the participant before the producer in ring order, at
  // its counter then.
  EXPECT_EQ(entry.tag.tile, TileCoord(2, 3));
  EXPECT_EQ(entry.instruction.sync_flag_operation().token_flag_value(), 8);
  // Tile (0, 0) had 2, gains 1 for the send and 1 for the final step, making 4. Tile (3, 3) sat
  // out the send, so it goes from 2 to 3.
  EXPECT_EQ(Counter(17, 0, 0), 4);
  EXPECT_EQ(Counter(17, 3, 3), 3);
  EXPECT_EQ(Global(5), 1u);

  // Mode 1 on pipeline 18 and counter 6.
  ASSERT_TRUE(
      UpdateScalarCoreSync(f_.context(), 1, true, {0, 0}, {}, 5, ids).ok());
  // With an empty consumer list the tiles and the global counter both advance by the full count of
  // 5.
  EXPECT_EQ(Counter(18, 2, 2), 5);
  EXPECT_EQ(Global(6), 5u);

  std::vector<bool> scalar_core(17, false);
  scalar_core[16] = true;
  EXPECT_EQ(
      UpdateScalarCoreSync(f_.context(), 0, false, {0, 0}, scalar_core, 1, ids),
      absl::InternalError("Scalar core is not expected to be consumer"));
}

// On a grid of one tile the increment is emitted although no tile is left out, unlike the
// sixteen-tile case. The tile ends at 2 + 1 = 3: two for the send, one for the final step.
TEST(ScalarCoreSyncTest, OneTileIncrementsEvenWhenItTakesPart) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tile_rows(1);
  chip.mutable_tile_config()->set_tile_columns(1);
  ContextFixture f(chip);
  AppendEmptyProgram(f.context());
  int32_t ids = 0;
  ASSERT_TRUE(
      UpdateScalarCoreSync(f.context(), 0, false, {0, 0}, {true}, 2, ids).ok());
  EXPECT_EQ(ids, 1);
  ASSERT_EQ(f->instruction_groups().groups().size(), 1u);
  EXPECT_EQ(f->sync_flags().tile_counters().At(17, 0, 0, 0), 3);
  EXPECT_EQ(f->sync_flags().global_counters().at(5), 1u);
}

// With the tile mesh the scalar core's later infeeds share virtual channels
// with the send, so it is told of the send even when every tile took it.
TEST(ScalarCoreSyncTest, OnTheMeshEveryTileTakingPartStillIncrements) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_interconnect()->set_mesh_enabled(true);
  ContextFixture f(chip);
  AppendEmptyProgram(f.context());
  std::vector<bool> every(17, true);
  every[16] = false;
  // The id passed in is the index of the group that gets the instruction, so starting at 4 the
  // list grows to five groups and the next free id becomes 5.
  int32_t ids = 4;
  ASSERT_TRUE(
      UpdateScalarCoreSync(f.context(), 0, true, {1, 2}, every, 2, ids).ok());
  EXPECT_EQ(ids, 5);
  ASSERT_EQ(f->instruction_groups().groups().size(), 5u);
  ASSERT_EQ(f->instruction_groups().groups()[4].size(), 1u);
  const program::GroupEntry& entry = f->instruction_groups().groups()[4][0];
  // The producer itself, once the send's tokens have reached it.
  EXPECT_EQ(entry.tag.tile, TileCoord(1, 2));
  EXPECT_TRUE(
      entry.instruction.sync_flag_operation().increment_global_token_b());
  EXPECT_EQ(entry.instruction.sync_flag_operation().token_flag_value(), 2);
  // The instruction waits at 2, the send's count, and the final step then takes every tile to 3.
  // Passing true as the third argument is what selects pipeline 18 and global counter 6.
  EXPECT_EQ(f->sync_flags().tile_counters().At(18, 3, 3, 0), 3);
  EXPECT_EQ(f->sync_flags().global_counters().at(6), 1u);
}

// The fixture's default chip does not have preemption switched on; the same call succeeds on the
// chip of the next fixture.
TEST_F(FencesTest, PreemptionNeedsAChipThatPreempts) {
  EXPECT_EQ(EmitPreemption(f_.context(), 0), CompilerInternalError());
}

class PreemptingChipTest : public FencesTest {
 protected:
  // Static because its result is passed to the base constructor, before this object's own part
  // exists.
  static ChipConfig Preempting() {
    ChipConfig chip = isa::testing::FirstGenerationChip();
    chip.mutable_scalar_core()->set_preemption_supported(true);
    return chip;
  }
  PreemptingChipTest() : FencesTest(Preempting()) {}
};

TEST_F(PreemptingChipTest, NothingLiveStillPreempts) {
  ASSERT_TRUE(EmitPreemption(f_.context(), 0).ok());
  // Barrier (one fence), full fence, preempting token, channel token,
  // barrier.
  ASSERT_EQ(program().size(), 5u);
  EXPECT_TRUE(program()[0].has_sync_flag_operation());
  EXPECT_TRUE(program()[1].sync_flag_operation().fence_bit_a());
  EXPECT_TRUE(program()[2].global_sync_token().preempt());
  EXPECT_TRUE(program()[3].has_global_sync_token());
  EXPECT_TRUE(program()[4].has_sync_flag_operation());
  EXPECT_TRUE(f_.Encode().ok()) << f_.Encode();
}

// A compiled convolution on a preempting chip whose tiles each have a
// 16 KB context buffer at byte 8192.
class PreemptionOverCompiledModelTest : public ::testing::Test {
 protected:
  PreemptionOverCompiledModelTest() {
    chip_.mutable_scalar_core()->set_preemption_supported(true);
    options_.set_tile_context_buffer(true);
    graph_ = tiles::testing::BuildGraph(
        {tiles::testing::InputLayer("in", 16, 16, 8),
         tiles::testing::ConvolutionLayer("conv", "in", 16),
         tiles::testing::OutputLayer("out", "conv", 16, 16, 16)});
    const auto context_buffer =
        [](tiles::testing::PlanDouble&, const LayerGraph&,
           NarrowMemoryBufferPool& pool, NarrowMemorySlicePool&) {
          pool.DeclareBuffer("tile_context_buffer", 1);
          // The bounds are inclusive: 0 to 16383 is 16384 bytes.
          pool.SetTileBuffer(
              "tile_context_buffer", 0, 0,
              model::TensorBox{{0, 16383}, {0, 0}, {0, 0}, {0, 0}, {0, 0}}, 0);
        };
    // On a fresh thread, so that graph ids start at 0.
    std::thread([&] {
      compiler_ = std::make_unique<tiles::TensorGraphCompiler>(
          chip_, &options_, &modes_,
          tiles::TensorGraphStages{tiles::testing::StandInLayerGraphs()},
          tiles::testing::TestServices(&script_, context_buffer));
      state_ = compiler_->Run(*graph_);
    }).join();
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed
    // compile stops here before state_ is dereferenced.
    KORVEX_CHECK(state_.ok());
    // Puts the buffer at the same address on all tiles. At 4 bytes a row, byte 8192 is row 2048,
    // the base the test below expects.
    for (tiles::LayerTiles& layer : (*state_)->mutable_layer_tile_infos()) {
      for (auto& row : layer.info.rows) {
        for (TileInfo& tile : row) {
          tile.narrow_buffers.at(NarrowMemoryBufferKind::kTileContextBuffer)
              .byte_address = 8192;
        }
      }
    }
    context_ = std::make_unique<ModelCodeGenerator>(
        &chip_, &options_, compiler_.get(), state_->get(), state_->get());
    AppendEmptyProgram(*context_);
  }

  // Later members are given pointers to earlier ones, so the order matters: members are destroyed
  // in reverse, and context_ goes before the state, compiler, options and chip it was built on.
  ChipConfig chip_ = isa::testing::FirstGenerationChip();
  CompilerOptions options_;
  model::PoolingPartialSumModes modes_;
  tiles::testing::FakeSolverScript script_;
  std::unique_ptr<LayerGraph> graph_;
  std::unique_ptr<tiles::TensorGraphCompiler> compiler_;
  absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state_;
  std::unique_ptr<ModelCodeGenerator> context_;
};

TEST_F(PreemptionOverCompiledModelTest, EachLiveRangeKeepsItsOwnContextBytes) {
  // Two ranges of 16 wide rows (4 KB a tile) with a gap between them.
  ASSERT_TRUE(EmitPreemption(*context_, 1, {{0, 16}, {64, 80}}).ok());
  // These point into the current program, so nothing more may be emitted while they are in use.
  // Fences and tokens are skipped, so an index here counts copies alone.
  std::vector<const isa::DmaInstructionProto*> copies;
  for (const isa::InstructionProto& instruction : context_->current_program()) {
    if (instruction.has_dma()) copies.push_back(&instruction.dma());
  }
  // Two saves before the preempting token, two restores after it.
  ASSERT_EQ(copies.size(), 4u);
  const isa::DmaInstructionProto& first_save = *copies[0];
  const isa::DmaInstructionProto& second_save = *copies[1];
  // Narrow memory is addressed in 4-byte rows: the context buffer starts at
  // row 2048 and the second range follows the first's 1024 rows.
  EXPECT_EQ(first_save.read().base_address(), 0u);
  // The second save starts at wide row 64, so the 48 rows between the ranges are not copied and
  // take no room in the context buffer.
  EXPECT_EQ(second_save.read().base_address(), 64u);
  EXPECT_EQ(first_save.write().base_address(), 2048u);
  // The limit is the last index, not the count: 4096 bytes in 4-byte rows make 1024 rows, 0 to
  // 1023. The second range therefore starts at 2048 + 1024 = 3072.
  EXPECT_EQ(first_save.write().loops(0).limit(), 1023);
  EXPECT_EQ(second_save.write().base_address(), 3072u);
  // Each restore reads back where its save wrote, into the rows it saved.
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const isa::DmaInstructionProto& save = *copies[i];
    // Restores come in the same order as the saves, so the save at index i pairs with the copy two
    // places later.
    const isa::DmaInstructionProto& restore = *copies[2 + i];
    EXPECT_EQ(restore.read().base_address(), save.write().base_address());
    EXPECT_EQ(restore.read().loops(0).limit(), save.write().loops(0).limit());
    EXPECT_EQ(restore.write().base_address(), save.read().base_address());
  }
}
}  // namespace
}  // namespace korvex::codegen
