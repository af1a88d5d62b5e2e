// TensorGraphCompiler::Run over a 100-layer chain of the small shapes
// (3x3 convolutions and depthwise convolutions at 16 channels, element-wise
// adds, then a 2x2 pooling and a fully connected layer), with the stand-in
// compute graphs. Once with the single-tile plan and scripted solvers (the
// compiler's own stages), once with the memory planner, the policies and
// the solver allocators of the real compile.

#include <memory>
#include <string>
#include <vector>

#include "bench/hundred_layer_chain.h"
#include "benchmark/benchmark.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/wide_memory/testing/fake_solver_allocator.h"

namespace korvex::tiles {
namespace {

void Run(benchmark::State& bench, bool real) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options;
  const std::unique_ptr<LayerGraph> graph = HundredLayerChain();
  testing::FakeSolverScript script;
  for (auto _ : bench) {
    model::PoolingPartialSumModes modes;
    TensorGraphCompiler compiler(
        config, &options, &modes,
        TensorGraphStages{testing::StandInLayerGraphs()},
        real ? RealTensorGraphCompilerServices()
             : testing::TestServices(&script));
    auto state = compiler.Run(*graph);
    if (!state.ok()) {
      bench.SkipWithError(std::string(state.status().message()).c_str());
      return;
    }
    benchmark::DoNotOptimize(state);
  }
  bench.counters["layers"] = static_cast<double>(graph->layers().size());
}

void BM_RunSingleTilePlan(benchmark::State& bench) { Run(bench, false); }
void BM_RunMemoryPlanner(benchmark::State& bench) { Run(bench, true); }

BENCHMARK(BM_RunSingleTilePlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunMemoryPlanner)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::tiles
