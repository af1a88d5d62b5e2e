// Redistribution of a 1x112x112x64 int8 tensor on the 4x4 tile array, split
// by tile rows (y) and columns (x): permuted (y and x swapped) into a split
// of z over all tiles, and padded by one in y and x. Each is timed as a
// step plan, as moves and as tensor graphs.

#include <vector>

#include "benchmark/benchmark.h"
#include "model/shapes/region.h"
#include "redistribution/redistribution_plan.h"
#include "redistribution/testing/tile_distributions.h"
#include "tiles/movement_graphs/redistribution_graphs.h"

namespace korvex::tiles {
namespace {

using model::DenseRegion;
using model::Region;
using model::TensorDistribution;

constexpr int kZ = 0, kX = 1, kY = 2;
constexpr int32_t kInt8 = 0;
constexpr int32_t kTileMemory = 196608;

struct Movement {
  TensorDistribution source;
  TensorDistribution target;
  std::vector<TensorTransform> chain;
};

Movement PermuteToZ() {
  const Region shape = DenseRegion(1, 112, 112, 64);
  TensorTransform swap;
  swap.kind = kPermuteTransform;
  swap.permutation = {0, 2, 1, 3};
  return {testing::SplitOverRowsAndColumns(shape, kY, kX),
          testing::SplitOverAllTiles(shape, kZ, 4),
          {swap}};
}

Movement PadByOne() {
  const Region shape = DenseRegion(1, 112, 112, 64);
  Region padded = shape;
  for (model::IndexRange* range : {&padded.y, &padded.x}) {
    range->segments = {{true, -1, -1}, {false, 0, 111}, {true, 112, 112}};
  }
  TensorTransform shift;
  shift.kind = kShiftTransform;
  shift.shift = {0, 1, 1, 0};
  return {
      testing::SplitOverRowsAndColumns(shape, kY, kX),
      testing::SplitOverRowsAndColumns(DenseRegion(1, 114, 114, 64), kY, kX),
      {MakePadTransform(padded), shift}};
}

Movement Case(int index) { return index == 0 ? PermuteToZ() : PadByOne(); }

void BM_Plan(benchmark::State& state) {
  const Movement m = Case(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        OptimizeRedistributionSteps(kInt8, testing::EmbeddedChip(), kTileMemory,
                                    m.source, m.target, m.chain));
  }
}

void BM_Moves(benchmark::State& state) {
  const Movement m = Case(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        FinishRedistributionGraph(kInt8, testing::EmbeddedChip(), kTileMemory,
                                  m.source, m.target, m.chain));
  }
}

void BM_Graphs(benchmark::State& state) {
  const Movement m = Case(state.range(0));
  RedistributionGraphRequest request;
  request.transforms = m.chain;
  request.set_narrow_buffer_kind = [](int32_t, NarrowMemoryBufferKind) {};
  request.set_wide_buffer_kind = [](int32_t, WideMemoryBufferKind) {};
  request.layer_name = "move";
  request.input_allocation_ids = {0};
  request.output_allocation_id = 1;
  request.config = &testing::EmbeddedChip();
  request.tile_memory_bytes = kTileMemory;
  request.use_wide_relay = true;
  request.assign_allocation_ids = [](int32_t, int32_t, std::optional<int32_t>,
                                     TensorGraph&) {};
  for (auto _ : state) {
    int32_t next = 2;
    benchmark::DoNotOptimize(BuildRedistributionGraphs(
        kInt8, m.source, m.target, [&next] { return next++; }, request));
  }
}

// Argument 0: permute into a z split; 1: pad by one in y and x.
BENCHMARK(BM_Plan)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Moves)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Graphs)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::tiles
