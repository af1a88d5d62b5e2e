// TensorGraphCompiler::Run over a 100-layer chain of the small shapes
// (3x3 convolutions and depthwise convolutions at 16 channels, element-wise
// adds, then a 2x2 pooling and a fully connected layer), with the stand-in
// compute graphs. Once with the single-tile plan and scripted solvers (the
// compiler's own stages), once with the memory planner, the policies and
// the solver allocators of the real compile.

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "isa/testing/first_generation.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compiler/testing/stand_ins.h"
#include "tiles/compute/testing/shaped_layers.h"
#include "tiles/memory/testing/fake_solver_allocator.h"

namespace korvex::tiles {
namespace {

std::unique_ptr<LayerGraph> HundredLayerChain() {
  std::vector<model::LayerProto> layers = {
      testing::InputLayer("in", 16, 16, 16)};
  std::string previous = "in";
  for (int i = 0; layers.size() < 97; ++i) {
    const std::string name = "l" + std::to_string(i);
    switch (i % 3) {
      case 0:
        layers.push_back(testing::ConvolutionLayer(name, previous, 16));
        break;
      case 1:
        layers.push_back(testing::DepthwiseLayer(name, previous));
        break;
      default:
        layers.push_back(testing::AddLayer(name, previous, previous));
    }
    previous = name;
  }
  layers.push_back(testing::PoolingLayer("pool", previous));
  layers.push_back(testing::FullyConnectedLayer("fc", "pool", 128));
  layers.push_back(testing::OutputLayer("out", "fc", 8, 8, 128));
  return testing::BuildGraph(layers);
}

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
