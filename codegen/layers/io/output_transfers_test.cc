#include "codegen/layers/io/output_transfers.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "codegen/core/programs.h"
#include "codegen/core/testing/context_fixture.h"
#include "codegen/layer_pieces/testing/output_layers.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "gtest/gtest.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/graph/domain_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/sync_effects.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using testing::ContextFixture;

// A band of `rows` rows from row `start` of the 1 x `y` x 2 x 3 output
// "whole" (6 bytes a row).
model::LayerProto Shard(int start, int rows, int y) {
  model::LayerProto layer =
      ::korvex::testing::MakeLayer("s", layer_kind::kOutputShard, {"in"});
  model::OutputShardLayerParameters* p = layer.mutable_output_shard();
  p->set_output_layer_name("whole");
  p->set_sharded_y_out_begin(start);
  p->set_sharded_y_out_dim(rows);
  p->set_y_out_dim(y);
  ::korvex::testing::FillRegion(p->mutable_output_region(), 1, y, 2, 3);
  return layer;
}

TEST(OutputTransfersTest, ShardBoundsDecideTheAlignedRoad) {
  struct Case {
    int start;
    int rows;
    int y;
    bool aligned;
  };
  for (const Case& c : {Case{0, 4, 8, true},     // bytes 0 to 24
                        Case{3, 4, 8, false},    // starts at byte 18
                        Case{0, 3, 8, false},    // ends at byte 18
                        Case{4, 3, 7, true}}) {  // the last shard ends at 42
    SCOPED_TRACE(::testing::Message() << c.start << " + " << c.rows);
    std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf(
        {::korvex::testing::MakeInputLayer("in", c.rows, 2, 3),
         Shard(c.start, c.rows, c.y)});
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    ASSERT_EQ(OutputAlignment(f.context()), 8);
    EXPECT_EQ(OutputUsesAlignedRelayout(f.context(), *graph->FindLayer("s"),
                                        LayerTileInfo()),
              c.aligned);
  }
}

TEST(OutputTransfersTest, PaddingFillsTheLastAlignedBlock) {
  std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf(
      {::korvex::testing::MakeInputLayer("in", 1, 1, 4),
       testing::Output("in", 1, 1, 4)});
  ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                   graph->layers());
  emit::RegisterAllocator& registers = f->register_allocator();
  const Layer& out = *graph->FindLayer("out");
  f->output_registers()[out.OutputTensorName()] = {
      {registers.AllocateScalar(), registers.AllocateScalar()}};
  AppendEmptyProgram(f.context());
  // Three 4-byte rows: 12 bytes, padded to 16.
  model::ScalarMemoryBuffer buffer(4, 3);
  buffer.byte_address = 64;
  const absl::StatusOr<int32_t> rows =
      EmitOutputPaddingTransfer(f.context(), out, 3, buffer, 0);
  ASSERT_TRUE(rows.ok()) << rows.status();
  EXPECT_EQ(*rows, 3);
  const size_t outside = f->current_program().size();
  EXPECT_GT(outside, 0u);
  // Inside a loop of layers the address moves on by the pass's bytes first.
  f->loop_iteration_register() = registers.AllocateScalar();
  ASSERT_TRUE(EmitOutputPaddingTransfer(f.context(), out, 3, buffer, 0).ok());
  EXPECT_GT(f->current_program().size(), 2 * outside);
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

