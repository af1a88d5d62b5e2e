#include "codegen/layers/pooling/reduction_code.h"

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/core/testing/instruction_streams.h"
#include "codegen/movement/testing/v1_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "codegen/transfers/testing/transfer_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/traversal_streams.h"
#include "model/graph/layer_size_queries.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/testing/ordering_expectations.h"
#include "program/wait_checker.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using korvex::testing::AddQuantization;
using korvex::testing::GraphOf;
using korvex::testing::MakeInputLayer;
using korvex::testing::MakeLayer;
using Op = model::ReductionLayerParameters;
using ::testing::ElementsAre;

// An 8-bit input of `z` channels reduced over z by `op`. The graph is built
// as a MAX, which every operation shares up to its parameters: the model
// itself stops at MIN and unset operations when it is prepared.
std::unique_ptr<LayerGraph> ReductionGraph(int op, int z) {
  model::LayerProto input = MakeInputLayer("in", 1, 1, z);
  AddQuantization(input.mutable_output_type(), 0.5, 3);
  model::LayerProto reduction = MakeLayer("r", layer_kind::kReduction, {"in"});
  reduction.mutable_reduction()->set_op(Op::MAX);
  reduction.mutable_reduction()->add_dimensions(Op::Z);
  AddQuantization(reduction.mutable_output_type(), 0.5, 3);
  std::unique_ptr<LayerGraph> graph = GraphOf({input, reduction});
  graph->LayerByName("r").mutable_layer_proto().mutable_reduction()->set_op(
      Op::ReductionOperation(op));
  return graph;
}

// The program's movements and reductions, each reduction checked to be of
// operation `type`.
struct MovesAndReductions {
  int moves = 0;
  int reductions = 0;
};
MovesAndReductions CountMovesAndReductions(
    const std::vector<isa::InstructionProto>& program, int type) {
  MovesAndReductions counts;
  for (const isa::InstructionProto& instruction : program) {
    counts.moves += instruction.has_dma();
    if (instruction.has_tensor_operation()) {
      EXPECT_EQ(instruction.tensor_operation().operation().type(), type);
      ++counts.reductions;
    }
  }
  return counts;
}

TEST(ReductionCodeTest, OperationKindsAndRefusals) {
  struct Case {
    int op;
    int kind;  // 0: refused
  };
  for (const Case& c : std::vector<Case>{{Op::MAX, 2},
                                         {Op::SUM, 3},
                                         {Op::MEAN, 3},
                                         {Op::MIN, 0},
                                         {Op::LOGICAL_AND, 0},
                                         {Op::LOGICAL_OR, 0},
                                         {Op::REDUCTION_OP_UNSPECIFIED, 0}}) {
    SCOPED_TRACE(c.op);
    auto graph = ReductionGraph(c.op, 16);
    const Layer& layer = graph->LayerByName("r");
    const absl::StatusOr<int32_t> kind = ReductionOperationKind(layer);
    testing::ContextFixture fixture;
    fixture->programs().emplace_back();
    EXPECT_EQ(CoversReduction(fixture.context(), layer), c.kind != 0);
    if (c.kind != 0) {
      ASSERT_TRUE(kind.ok()) << kind.status();
      EXPECT_EQ(*kind, c.kind);
      continue;
    }
    EXPECT_EQ(kind.status(),
              absl::FailedPreconditionError("Unsupported reduction op"));
    // The refusal comes before any instruction.
    EXPECT_EQ(GenerateReductionCode(fixture.context(), layer, LayerTileInfo()),
              kind.status());
    EXPECT_TRUE(fixture->current_program().empty());
  }
  // No other layer kind reduces.
  model::LayerProto input = MakeInputLayer("in", 1, 1, 16);
  auto graph =
      GraphOf({input, MakeLayer("v", layer_kind::kVector, {"in", "in"})});
  EXPECT_EQ(ReductionOperationKind(graph->LayerByName("v")).status().code(),
            absl::StatusCode::kFailedPrecondition);
}

TEST(ReductionCodeTest, LongMaximaOfBytesTakeTwoStages) {
  // Narrow rows of 4 bytes: 1024 / 4 + 48 = 304 < 1024; 48 / 4 + 48 = 60
  // is not below 48.
  testing::ContextFixture fixture;
  EXPECT_TRUE(UsesTwoStageReduction(
      fixture.context(), ReductionGraph(Op::MAX, 1024)->LayerByName("r")));
  EXPECT_FALSE(UsesTwoStageReduction(
      fixture.context(), ReductionGraph(Op::MAX, 48)->LayerByName("r")));
  EXPECT_FALSE(UsesTwoStageReduction(
      fixture.context(), ReductionGraph(Op::SUM, 1024)->LayerByName("r")));
}

