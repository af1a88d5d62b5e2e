// A DYNAMIC_SLICE of one y row of a tensor kept in the tiles, on copies of
// the embedded chip with virtual channels and narrow-to-narrow moves,
// through the real compile and model code generation: the tiles of row 0
// stand for their columns, and each send is taken at run time from the
// tile of its column in the tile row holding the start. No chip we ship
// has these moves, so no real model takes this road.

#include <cstdint>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "codegen/layers/movement/dynamic_slice_code.h"
#include "codegen/model/layer_generator_table.h"
#include "codegen/model/testing/generated_model.h"
#include "config/default_compiler_options.h"
#include "emit/scalar_memory_allocator.h"
#include "frontend/compiled_partitions.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "isa/testing/scalar_core_interpreter.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/internal_errors.h"

namespace korvex::frontend {
namespace {

using isa::InstructionProto;

ChipConfig RowChip() {
  ChipConfig config = isa::testing::FirstGenerationChip();
  config.mutable_interconnect()->set_mesh_enabled(true);
  config.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  config.mutable_sync_flags()->set_sync_flags_per_tile(21);
  config.mutable_tile_config()->set_sync_wait_units(11);
  return config;
}

// "data" (8 rows of 4 x 16, 2 rows a tile row on 4 x 4 tiles) sliced at
// the index "begin" by one row, which lands on tile (0, 0); the inputs'
// and the output's code stood in for by fences.
struct GeneratedSlice {
  test_graphs::CompiledPartition compiled;
  codegen::Program program;
  model::ScalarMemoryBuffer index{0, 0};
};

GeneratedSlice GenerateSlice(const ChipConfig& config) {
  GeneratedSlice generated;
  model::LayerProto out =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {"slice"});
  korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(), 1,
                              1, 4, 16);
  const std::unique_ptr<LayerGraph> source = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("data", 8, 4, 16),
       korvex::testing::MakeInputLayer("begin", 1, 1, 1, 2),
       model::MakeDynamicSliceLayer("slice", model::DIMENSION_MODE_Y, 1, "data",
                                    "begin", model::PRIMARY_LOCATION),
       out});
  generated.compiled = test_graphs::CompileLayerGraph(
      *source, config, DefaultCompilerOptionsForChip(config));
  codegen::ModelCodeGenerator& context =
      *generated.compiled.compilation->code_generator();
  codegen::LayerGeneratorTable table =
      codegen::testing::FencedInputsWithScalarIndex("begin", &generated.index);
  table.Add(layer_kind::kOutput, [](codegen::ModelCodeGenerator& c,
                                    const Layer&, const LayerTileInfo&) {
    return codegen::EmitFullFence(c, false);
  });
  std::thread([&] {
    generated.program = codegen::testing::GenerateCheckedModelCode(
        config, context, *generated.compiled.graph, table);
  }).join();
  return generated;
}

// Each column's row-0 tile stands for the column: its piece is received
// into the column's place of the output, and the send is taken at run
// time from the column's tile in the tile row of the start, at the start's
// row there. The scalar core runs the program up to each send, before the
// next send's code takes the registers again.
TEST(DynamicSliceRowsModelsTest, SendsComeFromTheStartsTileRow) {
  const ChipConfig config = RowChip();
  GeneratedSlice generated = GenerateSlice(config);
  codegen::ModelCodeGenerator& context =
      *generated.compiled.compilation->code_generator();
  const Layer& slice = *generated.compiled.graph->FindLayer("slice");
  ASSERT_TRUE(codegen::DynamicSliceCodeCovers(context, slice));
  const LayerTileInfo& tiles =
      generated.compiled.compilation->compile_state()->TileInfoOf(slice);
  const int32_t unit = config.tile_config().narrow_memory_row_bytes();
  const int32_t row_bytes = 16;  // x 1 x z 16 of one-byte elements a tile
  // The start is read from scalar memory, so only the data has a buffer.
  ASSERT_EQ(tiles.rows[0][0].input_buffers.size(), 1u);
  const model::MemoryBuffer& input = tiles.rows[0][0].input_buffers.at(0);
  const model::MemoryBuffer& output = tiles.rows[0][0].output_buffer;
  ASSERT_EQ(output.slice().box.x, (model::Interval{0, 3}));

  // Each send and the column of the receive before it.
  std::vector<std::pair<size_t, int32_t>> sends;
  int32_t column = -1;
  for (size_t i = 0; i < generated.program.size(); ++i) {
    const InstructionProto& instruction = generated.program[i];
    if (instruction.name() == "::RingToNarrow") {
      ASSERT_TRUE(instruction.tile_enables(0));
      column = (static_cast<int32_t>(instruction.dma().write().base_address()) *
                    unit -
                output.address()) /
               row_bytes;
    }
    if (instruction.name() == "::NarrowToRing") {
      ASSERT_GE(column, 0);
      sends.push_back({i, column});
      column = -1;
    }
  }
  ASSERT_EQ(sends.size(), 4u);

  const struct {
    uint32_t index;
    int32_t start;  // clamped to [0, 8 - 1]
  } cases[] = {{0, 0}, {3, 3}, {6, 6}, {12, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    std::set<int32_t> columns;
    for (const auto& [at, send_column] : sends) {
      const InstructionProto& send = generated.program[at];
      EXPECT_TRUE(send.tile_control().tiles_from_register());
      EXPECT_EQ(send.dma().dma_mode(), isa::RANGE2_1);
      EXPECT_EQ(send.tile_enables_size(), context.grid_tile_count());
      for (bool enabled : send.tile_enables()) EXPECT_FALSE(enabled);
      isa::testing::ScalarCoreInterpreter core(1024, 64);
      core.memory(generated.index.StartRow() *
                  context.scalar_memory_allocator().row_width() / 4) = c.index;
      const codegen::Program run(generated.program.begin(),
                                 generated.program.begin() + at + 1);
      const absl::Status ran = core.Run(run);
      ASSERT_TRUE(ran.ok()) << ran;
      EXPECT_EQ(core.scalar(send.tile_control().tile_mask_register()),
                1u << ((c.start / 2) * 4 + send_column));
      EXPECT_EQ(core.scalar(send.tile_control().base_address_register()),
                static_cast<uint32_t>(
                    (input.address() + (c.start % 2) * row_bytes) / unit));
      columns.insert(send_column);
    }
    EXPECT_EQ(columns, (std::set<int32_t>{0, 1, 2, 3}));
  }
}

}  // namespace
}  // namespace korvex::frontend
