// DYNAMIC_UPDATE_SLICE of a tensor kept in the tiles, on copies of the
// embedded chip with virtual channels and the tiles' update DMA, through
// the real compile and model code generation: the update is staged on
// every tile, input 0 copied into the output, and predicated copies write
// the staged row at the tile and row the run-time index names. No chip we
// ship has the update DMA, so no real model takes this road.

#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "emit/scalar_memory_allocator.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/builders/data_layer_builders.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "program/ordering_checker.h"
#include "support/internal_errors.h"

namespace korvex::frontend {
namespace {

using isa::InstructionProto;

ChipConfig UpdateChip() {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_interconnect()->set_mesh_enabled(true);
  config.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  config.mutable_tile_config()->set_tile_register_header_bits(true);
  config.mutable_sync_flags()->set_sync_flags_per_tile(21);
  // Fences reach the narrow-to-narrow copies' pipeline.
  config.mutable_tile_config()->set_sync_wait_units(11);
  return config;
}

bool IsNarrowCopy(const InstructionProto& instruction) {
  return instruction.has_dma() && instruction.dma().dma_opcode() == 6;
}

bool PicksItsTiles(const InstructionProto& instruction) {
  return instruction.tile_control().tiles_from_register();
}

// "data" (8 rows of 4 x 16) with one row "update" written at the index
// "begin", on 4 x 4 tiles of 2 rows each.
struct GeneratedUpdate {
  test_graphs::CompiledPartition compiled;
  codegen::Program program;
  codegen::Program layer;  // What the DYNAMIC_UPDATE_SLICE emitted.
  model::ScalarMemoryBuffer index{0, 0};
};

// Loop layers around the update: J enters H, A steps by `step`, C
// compares, the latch B goes back to H or on to E; 8 passes when A counts
// (adds 1), a count the loops do not know otherwise.
std::unique_ptr<LayerGraph> LoopLayers(
    model::ScalarOpLayerParameters::ScalarOperation step) {
  using korvex::testing::MakeBranchLayer;
  using korvex::testing::MakeEntranceLayer;
  using korvex::testing::MakeJumpLayer;
  using korvex::testing::MakeScalarOpLayer;
  using ScalarOp = model::ScalarOpLayerParameters;
  model::LayerProto branch =
      MakeBranchLayer("B", {"C", "A"}, "H", "E", /*taken_inputs=*/1);
  branch.mutable_branch_op()->set_condition("C");
  std::vector<model::LayerProto> layers = {
      korvex::testing::MakeInputLayer("in", 1, 1, 1),
      MakeJumpLayer("J", {"in"}, "H"),
      MakeEntranceLayer("H", {"J", "B"}, {"x"}),
      MakeScalarOpLayer("A", {"x"}, step, 1),
      MakeScalarOpLayer("C", {"A"}, ScalarOp::LESS, 8),
      branch,
      MakeEntranceLayer("E", {"B"})};
  for (model::LayerProto& layer : layers) {
    korvex::testing::AddQuantization(layer.mutable_output_type(), 1.0, 0);
  }
  return korvex::testing::GraphOf(layers);
}

// With `loop`, the update is generated as a member of the loop's layers
// (after A), so that the model's loops count its passes.
GeneratedUpdate GenerateUpdate(const ChipConfig& config,
                               const LayerGraph* loop = nullptr) {
  GeneratedUpdate generated;
  model::LayerProto out =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {"dus"});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 1,
                              8, 4, 16);
  const std::unique_ptr<LayerGraph> source = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("data", 8, 4, 16),
       korvex::testing::MakeInputLayer("begin", 1, 1, 1, 2),
       korvex::testing::MakeInputLayer("update", 1, 4, 16),
       model::MakeDynamicUpdateSliceLayer("dus", model::DIMENSION_MODE_Y,
                                          "data", "update", "begin",
                                          model::PRIMARY_LOCATION),
       out});
  generated.compiled = test_graphs::CompileLayerGraph(
      *source, config, DefaultCompilerOptionsForChip(config));
  codegen::ModelCodeGenerator& context =
      *generated.compiled.compilation->code_generator();
  codegen::LayerGeneratorTable table =
      codegen::testing::FencedInputsWithScalarIndex("begin", &generated.index);
  if (loop != nullptr) {
    const codegen::LayerGeneratorEntry entry =
        *table.Find(layer_kind::kDynamicUpdateSlice);
    table.Add(
        layer_kind::kDynamicUpdateSlice,
        [entry, loop](codegen::ModelCodeGenerator& c, const Layer& layer,
                      const LayerTileInfo& tiles) {
          std::vector<Layer*> members = loop->layers();
          members.insert(members.begin() + 4, const_cast<Layer*>(&layer));
          c.set_graph_loops(
              std::make_unique<GraphLoopAnalysis>(AnalyzeGraphLoops(members)));
          const absl::Status status = entry.generate(c, layer, tiles);
          c.set_graph_loops(std::make_unique<GraphLoopAnalysis>(
              AnalyzeGraphLoops(c.compile_target().layers())));
          return status;
        },
        entry.admits);
  }
  codegen::testing::RecordLayerCode(table, layer_kind::kDynamicUpdateSlice,
                                    &generated.layer);
  std::thread([&] {
    generated.program = codegen::testing::GenerateCheckedModelCode(
        config, context, *generated.compiled.graph, table, nullptr,
        codegen::testing::OrderingCheck::kChecked);
  }).join();
  return generated;
}

