// The compute-based narrow-to-narrow copy of a layer over the 4 x 4 tile
// grid: every tile moves its 64 x 8 x 8 int8 piece to another place of its
// narrow memory, one tensor operation per tile, after the one-hot vectors
// are prepared (the layer keeps a narrow "one_hot" buffer) or without them.

#include <vector>

#include "benchmark/benchmark.h"
#include "codegen/movement/narrow_to_narrow_code_generator.h"
#include "codegen/subgen/mesh_code_generator.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "emit/testing/generator_services.h"
#include "isa/instruction.pb.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "support/check.h"
#include "tiles/wide_memory/wide_memory_planner.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::testing::Box;
using tiles::testing::Placed;

LayerTileInfo CopyTiles(bool one_hot_vectors) {
  return testing::TileGrid(4, 4, [&](TileInfo& tile) {
    model::TensorMemoryBuffer wide(
        256, 0, 4, tiles::WideLayout(4, 4, 1, 4, 1, 1, 4, 1, 1));
    wide.byte_address = 32;
    tile.wide_buffers[WideMemoryBufferKind::kOneHot] = {wide};
    if (one_hot_vectors) {
      tile.narrow_buffers.emplace(NarrowMemoryBufferKind::kOneHot,
                                  Placed(Box({0, 3}, {0, 3}), 4, 0, 65536));
    }
  });
}

void BM_NarrowToNarrowCopy16Tiles(benchmark::State& state) {
  emit::testing::GeneratorServices services;
  emit::TileCodeGenerator tile_code = services.Make<emit::TileCodeGenerator>();
  MeshCodeGeneratorV1 mesh = services.Make<MeshCodeGeneratorV1>();
  NarrowWideCodeGeneratorV1 narrow_wide =
      services.Make<NarrowWideCodeGeneratorV1>();
  NarrowToNarrowCodeGenerator generator(
      &services.chip, &services.options, &services.parallelism,
      &services.emitter, &services.sync_flags, &services.id_manager, &tile_code,
      &mesh, &narrow_wide);
  const LayerTileInfo tiles = CopyTiles(state.range(0) != 0);
  const auto piece = [](int32_t address) {
    return [address](const TileInfo&) {
      return Placed(Box({0, 63}, {0, 7}, {0, 7}), 4, 0, address);
    };
  };
  const TileBufferCallback source = piece(0);
  const TileBufferCallback destination = piece(8192);
  const TileSyncCallback no_conditions = [](const TileInfo&) {
    return std::vector<emit::SyncFlagAccess>();
  };
  const TileSkipCallback keep = [](const TileInfo&) { return false; };
  int64_t instructions = 0;
  for (auto _ : state) {
    std::vector<InstructionProto> program;
    KORVEX_CHECK(generator
                     .Copy("copy", tiles, source, destination, no_conditions,
                           keep, program)
                     .ok());
    instructions += static_cast<int64_t>(program.size());
    benchmark::DoNotOptimize(program);
  }
  state.counters["instructions"] = benchmark::Counter(
      static_cast<double>(instructions), benchmark::Counter::kAvgIterations);
}
// 0: no one-hot preparation; 1: with it.
BENCHMARK(BM_NarrowToNarrowCopy16Tiles)->Arg(0)->Arg(1);

}  // namespace
}  // namespace korvex::codegen
