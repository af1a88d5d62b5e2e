// Lowering of every tensor graph of a 100-layer chain of the small shapes
// (3x3 convolutions and depthwise convolutions at 16 channels, element-wise
// adds, then a 2x2 pooling and a fully connected layer): the compiler's
// loop lowering stage (parameter shapes, compute levels, memory placement,
// both lowering phases, layout compression, immediates) and post-processing
// of all graphs, timed alone inside TensorGraphCompiler::Run with the
// single-tile plan.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/hundred_layer_chain.h"
#include "benchmark/benchmark.h"
#include "isa/testing/first_generation.h"
#include "loops/compute/testing/shaped_layers.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/lowering/post_processing.h"
#include "tiles/stages/loop_lowering_stage.h"
#include "tiles/stages/testing/lowerable_graphs.h"
#include "tiles/wide_memory/testing/fake_solver_allocator.h"

namespace korvex::tiles {
namespace {

using Clock = std::chrono::steady_clock;

void BM_LowerHundredLayerChain(benchmark::State& bench) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  const CompilerOptions options;
  const std::unique_ptr<LayerGraph> graph = HundredLayerChain();
  testing::FakeSolverScript script;
  int64_t graphs = 0;
  for (auto _ : bench) {
    Clock::duration lowering{};
    TensorGraphStages stages;
    stages.build_layer_graphs = testing::LowerableStandInGraphs();
    stages.lower_loops = [&](ModelCompileState& state,
                             const MemoryOwnership& ownership) {
      const Clock::time_point start = Clock::now();
      LowerModelLoops(state, ownership);
      lowering += Clock::now() - start;
      graphs = 0;
      for (const Layer* layer : state.layers()) {
        graphs += static_cast<int64_t>(state.Record(*layer).graphs.size());
      }
    };
    stages.post_process = [&](const ChipConfig& chip, TensorGraph& lowered) {
      const Clock::time_point start = Clock::now();
      PostProcessTensorGraph(chip, lowered);
      lowering += Clock::now() - start;
    };
    model::PoolingPartialSumModes modes;
    TensorGraphCompiler compiler(config, &options, &modes, stages,
                                 testing::TestServices(&script));
    auto state = compiler.Run(*graph);
    if (!state.ok()) {
      bench.SkipWithError(std::string(state.status().message()).c_str());
      return;
    }
    bench.SetIterationTime(std::chrono::duration<double>(lowering).count());
  }
  bench.counters["graphs"] = static_cast<double>(graphs);
}

BENCHMARK(BM_LowerHundredLayerChain)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::tiles