// The reduction's wide double buffer at wide row 40, laid out as the
// wide-memory planner lays out a reduction's: two halves of `rows` rows
// (four for a long maximum over z, else one) of one z each.
model::TensorMemoryBuffer ReductionBuffer(int32_t rows) {
  model::TensorMemoryBuffer buffer(
      256, 0, 4, tiles::WideLayout(1, 1, 1, rows, 1, 1, 1, 1, 2));
  buffer.byte_address = 40 * 4;
  return buffer;
}

// Tile (0, 0) alone holds output: work items [empty, holding] of a 4 x 1 x
// 64 input at `input_address`, each tile with its wide "reduction" buffer.

LayerTileInfo WorkItemTiles(int32_t input_address = 0) {
  return testing::TileGrid(4, 4, [input_address](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x == 0;
    const model::TensorLayout input = testing::Box({0, 0}, {0, 3}, 64);
    const model::TensorLayout output = testing::Box({0, 0}, {0, 3}, 4);
    tile.input_buffers = {testing::NarrowBuffer(input, input, input_address)};
    tile.output_buffer = testing::NarrowBuffer(
        output, holds ? output : testing::EmptyBox(), 4096);
    tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] =
        tile.output_buffer.slice().box;
    tile.wide_buffers[WideMemoryBufferKind::kReduction] = {ReductionBuffer(1)};
    tile.input_regions.emplace();
    for (bool item : {false, true}) {
      TileInputRegion& region = tile.input_regions->emplace_back();
      region.buffers = tile.input_buffers;
      region.buffer = testing::NarrowBuffer(
          output, item && holds ? output : testing::EmptyBox(), 4096);
    }
  });
}

// Whether each reduction of the program signals its work item's progress
// (flag 0) once its output is written, in program order.
std::vector<bool> ProgressSignals(
    const std::vector<isa::InstructionProto>& program) {
  std::vector<bool> signals;
  for (const isa::InstructionProto& instruction : program) {
    if (!instruction.has_tensor_operation()) continue;
    const isa::TtuConfigProto& write =
        instruction.tensor_operation().memory_write();
    signals.push_back(write.sync_producers_size() > 0 &&
                      write.sync_producers(0).enabled());
  }
  return signals;
}

TEST(ReductionCodeTest, EmptyWorkItemsAreSkipped) {
  auto graph = ReductionGraph(Op::SUM, 64);
  const Layer& layer = graph->LayerByName("r");
  // Two threads per tile: one flag bank per work item.
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_threads_per_tile(2);
  testing::ContextFixture f(chip, CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const absl::Status status =
      GenerateReductionCode(f.context(), layer, WorkItemTiles());
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  // One movement and one sum, for the second item only.
  const MovesAndReductions sums =
      CountMovesAndReductions(f->current_program(), 3);
  EXPECT_EQ(sums.moves, 1);
  EXPECT_EQ(sums.reductions, 1);
  // The sum writes the layer's output: the relocation that follows waits
  // for its signal.
  EXPECT_THAT(ProgressSignals(f->current_program()), ElementsAre(true));
}

// The input's move into wide memory reads from the input's own row, and the
// reduction's main walk only counts: it starts at 0 and addresses nothing.
TEST(ReductionCodeTest, StreamsStartWhereTheirBuffersLie) {
  auto graph = ReductionGraph(Op::SUM, 64);
  const Layer& layer = graph->LayerByName("r");
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_threads_per_tile(2);
  testing::ContextFixture f(chip, CompilerOptions(), graph->layers());
  f->programs().resize(1);
  // Narrow rows of 4 bytes: byte 160 is row 40.
  const absl::Status status = GenerateReductionCode(
      f.context(), layer, WorkItemTiles(/*input_address=*/160));
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  // The move waits for the previous reduction of its half (counter 1, one
  // behind) and signals each half it fills; the reduction waits for the
  // first half (counter 13 at 1) on its halves' loop, writes the output
  // through the non-linear unit and takes no zero point of its own.
  int moves = 0;
  int reductions = 0;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (instruction.has_dma()) {
      ++moves;
      EXPECT_EQ(isa::testing::StreamHeader(instruction, "read").base_address,
                40u);
      EXPECT_EQ(testing::WriteConditions(instruction),
                (testing::Conditions{{1, 0xFFFF}}));
      EXPECT_THAT(testing::StreamText(instruction.dma().write()),
                  ::testing::EndsWith(" signals 0"));
    }
    if (instruction.has_tensor_operation()) {
      ++reductions;
      const isa::TensorOperationProto& op = instruction.tensor_operation();
      ASSERT_EQ(op.sync_flags_size(), 1);
      EXPECT_EQ(op.sync_flags(0).flag().tile_flag(), 13);
      EXPECT_EQ(op.sync_flags(0).initial_value(), 1);
      // At the loop over the halves: the first, as each half is one row.
      EXPECT_EQ(op.sync_flags(0).loop_index(), 0u);
      EXPECT_EQ(op.operation().output_mode(), isa::RANGE3_1);
      EXPECT_EQ(op.operation().value_16bit(), 0);
      const isa::testing::TraversalHeader main =
          isa::testing::StreamHeader(instruction, "main_operation");
      EXPECT_EQ(main.base_address, 0u) << isa::testing::ToString(main);
      EXPECT_THAT(main.addressed, ::testing::Each(false))
          << isa::testing::ToString(main);
    }
  }
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(reductions, 1);
}

