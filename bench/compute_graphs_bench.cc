// Compute graphs and thread work of a 100-layer chain on the 4x4 tile array
// with 4 threads a tile: 20 each of a 3x3 convolution 16x16x8 -> 16x16x16,
// a 3x3 depthwise convolution, a fully connected layer 640 -> 128, a 2x2
// pooling and an 8-bit ADD, each output spread over the array by rows and
// columns (the fully connected one by channels). Pooling and the 8-bit ADD
// have no compute graph; every kind has thread work.

#include <memory>
#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "loops/compute/testing/shaped_layers.h"
#include "memory/tile_info.h"
#include "tiles/compute_graph/config_ref.h"
#include "tiles/compute_graph/layer_compute_graphs.h"
#include "tiles/compute_graph/testing/spread_state.h"
#include "tiles/compute_graph/thread_work.h"

namespace korvex::tiles {
namespace {

constexpr int kRepeats = 20;

ChipConfig FourThreads() {
  ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  chip.mutable_tile_config()->set_threads_per_tile(4);
  return chip;
}

std::vector<const Layer*> Chain(const LayerGraph& graph) {
  std::vector<const Layer*> chain;
  for (int i = 0; i < kRepeats; ++i) {
    for (const char* name : {"conv", "depthwise", "fc", "pooling", "add"}) {
      chain.push_back(&graph.LayerByName(name));
    }
  }
  return chain;
}

void BM_ComputeGraphsOf100Layers(benchmark::State& state) {
  const ChipConfig chip = FourThreads();
  int64_t nodes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::SpreadState spread(testing::BuildShapedLayers().graph, chip);
    const std::vector<const Layer*> chain = Chain(*spread.graph);
    state.ResumeTiming();
    for (const Layer* layer : chain) {
      const int32_t input = spread.state->IssueAllocationId();
      const int32_t output = spread.state->IssueAllocationId();
      const auto graphs = BuildLayerComputeGraphs(
          *layer, spread.Distribution(*layer->inputs()[0]), {input}, output,
          *spread.state);
      for (const auto& graph : graphs) nodes += graph->nodes().size();
    }
  }
  state.counters["nodes"] = benchmark::Counter(
      static_cast<double>(nodes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ComputeGraphsOf100Layers)->Unit(benchmark::kMillisecond);

void BM_ThreadWorkOf100Layers(benchmark::State& state) {
  const ChipConfig chip = FourThreads();
  const ConfigRef config(&chip);
  testing::SpreadState spread(testing::BuildShapedLayers().graph, chip);
  std::vector<std::pair<const Layer*, LayerTileInfo>> chain;
  for (const Layer* layer : Chain(*spread.graph)) {
    chain.emplace_back(layer, testing::SpreadTileInfo(spread, *layer));
  }
  for (auto _ : state) {
    for (auto& [layer, info] : chain) {
      ComputeTileInputRegions(config, *layer, 1, info);
    }
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ThreadWorkOf100Layers)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::tiles