TEST(OutputTransfersTest, NeighbouringShardsShareTheirStagedBytes) {
  // Rows of 6 bytes, alignment 8: the first shard ends, and the second
  // starts, at byte 12, 4 bytes past an aligned boundary.
  model::LayerProto first = Shard(0, 2, 4);
  model::LayerProto second = Shard(2, 2, 4);
  first.set_name("s0");
  second.set_name("s1");
  std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf(
      {::korvex::testing::MakeInputLayer("in", 2, 2, 3), first, second});
  ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                   graph->layers());
  emit::RegisterAllocator& registers = f->register_allocator();
  f->output_registers()["whole"] = {
      {registers.AllocateScalar(), registers.AllocateScalar()}};
  const std::string staged = ShardStagingName("whole", 12, 0);
  EXPECT_EQ(staged, "whole_shard_12_batch_0");
  // No tile holds data: only the staged ends move.
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
  AppendEmptyProgram(f.context());
  const Layer& s0 = *graph->FindLayer("s0");
  ASSERT_FALSE(OutputUsesAlignedRelayout(f.context(), s0, tiles));
  absl::Status status =
      EmitStagedShardTransfers(f.context(), "whole", 3, tiles, s0);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_TRUE(f->scalar_memory_allocator().Contains(staged));
  const int32_t row = f->scalar_memory_allocator().Find(staged).StartRow();
  // Model code generation releases the first shard's own buffer (every
  // free row) before the next layer; the staged bytes stay.
  f->scalar_memory_allocator().Release("s0");
  ASSERT_TRUE(f->scalar_memory_allocator().Contains(staged));
  EXPECT_EQ(f->scalar_memory_allocator().Find(staged).StartRow(), row);
  // The last shard takes the same buffer, then releases it.
  status = EmitStagedShardTransfers(f.context(), "whole", 3, tiles,
                                    *graph->FindLayer("s1"));
  ASSERT_TRUE(status.ok()) << status;
  // It writes from the aligned boundary below its start (byte 8 of the
  // output): its neighbour's staged 4 bytes, then its own first 4.
  isa::testing::ScalarCoreInterpreter core;
  core.scalar(f->output_registers()["whole"][0][0]) = 1;
  core.scalar(f->output_registers()["whole"][0][1]) = 0x2000;
  const absl::Status ran = core.Run(f->current_program());
  ASSERT_TRUE(ran.ok()) << ran;
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  EXPECT_EQ(core.issued_descriptors()[0].address_high, 1u);
  EXPECT_EQ(core.issued_descriptors()[0].address_low, 0x2008u);
  EXPECT_EQ(core.issued_descriptors()[0].length, 8u);
  EXPECT_FALSE(f->scalar_memory_allocator().Contains(staged));
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
}

// The aligned road: each of two batch groups sends its tiles' pieces to its
// own host address, from the shard's aligned start, moved on by a loop's
// offset.
TEST(OutputTransfersTest, EachGroupWritesFromItsOwnAlignedAddress) {
  // Rows of 6 bytes: the last shard of 7 rows starts at byte 24.
  std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf(
      {::korvex::testing::MakeInputLayer("in", 3, 2, 3), Shard(4, 3, 7)});
  CompilerOptions options;
  options.mutable_parallelism()->set_row_groups(2);
  ContextFixture f(isa::testing::FirstGenerationChip(), options,
                   graph->layers());
  ASSERT_EQ(f->parallelism().group_count(), 2);
  const Layer& shard = *graph->FindLayer("s");
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    testing::AddRingBuffers(tile, 1);
    tile.output_buffer = testing::NarrowPiece(0, 7);
  });
  ASSERT_TRUE(OutputUsesAlignedRelayout(f.context(), shard, tiles));
  emit::RegisterAllocator& registers = f->register_allocator();
  const RegisterPair group0 = {registers.AllocateScalar(),
                               registers.AllocateScalar()};
  const RegisterPair group1 = {registers.AllocateScalar(),
                               registers.AllocateScalar()};
  f->output_registers()["whole"] = {group0, group1};
  const int32_t offset = registers.AllocateScalar();
  f->loop_offset_register() = offset;
  AppendEmptyProgram(f.context());
  const size_t first = f->programs().size();
  tiles::SyncFlags replay = f->sync_flags();
  const absl::Status status =
      EmitOutputRelayoutTransfers(f.context(), "whole", 3, 24, tiles, shard);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_EQ(f->programs().size(), first + 2);
  // The model's flags move on as the transfers' signals take them, for
  // the layers after to count from.
  for (size_t p = first - 1; p < f->programs().size(); ++p) {
    for (const isa::InstructionProto& instruction : f->programs()[p]) {
      if (instruction.has_dma() || instruction.has_sync_flag_operation() ||
          instruction.has_outfeed()) {
        program::ApplyInstructionSyncEffects(instruction, f->id_manager(),
                                             replay);
      }
    }
  }
  const tiles::TileCounterTable& model = f->sync_flags().tile_counters();
  int moved = 0;
  for (int32_t kind = 0; kind < model.kinds(); ++kind) {
    for (int32_t row = 0; row < model.rows(); ++row) {
      for (int32_t column = 0; column < model.columns(); ++column) {
        for (int32_t flag = 0; flag < model.flags(); ++flag) {
          const int32_t expected =
              replay.tile_counters().At(kind, row, column, flag);
          EXPECT_EQ(model.At(kind, row, column, flag), expected)
              << "counter " << kind << " of tile " << row << ", " << column;
          moved += expected != 0;
        }
      }
    }
  }
  EXPECT_GT(moved, 0);
  EXPECT_EQ(replay.global_counters(), f->sync_flags().global_counters());
  for (int32_t group : {0, 1}) {
    SCOPED_TRACE(group);
    isa::testing::ScalarCoreInterpreter core;
    core.scalar(group0[0]) = 1;
    core.scalar(group0[1]) = 0x2000;
    core.scalar(group1[0]) = 1;
    core.scalar(group1[1]) = 0x4000;
    core.scalar(offset) = 0x100;
    const absl::Status ran = core.Run(f->programs()[first + group]);
    ASSERT_TRUE(ran.ok()) << ran;
    ASSERT_FALSE(core.issued_descriptors().empty());
    uint32_t lowest = UINT32_MAX;
    for (const auto& descriptor : core.issued_descriptors()) {
      EXPECT_EQ(descriptor.address_high, 1u);
      lowest = std::min(lowest, descriptor.address_low);
    }
    EXPECT_EQ(lowest, (group == 0 ? 0x2000u : 0x4000u) + 24 + 0x100);
  }
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();

  // A shard merged by sync asks that of the transfer, which this chip's
  // movement refuses.
  tiles::OutputShardRecord merged;
  merged.merge_by_sync = true;
  f.state().Record(shard).output_shard = merged;
  EXPECT_EQ(
      EmitOutputRelayoutTransfers(f.context(), "whole", 3, 24, tiles, shard)
          .code(),
      absl::StatusCode::kUnimplemented);
}