// A tile with a wide "partial_sum" buffer (at wide row 80) reads its sums
// channel by channel inside the passes over its input's positions: the
// input's 64 channels inner, the two passes its 2 x 4 positions take
// outer.
TEST(ReductionCodeTest, PartialSumsAreWalkedChannelsInside) {
  auto graph = ReductionGraph(Op::SUM, 64);
  const Layer& layer = graph->LayerByName("r");
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  chip.mutable_tile_config()->set_threads_per_tile(2);
  testing::ContextFixture f(chip, CompilerOptions(), graph->layers());
  f->programs().resize(1);
  LayerTileInfo tiles = WorkItemTiles();
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) {
      const model::TensorLayout input = testing::Box({0, 1}, {0, 3}, 64);
      tile.input_buffers = {testing::NarrowBuffer(input, input, 0)};
      for (TileInputRegion& region : *tile.input_regions) {
        region.buffers = tile.input_buffers;
      }
      model::TensorMemoryBuffer sums(
          256, 0, 4, tiles::WideLayout(1, 1, 1, 1, 1, 1, 1, 1, 2));
      sums.byte_address = 80 * 4;
      tile.wide_buffers[WideMemoryBufferKind::kPartialSum] = {sums};
    }
  }
  const absl::Status status = GenerateReductionCode(f.context(), layer, tiles);
  ASSERT_TRUE(status.ok()) << status;
  int reductions = 0;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (!instruction.has_tensor_operation()) continue;
    ++reductions;
    EXPECT_THAT(testing::StreamText(
                    instruction.tensor_operation().wide_memory_read_for_sums()),
                ::testing::StartsWith("base_address: 320 loops: [{limit: 63 "
                                      "step: 1}, {limit: 1 step: 1}, "));
  }
  EXPECT_EQ(reductions, 1);
}

TEST(ReductionCodeTest, LongMaximumReducesInTwoStages) {
  // 256 / 4 + 48 = 112 < 256: two stages.
  auto graph = ReductionGraph(Op::MAX, 256);
  const Layer& layer = graph->LayerByName("r");
  testing::ContextFixture f(isa::testing::FirstGenerationChip(),
                            CompilerOptions(), graph->layers());
  f->programs().resize(1);
  const tiles::SyncFlags before = f->sync_flags();
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    const bool holds = tile.y == 0 && tile.x == 0;
    const model::TensorLayout input = testing::Box({0, 0}, {0, 0}, 256);
    const model::TensorLayout maxima = testing::Box({0, 0}, {0, 0}, 4);
    const model::TensorLayout output = testing::Box({0, 0}, {0, 0}, 4);
    tile.input_buffers = {testing::NarrowBuffer(input, input, 0)};
    tile.output_buffer = testing::NarrowBuffer(
        output, holds ? output : testing::EmptyBox(), 4096);
    tile.slices[NarrowMemorySliceKind::kUnionOutputSlice] =
        tile.output_buffer.slice().box;
    tile.narrow_buffers.insert_or_assign(
        NarrowMemoryBufferKind::kReductionMaxZBuffer,
        testing::NarrowBuffer(maxima, maxima, 2048));
    tile.wide_buffers[WideMemoryBufferKind::kReduction] = {ReductionBuffer(4)};
  });
  const absl::Status status = GenerateReductionCode(f.context(), layer, tiles);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {f->current_program()}, f->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({f->current_program()}, f->config(),
                                          &before);
  // The tile into its maxima, then the maxima into the output: a movement
  // and a maximum each.
  const MovesAndReductions maxima =
      CountMovesAndReductions(f->current_program(), 2);
  EXPECT_EQ(maxima.moves, 2);
  EXPECT_EQ(maxima.reductions, 2);
  // Only the second stage writes the output and signals it.
  EXPECT_THAT(ProgressSignals(f->current_program()), ElementsAre(false, true));
  // Between the stages one fence drains the first and starts its flags
  // (1, 13) again from 0: the second stage's waits count from there,
  // however many passes the first took.
  int stage_fences = 0;
  for (const isa::InstructionProto& instruction : f->current_program()) {
    if (!instruction.has_sync_flag_operation()) continue;
    const isa::SyncFlagOperationProto& fence =
        instruction.sync_flag_operation();
    // Full fences start every flag again; the stage fence only its two.
    if (fence.flag_mask_size() <= 13 || fence.flag_mask(0) ||
        !fence.flag_mask(1) || !fence.flag_mask(13)) {
      continue;
    }
    EXPECT_EQ(fence.flag_value(), 0);
    ++stage_fences;
  }
  EXPECT_EQ(stage_fences, 1);
}

