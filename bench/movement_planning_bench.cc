// The mesh movements on the 4 x 4 tile grid: broadcast planning over a
// layer's tensor graph of 1,000 moves, and a 1 MiB host stream pushed to
// the 16 tiles.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "codegen/movement/broadcast_move_planner.h"
#include "codegen/movement/testing/mesh_generator.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/parallelism.h"
#include "support/check.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::codegen {
namespace {

using tiles::Loop;
using tiles::TensorGraph;
using tiles::TensorGraphObject;
using tiles::TensorTraversalLoops;

// The row numbers are scaled by 16 to offsets in y. Rows(4, 8) runs y from 64 to 128 in steps of
// 16, which is four rows, and z runs from 0 to 16 in steps of 4.
TensorTraversalLoops Rows(int32_t first, int32_t last) {
  TensorTraversalLoops loops;
  loops.loops.push_back(Loop("z", 0, 16, 4, true));
  loops.loops.push_back(Loop("y", first * 16, last * 16, 16, true));
  return loops;
}

// Every tile sends four rows into a ring object of its own; 61 consumers
// of each write them into targets spread over the grid: 16 ring moves and
// 976 consumer moves.
std::unique_ptr<TensorGraph> BroadcastGraph() {
  auto graph = std::make_unique<TensorGraph>("broadcast");
  for (int32_t source = 0; source < 16; ++source) {
    TensorGraphObject* piece =
        graph->AddObject(1, tiles::testing::Boxed(1, 4, 1, 16),
                         tiles::testing::NarrowAt(source / 4, source % 4));
    // The location names no tile, unlike those of the piece and the targets. Each source has its
    // own ring object, so the consumers of one source never read another's rows.
    TensorGraphObject* ring =
        graph->AddObject(1, tiles::testing::Boxed(1, 4, 1, 16),
                         tiles::MemoryLocation{std::nullopt, {}, 11, 0, 0});
    tiles::TensorGraphMove* send =
        graph->AddMove(tiles::TensorTransform(), piece, ring);
    send->inputs[0].loops = Rows(0, 4);
    send->outputs[0].loops = Rows(0, 4);
    for (int32_t consumer = 0; consumer < 61; ++consumer) {
      // The consumers go round the grid starting at the source's own tile: source 5 with consumer
      // 12 lands on 17 % 16 = tile 1.
      const int32_t tile = (source + consumer) % 16;
      // The offset differs for each consumer, and for one consumer number the 16 sources land on
      // 16 different tiles, so no two targets start at the same place.
      TensorGraphObject* target = graph->AddObject(
          1, tiles::testing::Boxed(1, 64, 1, 16),
          tiles::testing::NarrowAt(tile / 4, tile % 4, 1024 * consumer));
      tiles::TensorGraphMove* take =
          graph->AddMove(tiles::TensorTransform(), ring, target);
      take->inputs[0].loops = Rows(0, 4);
      // The ring object holds just four rows, so reading starts at 0, but writing starts at the
      // source's share of the 64-row target. Source 3 fills rows 12 to 15.
      take->outputs[0].loops = Rows(4 * source, 4 * source + 4);
    }
  }
  return graph;
}

void BM_GraphBroadcastPlanning(benchmark::State& state) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  const Parallelism parallelism(chip, ParallelismOptions());
  // The planner is given plain pointers to the chip, the parallelism and the graph, so all three
  // are made before the loop and outlive each planner. Creating the planner is part of the
  // measured time.
  const std::unique_ptr<TensorGraph> graph = BroadcastGraph();
  for (auto _ : state) {
    auto planner =
        CreateTensorGraphBroadcastPlanner(&chip, &parallelism, graph.get());
    KORVEX_CHECK(planner.ok());
    int64_t moves = 0;
    for (const TileCoord& tile : (*planner)->SourceTiles()) {
      moves += (*planner)->MakeSourceMove(tile).ok();
      moves += static_cast<int64_t>((*planner)->MakeTargetMoves(tile)->size());
    }
    benchmark::DoNotOptimize(moves);
  }
}
BENCHMARK(BM_GraphBroadcastPlanning)->Unit(benchmark::kMillisecond);

// A mesh chip whose memory a rows are 64 bytes: 16,384 rows hold the
// stream, within what a global counter's wait reaches.
ChipConfig StreamChip() {
  ChipConfig chip = testing::MeshChip();
  // 512 bits are 64 bytes, and 1 MiB / 64 gives the 16,384 rows.
  chip.mutable_scalar_core()->set_activation_memory_row_bits(512);
  return chip;
}

model::MemoryBuffer Piece(int32_t bytes) {
  model::TensorLayout layout;
  // Both ends of a range are included, hence the minus one: 65,536 bytes are the range 0 to
  // 65,535. The other dimensions have size one.
  layout.box = {{0, bytes - 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  model::MemoryBuffer buffer(4, 0, layout);
  buffer.byte_address = 4096;
  return buffer;
}

void BM_HostStreamToSixteenTiles(benchmark::State& state) {
  constexpr int32_t kPiece = 64 * 1024;
  const LayerTileInfo tiles = testing::TileGrid(4, 4, [](TileInfo&) {});
  const RecordView pieces = [](const TileInfo&) { return Piece(kPiece); };
  for (auto _ : state) {
    state.PauseTiming();
    // A new generator for each iteration keeps registers and other state from building up across
    // iterations. It is built with the clock stopped.
    auto mesh = std::make_unique<testing::MeshGenerator>(StreamChip());
    HostTensorRecord host;
    // The host box covers the pieces of all 16 tiles: 16 * 65,536 - 1 = 1,048,575 is its last
    // index.
    host.box = {{0, 16 * kPiece - 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    // The host address is held in two scalar registers, taken from the same generator that emits
    // the movement.
    host.address = {mesh->base.registers.AllocateScalar(),
                    mesh->base.registers.AllocateScalar()};
    std::vector<isa::InstructionProto> program;
    state.ResumeTiming();
    KORVEX_CHECK(
        mesh->movement.EmitHostToTiles("stream", tiles, host, pieces, program)
            .ok());
    benchmark::DoNotOptimize(program.data());
  }
  // Counts the bytes described by the emitted program, 1,048,576 per iteration. The rate is
  // therefore one of code generation, as no data is moved.
  state.SetBytesProcessed(state.iterations() * 16 * int64_t{kPiece});
}
BENCHMARK(BM_HostStreamToSixteenTiles)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::codegen