// A result the layer leaves in wide memory (32-bit sums that only a
// scalar layer reads) leaves from its "partial_sum" rows: two tiles of
// two 256-byte rows each, sent from wide memory, one host DMA of their
// 1024 bytes, on the aligned road and on the staged one alike.
TEST(OutputTransfersTest, ResultsInWideMemoryLeaveFromTheirPartialSums) {
  constexpr int kInt32 = 2;
  std::unique_ptr<LayerGraph> graph = ::korvex::testing::GraphOf(
      {::korvex::testing::MakeInputLayer("a", 1, 1, 16),
       ::korvex::testing::MakeWideConvolutionLayer({0.5, 0.25}),
       ::korvex::testing::MakeLayer("scalar", layer_kind::kScalarOp, {"conv"},
                                    kInt32)});
  const Layer& sums = *graph->FindLayer("conv");
  ASSERT_FALSE(NeedsTensorOutput(sums));
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    testing::AddRingBuffers(tile, 1);
    model::TensorMemoryBuffer rows(
        256, 0, 4, tiles::WideLayout(1, 64, 1, 2, 1, 1, 64, 1, 1));
    rows.byte_address = 8 * 4;
    tile.wide_buffers[WideMemoryBufferKind::kPartialSum] = {rows};
    // The narrow piece a holding tile would have, smaller than its rows.
    if (tile.y == 0 && tile.x < 2)
      tile.output_buffer = testing::NarrowPiece(0, 11);
  });
  for (const bool aligned : {true, false}) {
    SCOPED_TRACE(aligned ? "aligned" : "staged");
    ContextFixture f(isa::testing::FirstGenerationChip(), CompilerOptions(),
                     graph->layers());
    emit::RegisterAllocator& registers = f->register_allocator();
    const RegisterPair scratch = {registers.AllocateScalar(),
                                  registers.AllocateScalar()};
    f->scratch_registers() = scratch;
    AppendEmptyProgram(f.context());
    const absl::Status status =
        aligned ? EmitOutputRelayoutTransfers(f.context(), "conv", 4, 0, tiles,
                                              sums)
                : EmitStagedShardTransfers(f.context(), "conv", 4, tiles, sums);
    ASSERT_TRUE(status.ok()) << status;
    int wide_sends = 0;
    isa::testing::ScalarCoreInterpreter core;
    core.scalar(scratch[0]) = 1;
    core.scalar(scratch[1]) = 0x8000;
    for (size_t p = 1; p < f->programs().size(); ++p) {
      for (const isa::InstructionProto& instruction : f->programs()[p]) {
        if (instruction.name() != "::WideToRing") continue;
        ++wide_sends;
        // From the partial sums' first row.
        EXPECT_EQ(instruction.dma().read().base_address(), 8u);
      }
      const absl::Status ran = core.Run(f->programs()[p]);
      ASSERT_TRUE(ran.ok()) << ran;
    }
    EXPECT_EQ(wide_sends, 2);
    ASSERT_EQ(core.issued_descriptors().size(), 1u);
    EXPECT_EQ(core.issued_descriptors()[0].address_low, 0x8000u);
    EXPECT_EQ(core.issued_descriptors()[0].length, 1024u);
    EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  }
}

}  // namespace
}  // namespace korvex::codegen