TEST(ReductionCodeTest, MaximaOverNegativeBoundsStartFromMinusInfinity) {
  // A bfloat16 maximum over z on a chip that flags negative bounds.
  model::LayerProto input = MakeInputLayer("in", 1, 1, 64);
  input.mutable_output_type()->set_data_type(model::BFLOAT16);
  model::LayerProto reduction = MakeLayer("r", layer_kind::kReduction, {"in"});
  reduction.mutable_reduction()->set_op(Op::MAX);
  reduction.mutable_reduction()->add_dimensions(Op::Z);
  reduction.mutable_output_type()->set_data_type(model::BFLOAT16);
  std::unique_ptr<LayerGraph> graph = GraphOf({input, reduction});
  const Layer& layer = graph->LayerByName("r");
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_features()->set_flag_9(true);
  // Two threads: the work items [empty, holding] of WorkItemTiles. The
  // start moves on bank 0, the maximum that reads it runs on bank 1.
  chip.mutable_tile_config()->set_threads_per_tile(2);
  testing::ContextFixture f(chip, CompilerOptions(), graph->layers());
  ASSERT_TRUE(MaxOverNegativeBound(layer, chip));
  EXPECT_TRUE(CoversReduction(f.context(), layer));
  f->programs().resize(1);
  const tiles::SyncFlags before = f->sync_flags();
  LayerTileInfo tiles = WorkItemTiles();
  for (std::vector<TileInfo>& row : tiles.rows) {
    for (TileInfo& tile : row) {
      const model::TensorLayout word = testing::Box({0, 0}, {0, 0}, 4);
      tile.narrow_buffers.insert_or_assign(
          NarrowMemoryBufferKind::kMaxPoolPartialSumErrata,
          testing::NarrowBuffer(word, word, 1024));
      model::TensorMemoryBuffer sums(
          256, 5, 4, tiles::WideLayout(1, 2, 1, 1, 1, 1, 2, 1, 2));
      sums.byte_address = 80 * 4;
      tile.wide_buffers[WideMemoryBufferKind::kPartialSum] = {sums};
    }
  }
  const absl::Status status = GenerateReductionCode(f.context(), layer, tiles);
  ASSERT_TRUE(status.ok()) << status;
  EXPECT_TRUE(f.Encode().ok()) << f.Encode();
  for (const program::UnsatisfiedWait& wait : program::FindUnsatisfiedWaits(
           {f->current_program()}, f->id_manager(), before)) {
    ADD_FAILURE() << program::UnsatisfiedWaitToString(wait);
  }
  program::testing::ExpectAccessesOrdered({f->current_program()}, f->config(),
                                          &before);
  // The start moves into every tile's wide sums before the first maximum.
  int first_start = -1;
  int first_maximum = -1;
  const auto& program = f->current_program();
  for (int i = 0; i < static_cast<int>(program.size()); ++i) {
    if (first_start < 0 && program[i].has_dma() &&
        program[i].dma().dma_opcode() == 4 &&
        testing::EnabledTiles(program[i]).size() == 16) {
      first_start = i;
    }
    if (first_maximum < 0 && program[i].has_tensor_operation()) {
      first_maximum = i;
    }
  }
  EXPECT_GE(first_start, 0);
  EXPECT_LT(first_start, first_maximum);
}

}  // namespace
}  // namespace korvex::codegen