const InstructionProto* RegisterLoad(const codegen::Program& code) {
  for (const InstructionProto& instruction : code) {
    if (instruction.has_tile_register_access()) return &instruction;
  }
  return nullptr;
}

// The staging: every tile receives each row-0 tile's piece of the update
// into its place in the tile's staging buffer. The untouched data: one
// copy of input 0 into the output on every tile, before the copies of the
// update. The address: every tile's register 1 loaded from the scalar
// register the start's byte address is computed in.
TEST(DynamicUpdateSliceTilesModelsTest, StagesCopiesAndLoadsTheAddress) {
  const ChipConfig config = UpdateChip();
  const GeneratedUpdate generated = GenerateUpdate(config);
  const codegen::ModelCodeGenerator& context =
      *generated.compiled.compilation->code_generator();
  const LayerTileInfo& tiles =
      generated.compiled.compilation->compile_state()->TileInfoOf(
          *generated.compiled.graph->FindLayer("dus"));
  const int32_t unit = config.tile_config().narrow_memory_row_bytes();
  const int32_t grid = context.grid_tile_count();
  ASSERT_EQ(grid, 16);
  ASSERT_EQ(context.parallelism().group_tile_rows(), 4);
  ASSERT_EQ(context.parallelism().group_tile_columns(), 4);

  // (tile, write row) of every receive; the sends read the update pieces.
  std::set<std::pair<int32_t, int32_t>> received;
  std::multiset<int32_t> sent;
  for (const InstructionProto& instruction : generated.layer) {
    if (instruction.name() == "::RingToNarrow") {
      ASSERT_EQ(instruction.tile_enables_size(), grid);
      for (int32_t t = 0; t < grid; ++t) {
        if (instruction.tile_enables(t)) {
          EXPECT_TRUE(
              received
                  .insert({t, static_cast<int32_t>(
                                  instruction.dma().write().base_address())})
                  .second);
        }
      }
    }
    if (instruction.name() == "::NarrowToRing") {
      sent.insert(
          static_cast<int32_t>(instruction.dma().read().base_address()));
    }
  }
  std::set<std::pair<int32_t, int32_t>> staged;
  std::multiset<int32_t> pieces;
  for (int32_t t = 0; t < grid; ++t) {
    const TileInfo& tile = tiles.rows[t / 4][t % 4];
    const model::MemoryBuffer& staging = tile.narrow_buffers.at(
        NarrowMemoryBufferKind::kDynamicUpdateSliceTemporary);
    for (int32_t c = 0; c < 4; ++c) {
      staged.insert({t, (staging.address() + c * 16) / unit});
      const model::MemoryBuffer& update = tiles.rows[0][c].input_buffers.at(1);
      pieces.insert((update.address() + update.SliceByteOffset()) / unit);
    }
  }
  EXPECT_EQ(received, staged);
  EXPECT_EQ(sent, pieces);

  const InstructionProto* load = RegisterLoad(generated.layer);
  ASSERT_NE(load, nullptr);
  EXPECT_EQ(load->tile_register_access().first_register(), 1u);
  EXPECT_EQ(load->tile_register_access().value_source(), isa::RANGE4_2);
  EXPECT_EQ(load->id().kind(), 1);
  EXPECT_EQ(load->tile_enables_size(), grid);
  for (bool enabled : load->tile_enables()) EXPECT_TRUE(enabled);

  // Before the load: the copy of input 0 on every tile, unpredicated.
  const model::MemoryBuffer& input = tiles.rows[0][0].input_buffers.at(0);
  const model::MemoryBuffer& output = tiles.rows[0][0].output_buffer;
  int copies = 0;
  for (const InstructionProto& instruction : generated.layer) {
    if (&instruction == load) break;
    if (!IsNarrowCopy(instruction)) continue;
    ++copies;
    EXPECT_FALSE(PicksItsTiles(instruction));
    EXPECT_EQ(instruction.dma().read().base_address(), input.address());
    EXPECT_EQ(instruction.dma().write().base_address(), output.address());
    EXPECT_EQ(instruction.tile_enables_size(), grid);
    for (bool enabled : instruction.tile_enables()) EXPECT_TRUE(enabled);
  }
  EXPECT_EQ(copies, 1);
}

