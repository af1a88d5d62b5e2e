// The first-generation tensor movements on the 4 x 4 tile grid: a tensor
// redistributed between two distributions over the ring, and one
// parameter infeed with the tiles' ring receives.

#include <cstdint>
#include <vector>

#include "benchmark/benchmark.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/movement/testing/v1_generator.h"
#include "isa/instruction.pb.h"
#include "loops/builders/split_builders.h"
#include "loops/nests/loop_nest.h"
#include "model/shapes/memory_buffer.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;

// A piece of the 32 x 32 x 64 int8 tensor (z, x, y) in its own allocation.
model::MemoryBuffer Piece(const model::TensorBox& box) {
  model::TensorLayout layout;
  layout.box = box;
  model::MemoryBuffer buffer(4, 0, layout);
  buffer.byte_address = 8192;
  buffer.SetSlice(layout);
  return buffer;
}

// From blocks of 8 x 8 positions with every z to slabs of 4 z over every
// position: each destination tile takes a piece from each source tile,
// 256 moves of 256 bytes.
void BM_V1UnicastBetweenDistributions(benchmark::State& state) {
  testing::V1Generator v1;
  const LayerTileInfo tiles = testing::RingTiles();
  const TileView by_position = [](const TileCoord& tile) {
    return Piece({{0, 63},
                  {8 * tile.second, 8 * tile.second + 7},
                  {8 * tile.first, 8 * tile.first + 7},
                  {0, 0},
                  {0, 0}});
  };
  const TileView by_depth = [](const TileCoord& tile) {
    const int32_t t = 4 * tile.first + tile.second;
    return Piece({{4 * t, 4 * t + 3}, {0, 31}, {0, 31}, {0, 0}, {0, 0}});
  };
  const auto no_hook = [](const model::MemoryBuffer&, const TileInfo&,
                          InstructionProto&, std::vector<InstructionProto>&) {
    return absl::OkStatus();
  };
  int64_t instructions = 0;
  for (auto _ : state) {
    std::vector<InstructionProto> program;
    KORVEX_CHECK(v1.movement
                     .EmitUnicast("relayout", tiles, by_position, by_depth,
                                  no_hook, program)
                     .ok());
    instructions += static_cast<int64_t>(program.size());
    benchmark::DoNotOptimize(program.data());
  }
  state.counters["instructions"] =
      benchmark::Counter(static_cast<double>(instructions) /
                         static_cast<double>(state.iterations()));
}
BENCHMARK(BM_V1UnicastBetweenDistributions)->Unit(benchmark::kMicrosecond);

// 4 KiB of parameters from memory b onto the ring to every tile, and the
// tiles' receives into their staging buffers.
void BM_V1ParameterInfeedWithRingToWide(benchmark::State& state) {
  testing::V1Generator v1;
  const tiles::MemoryGeometry& geometry = v1.geometry;
  model::RowMemoryBuffer area(0, 0);
  program::InitRowsMemoryBufferB(geometry, 0, area);
  tiles::LoopNest infeed;
  tiles::InitNestByRow(infeed, area);
  infeed.AddDoubleBufferLoop(area, 4096, v1.movement.infeed_row_bytes());
  infeed.MarkPosition(0, tiles::kSyncProduceKind);
  tiles::LoopNest receive =
      TensorMovementCodeGeneratorV1::MakeDoubleBufferedCopyLoops(
          testing::RingBuffer(100), 4096);
  receive.MarkPosition(1, tiles::kSyncProduceKind);
  TileSet every_tile(17, true);
  every_tile.back() = false;
  const tiles::SyncFlagRef wait =
      RelativeWait(11, -64, 64, tiles::kPosition2Kind);
  for (auto _ : state) {
    std::vector<InstructionProto> program;
    KORVEX_CHECK(v1.movement
                     .EmitParameterInfeed("weights", infeed, every_tile, 0, 1,
                                          {}, program)
                     .ok());
    absl::StatusOr<tiles::SyncFlagDelta> delta = RingToWideForAllChannels(
        v1.movement, "weights", 0, receive, every_tile, {&wait, 1}, program);
    KORVEX_CHECK(delta.ok());
    v1.services.sync_flags.Apply(*delta);
    benchmark::DoNotOptimize(program.data());
  }
}
BENCHMARK(BM_V1ParameterInfeedWithRingToWide)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex::codegen
