#include "codegen/layers/pooling/normalization_code.h"

#include <map>
#include <memory>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/traversal_streams.h"
#include "model/build/model_builder.h"
#include "model/testing/layer_protos.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "support/internal_errors.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using korvex::testing::AddQuantization;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;
using testing::Box;
using testing::EmptyBox;
using testing::NarrowBuffer;

// An L2 normalisation of a `batch` x 2 x 4 x `depth` input.
std::unique_ptr<LayerGraph> NormalizationGraph(int batch = 1, int depth = 16) {
  model::LayerProto input = MakeInputLayer("in", 2, 4, depth);
  korvex::testing::FillRegion(input.mutable_input()->mutable_shape(), batch, 2,
                              4, depth);
  korvex::testing::FillRegion(input.mutable_input()->mutable_padded_shape(),
                              batch, 2, 4, depth);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  model::LayerProto norm =
      MakeLayer("norm", layer_kind::kNormalization, {"in"});
  norm.set_actv_function(model::RECIPROCAL_SQRT);
  norm.mutable_normalization()
      ->mutable_normalization_type()
      ->mutable_l2_normalization()
      ->set_epsilon(0.001f);
  AddQuantization(norm.mutable_output_type(), 0.25, 128, 256);
  ModelBuilder builder;
  builder.AddLayer(input);
  builder.AddLayer(norm);
  return BuildLayerGraph(builder);
}

// The top row's first three tiles hold the whole 2 x 4 x 16 output, read
// from byte 512; every tile has its statistics buffer and both wide buffers.
// The statistics buffers of a tile whose positions `statistics` covers:
// narrow rows of 8 bytes, wider than the 4 statistics bytes of a position,
// and, as the wide planner lays them out, double-buffered single lines,
// four rows per half for the statistics.
void AddStatisticsBuffers(TileInfo& tile,
                          const model::TensorLayout& statistics) {
  model::MemoryBuffer scaling = NarrowBuffer(statistics, statistics, 2048);
  scaling.row_width = 8;
  tile.narrow_buffers.insert_or_assign(
      NarrowMemoryBufferKind::kNormalizationScalingValues, scaling);
  auto wide = [](int32_t rows, int32_t row) {
    model::TensorMemoryBuffer buffer(
        256, 0, 4, tiles::WideLayout(1, 1, 1, rows, 1, 1, 1, 1, 2));
    buffer.byte_address = row * 4;
    return buffer;
  };
  tile.wide_buffers[WideMemoryBufferKind::kReduction] = {wide(4, 40)};
  tile.wide_buffers[WideMemoryBufferKind::kNormalization] = {wide(1, 80)};
}

LayerTileInfo NormalizationTiles() {
  return testing::TileGrid(4, 4, [](TileInfo& tile) {
    const model::TensorLayout box = Box({0, 1}, {0, 3}, 16);
    const bool holds = tile.y == 0 && tile.x < 3;
    tile.input_buffers = {NarrowBuffer(box, box, 512)};
    tile.output_buffer = NarrowBuffer(box, holds ? box : EmptyBox(), 4096);
    tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] =
        tile.output_buffer.slice().box;
    AddStatisticsBuffers(tile, Box({0, 1}, {0, 3}, 4));
  });
}