// A loop of as many passes as the output has rows writes every row: the
// copy of input 0 is left out. A loop whose passes are not known copies
// it, as outside loops. The update's copies stay in both.
TEST(DynamicUpdateSliceTilesModelsTest,
     ALoopOverEveryRowCopiesNoUntouchedData) {
  using ScalarOp = model::ScalarOpLayerParameters;
  const struct {
    ScalarOp::ScalarOperation step;
    int untouched_copies;
  } cases[] = {{ScalarOp::ADD, 0}, {ScalarOp::MULTIPLY, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const std::unique_ptr<LayerGraph> loop = LoopLayers(c.step);
    const GeneratedUpdate generated = GenerateUpdate(UpdateChip(), loop.get());
    int plain = 0;
    int picked = 0;
    for (const InstructionProto& instruction : generated.layer) {
      if (!IsNarrowCopy(instruction)) continue;
      ++(PicksItsTiles(instruction) ? picked : plain);
    }
    EXPECT_EQ(plain, c.untouched_copies);
    EXPECT_EQ(picked, 4);
  }
}

// The scalar core run with the index: each column's copy of the update
// runs only on that column's tile in the tile row holding the start (2
// rows a tile), reads the column's piece of the staging buffer, selects
// tile register 1 for its base, and that register holds the start row's
// byte address in the tile's output.
TEST(DynamicUpdateSliceTilesModelsTest, CopiesLandAtTheIndexRow) {
  const ChipConfig config = UpdateChip();
  const GeneratedUpdate generated = GenerateUpdate(config);
  codegen::ModelCodeGenerator& context =
      *generated.compiled.compilation->code_generator();
  const LayerTileInfo& tiles =
      generated.compiled.compilation->compile_state()->TileInfoOf(
          *generated.compiled.graph->FindLayer("dus"));
  // The finished program, whose registers are the assigned ones; it runs
  // up to the last copy, before later layers reuse the registers.
  const InstructionProto* load = RegisterLoad(generated.program);
  ASSERT_NE(load, nullptr);
  std::vector<const InstructionProto*> update_copies;
  size_t end = 0;
  for (size_t i = 0; i < generated.program.size(); ++i) {
    const InstructionProto& instruction = generated.program[i];
    if (IsNarrowCopy(instruction) && PicksItsTiles(instruction)) {
      update_copies.push_back(&instruction);
      end = i + 1;
    }
  }
  const codegen::Program run(generated.program.begin(),
                             generated.program.begin() + end);
  ASSERT_EQ(update_copies.size(), 4u);
  const model::MemoryBuffer& staging = tiles.rows[0][0].narrow_buffers.at(
      NarrowMemoryBufferKind::kDynamicUpdateSliceTemporary);
  const model::MemoryBuffer& output = tiles.rows[0][0].output_buffer;
  const int32_t row_bytes = 16;  // x 1 x z 16 of one-byte elements a tile
  std::vector<bool> register_one(config.tile_config().tile_register_count(),
                                 false);
  register_one[1] = true;

  const struct {
    uint32_t index;
    int32_t start;  // clamped to [0, 8 - 1]
  } cases[] = {{0, 0}, {3, 3}, {5, 5}, {7, 7}, {9, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    isa::testing::ScalarCoreInterpreter core(1024, 64);
    core.memory(generated.index.StartRow() *
                context.scalar_memory_allocator().row_width() / 4) = c.index;
    const absl::Status ran = core.Run(run);
    ASSERT_TRUE(ran.ok()) << ran;
    EXPECT_EQ(
        core.scalar(load->tile_register_access().scalar_register()),
        static_cast<uint32_t>(output.address() + (c.start % 2) * row_bytes));
    std::set<int32_t> columns;
    for (const InstructionProto* copy : update_copies) {
      const int32_t column =
          (static_cast<int32_t>(copy->dma().read().base_address()) -
           staging.address()) /
          row_bytes;
      columns.insert(column);
      EXPECT_EQ(core.scalar(copy->tile_control().tile_mask_register()),
                1u << ((c.start / 2) * 4 + column));
      EXPECT_EQ(copy->tile_enables_size(), context.grid_tile_count());
      for (bool enabled : copy->tile_enables()) EXPECT_FALSE(enabled);
      EXPECT_EQ(std::vector<bool>(copy->secondary_enables().begin(),
                                  copy->secondary_enables().end()),
                register_one);
    }
    EXPECT_EQ(columns, (std::set<int32_t>{0, 1, 2, 3}));
  }
}

// Every access of the program is ordered, but for the checker's one
// limit: it runs all instructions whose tiles a register picks on one
// tile, and the update copies of different columns pick different tiles.
TEST(DynamicUpdateSliceTilesModelsTest, AccessesAreOrdered) {
  const ChipConfig config = UpdateChip();
  const GeneratedUpdate generated = GenerateUpdate(config);
  const codegen::ModelCodeGenerator& context =
      *generated.compiled.compilation->code_generator();
  const tiles::SyncFlags start(&context.config(),
                               &context.config().interconnect(),
                               &context.parallelism(), &context.id_manager());
  for (const program::OrderingFinding& finding :
       program::FindUnorderedAccesses({generated.program}, config, &start, 0)) {
    ADD_FAILURE() << program::OrderingFindingText(finding);
  }
}

}  // namespace
}  // namespace korvex::frontend
