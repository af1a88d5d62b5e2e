// The sub-generators and output records on the 4 x 4 tile grid: mesh moves
// and narrow-wide copies as a layer generator calls them, and the record of
// an output spread over every tile.

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "codegen/layer_pieces/output_layer_records.h"
#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "emit/testing/generator_services.h"
#include "isa/instruction.pb.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "model/graph/layer_graph.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::testing::Box;
using tiles::testing::Placed;

// Each tile holds 5 x 2 x 3 bytes and an 8-row relay buffer.
LayerTileInfo MeshTiles() {
  return testing::TileGrid(4, 4, [](TileInfo& tile) {
    tile.output_buffer = Placed(Box({0, 4}, {0, 1}, {0, 2}), 4, 0, 256);
    tile.output_buffer.SetSlice(tile.output_buffer.allocated());
    model::MemoryBuffer relay = Placed(Box({0, 31}), 4, 0, 1024);
    relay.SetSlice(relay.allocated());
    tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kRelayTemporary, relay);
  });
}

model::MemoryBuffer Own(const TileInfo& tile) { return tile.output_buffer; }

// 1,000 moves, rows and columns in turn over the whole grid (two relays
// each), with a wide-to-narrow copy on every tile after each.
void BM_MeshMovesAndNarrowWideCopies(benchmark::State& state) {
  emit::testing::GeneratorServices services;
  MeshCodeGeneratorV1 mesh = services.Make<MeshCodeGeneratorV1>();
  NarrowWideCodeGeneratorV1 copies = services.Make<NarrowWideCodeGeneratorV1>();
  const LayerTileInfo tiles = MeshTiles();
  model::MemoryBuffer narrow = Placed(Box({0, 63}), 4, 0, 512);
  narrow.SetSlice(narrow.allocated());
  model::TensorMemoryBuffer wide =
      tiles::testing::Parameters(256, 4, 16, 64, 4, 64, 1);
  wide.byte_address = 64;
  const auto narrow_of = [&](const TileCoord&) { return narrow; };
  const auto wide_of = [&](const TileCoord&) { return wide; };
  int64_t instructions = 0;
  for (auto _ : state) {
    std::vector<InstructionProto> program;
    for (int i = 0; i < 1000; ++i) {
      const absl::Status moved =
          i % 2 == 0
              ? mesh.MoveBetweenRows("l", tiles, 3, 0, Own, Own, program)
              : mesh.MoveBetweenColumns("l", tiles, 0, 3, Own, Own, program);
      KORVEX_CHECK(moved.ok());
      KORVEX_CHECK(
          copies.WideToNarrow("l", wide_of, narrow_of, 1, {}, {}, program)
              .ok());
    }
    instructions += static_cast<int64_t>(program.size());
    benchmark::DoNotOptimize(program.data());
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.counters["instructions"] = benchmark::Counter(
      static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_MeshMovesAndNarrowWideCopies)->Unit(benchmark::kMillisecond);

// A 1 x 64 x 64 x 32 output, each tile of the grid holding 16 x 16 x 32;
// with slices asked for, one per tile.
void BM_OutputRecordOfAFourByFourGrid(benchmark::State& state) {
  const bool sliced = state.range(0) != 0;
  const ChipConfig& chip = isa::testing::FirstGenerationChip();
  model::LayerProto output =
      korvex::testing::MakeLayer("out", layer_kind::kOutput, {"in"});
  korvex::testing::FillRegion(output.mutable_output()->mutable_output_region(),
                              1, 64, 64, 32);
  const std::unique_ptr<LayerGraph> graph = korvex::testing::GraphOf(
      {korvex::testing::MakeInputLayer("in", 64, 64, 32), output});
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo& tile) {
    const model::TensorLayout box =
        Box({0, 31}, {16 * tile.x, 16 * tile.x + 15},
            {16 * tile.y, 16 * tile.y + 15});
    tile.output_buffer = model::MemoryBuffer(4, 0, box);
    tile.output_buffer.SetSlice(box);
  });
  const Parallelism parallelism(chip, ParallelismOptions());
  CompilerOptions options;
  options.set_force_slice_flag(sliced);
  for (auto _ : state) {
    executable::ExecutableLayerRecord record = ComputeOutputSliceLayout(
        chip, graph->LayerByName("out"), tiles, parallelism, 1, options,
        OutputLayoutKinds{1, 2, 1, false}, 1);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations() * 64 * 64 * 32);
}
BENCHMARK(BM_OutputRecordOfAFourByFourGrid)->Arg(0)->Arg(1);

}  // namespace
}  // namespace korvex::codegen