TEST(NormalizationCodeTest, TwoPassesPerTileHoldingOutput) {
  auto graph = NormalizationGraph();
  const Layer& layer = graph->LayerByName("norm");
  testing::ContextFixture f(isa::testing::FirstGenerationChip(),
                            CompilerOptions(), graph->layers());
  EXPECT_TRUE(CoversNormalization(f.context(), layer));
  f->programs().resize(1);
  const tiles::SyncFlags before = f->sync_flags();
  const absl::Status status =
      GenerateNormalizationCode(f.context(), layer, NormalizationTiles());
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {f->current_program()}, f->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({f->current_program()}, f->config(),
                                          &before);
  // Per pass a movement and an operation on the tiles holding output: the
  // statistics (a reduction, kind 1) without field 58, then the output
  // with 12 in it.
  std::vector<int> values_58;
  std::vector<int> moved_tiles;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.has_dma() && instruction.dma().dma_opcode() == 4) {
      for (int tile : testing::EnabledTiles(instruction)) {
        moved_tiles.push_back(tile);
      }
    }
    // Both passes read the input from its own row (byte 512 in rows of 4).
    if (instruction.has_dma()) {
      EXPECT_EQ(isa::testing::StreamHeader(instruction, "read").base_address,
                128u);
    }
    if (!instruction.has_tensor_operation()) continue;
    const auto& operation = instruction.tensor_operation().operation();
    EXPECT_EQ(operation.type(), 1);
    // The main walk and the positions only count: from 0, addressing
    // nothing.
    for (const char* stream : {"main_operation", "wide_memory_read_for_sums"}) {
      const isa::testing::TraversalHeader counted =
          isa::testing::StreamHeader(instruction, stream);
      EXPECT_EQ(counted.base_address, 0u) << isa::testing::ToString(counted);
      EXPECT_THAT(counted.addressed, ::testing::Each(false))
          << isa::testing::ToString(counted);
    }
    // The statistics count whole rows of their buffer, not its depth.
    if (values_58.empty()) {
      EXPECT_EQ(
          instruction.tensor_operation().default_z_out_block_valid_count(), 8);
      EXPECT_EQ(instruction.tensor_operation().last_z_out_block_valid_count(),
                8);
    }
    values_58.push_back(operation.has_value_58() ? operation.value_58() : -1);
    EXPECT_EQ(testing::EnabledTiles(instruction), (std::vector<int>{0, 1, 2}));
  }
  EXPECT_EQ(values_58, (std::vector<int>{-1, 12}));
  EXPECT_EQ(moved_tiles, (std::vector<int>{0, 1, 2, 0, 1, 2}));
}

// The output pass starts once the statistics pass has settled (the
// reductions signal no counter the output's moves could wait on); its
// operation writes each window through the non-linear unit and signals
// once its whole output is written.
TEST(NormalizationCodeTest, OutputPassFollowsTheSettledStatistics) {
  auto graph = NormalizationGraph();
  testing::ContextFixture f(isa::testing::FirstGenerationChip(),
                            CompilerOptions(), graph->layers());
  f->programs().resize(1);
  ASSERT_TRUE(GenerateNormalizationCode(f.context(), graph->LayerByName("norm"),
                                        NormalizationTiles())
                  .ok());
  std::vector<std::string> kinds;
  const isa::InstructionProto* output = nullptr;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.has_tensor_operation()) {
      kinds.push_back("operation");
      output = &instruction;
    } else if (instruction.has_dma() && instruction.dma().dma_opcode() == 4) {
      kinds.push_back("move");
    } else if (instruction.name() == "::fence") {
      kinds.push_back("fence");
    }
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"fence", "move", "operation", "fence",
                                      "move", "operation", "fence"}));
  ASSERT_NE(output, nullptr);
  const auto& operation = output->tensor_operation();
  EXPECT_TRUE(operation.operation().output_flag());
  EXPECT_EQ(operation.operation().output_mode(), isa::RANGE3_1);
  EXPECT_EQ(testing::StreamText(operation.memory_write()),
            "base_address: 4096 loops: [{limit: 12 step: 4 address}, {limit: "
            "48 step: 16 address}, {limit: 64 step: 64 address}, {limit: 0 "
            "step: 128 address}, {limit: 0 step: 1}, {limit: 0 step: 1}, "
            "{limit: 0 step: 1}, {limit: 0 step: 1}] signals 4");
}

// Rows the producer relayed into a tile from other tiles land with no
// fence of the tile waiting for them: the statistics moves read the input
// once every halo received into the tile has landed, each tile on its own
// counts, and the output pass, after the statistics have settled, waits
// for none.
TEST(NormalizationCodeTest, StatisticsMovesWaitForTheRelayedHalos) {
  auto graph = NormalizationGraph();
  testing::ContextFixture f(isa::testing::FirstGenerationChip(),
                            CompilerOptions(), graph->layers());
  f->programs().resize(1);
  // Receives from below (5), above (3), the right (4) and the left (6).
  tiles::TileCounterTable& counters = f->sync_flags().mutable_tile_counters();
  counters.At(5, 0, 0, 0) = 2;
  counters.At(4, 0, 0, 0) = 1;
  counters.At(5, 0, 1, 0) = 1;
  counters.At(3, 0, 1, 0) = 3;
  counters.At(6, 0, 2, 0) = 4;
  ASSERT_TRUE(GenerateNormalizationCode(f.context(), graph->LayerByName("norm"),
                                        NormalizationTiles())
                  .ok());
  std::map<int, std::vector<testing::Conditions>> waits;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (!instruction.has_dma() || instruction.dma().dma_opcode() != 4) {
      continue;
    }
    for (int tile : testing::EnabledTiles(instruction)) {
      waits[tile].push_back(testing::ReadConditions(instruction));
    }
  }
  using C = testing::Conditions;
  EXPECT_EQ(waits[0], (std::vector<C>{{{5, 2}, {3, 0}, {4, 1}, {6, 0}}, {}}));
  EXPECT_EQ(waits[1], (std::vector<C>{{{5, 1}, {3, 3}, {4, 0}, {6, 0}}, {}}));
  EXPECT_EQ(waits[2], (std::vector<C>{{{5, 0}, {3, 0}, {4, 0}, {6, 4}}, {}}));
  EXPECT_EQ(waits.size(), 3u);
}

// Two tiles split the columns of 136 channels, more than one chunk of the
// relocation's moves, and each needs the other's nearest column. The sends
// of those columns, chunk by chunk, wait for the sending tile's output
// operation, which signals once.
TEST(NormalizationCodeTest, HaloSendsOfSeveralChunksWaitForTheOneSignal) {
  constexpr int32_t kDepth = 136;
  auto graph = NormalizationGraph(1, kDepth);
  testing::ContextFixture f(isa::testing::FirstGenerationChip(),
                            CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x < 2;
    const model::TensorLayout own =
        Box({0, 1}, {tile.x * 2, tile.x * 2 + 1}, kDepth);
    const model::TensorLayout allocated =
        tile.x == 0   ? Box({0, 1}, {0, 2}, kDepth)
        : tile.x == 1 ? Box({0, 1}, {1, 3}, kDepth)
                      : own;
    tile.input_buffers = {NarrowBuffer(allocated, own, 512)};
    tile.output_buffer =
        NarrowBuffer(allocated, holds ? own : EmptyBox(), 4096);
    // One work item, whose progress the sends wait for.
    TileInputRegion item;
    item.buffer = tile.output_buffer;
    tile.input_regions = std::vector<TileInputRegion>{item};
    tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] =
        holds ? allocated.box : EmptyBox().box;
    tile.slices[NarrowMemorySliceKind::kUnionValidOutputSlice] = allocated.box;
    AddStatisticsBuffers(tile, Box({0, 1}, {tile.x * 2, tile.x * 2 + 1}, 4));
  });
  const tiles::SyncFlags before = f->sync_flags();
  const absl::Status status =
      GenerateNormalizationCode(f.context(), graph->LayerByName("norm"), tiles);
  ASSERT_TRUE(status.ok()) << status;
  ASSERT_TRUE(f.Encode().ok()) << f.Encode();
  int sends = 0;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.has_dma() && instruction.dma().dma_opcode() == 0) ++sends;
  }
  EXPECT_GT(sends, 0);
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {f->current_program()}, f->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({f->current_program()}, f->config(),
                                          &before);
}

TEST(NormalizationCodeTest, SeveralBatchesAreRefusedBeforeAnything) {
  auto graph = NormalizationGraph(2);
  testing::ContextFixture f(isa::testing::FirstGenerationChip(),
                            CompilerOptions(), graph->layers());
  f->programs().resize(1);
  EXPECT_FALSE(CoversNormalization(f.context(), graph->LayerByName("norm")));
  EXPECT_EQ(GenerateNormalizationCode(f.context(), graph->LayerByName("norm"),
                                      NormalizationTiles()),
            CompilerInternalError());
  EXPECT_TRUE(f->current_program().empty());
}

}  // namespace
}  // namespace korvex::codegen
