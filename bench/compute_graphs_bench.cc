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
#include "memory/tile_info.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"
#include "tiles/buffers/testing/buffer_boxes.h"
#include "tiles/compute/testing/shaped_layers.h"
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

// A tile's buffer over `piece`, `halo` rows and columns wider where the
// layer reads a window.
model::MemoryBuffer BufferOver(const model::Region& piece, int32_t halo) {
  const model::Interval y = model::RangeHullInterval(piece.y);
  const model::Interval x = model::RangeHullInterval(piece.x);
  const model::TensorLayout box = testing::Box(
      model::RangeHullInterval(piece.z), {x.first, x.last + 2 * halo},
      {y.first, y.last + 2 * halo}, model::RangeHullInterval(piece.batch));
  return testing::Sliced(testing::Placed(box), box);
}

// The tile records of a layer whose output and inputs are spread as in the
// state; the fully connected layer's tiles hold its parameters in rows of
// 16 output channels.
LayerTileInfo TileInfoOf(const testing::SpreadState& spread,
                         const Layer& layer) {
  const int32_t halo = layer.layer_proto().kernel_y_dim() == 3 ? 1 : 0;
  const model::TensorDistribution& output = spread.Distribution(layer);
  LayerTileInfo info;
  info.rows.assign(4, std::vector<TileInfo>(4));
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) {
      TileInfo& tile = info.rows[r][c];
      const std::vector<model::Region>& pieces = output.pieces.At(r, c);
      if (pieces.empty()) {
        tile.output_buffer.SetSlice(testing::Box(model::kEmptyInterval));
        continue;
      }
      tile.output_buffer = BufferOver(pieces[0], 0);
      for (const Layer* input : layer.inputs()) {
        const model::TensorDistribution& from = spread.Distribution(*input);
        tile.input_buffers.push_back(
            BufferOver(layer.kind() == layer_kind::kFullyConnected
                           ? input->output_region()
                           : from.pieces.At(r, c)[0],
                       halo));
      }
      tile.wide_buffers[WideMemoryBufferKind::kParameter] = {
          testing::Parameters(64, 16, 640, 128, 4, 16, 4)};
    }
  }
  return info;
}

void BM_ThreadWorkOf100Layers(benchmark::State& state) {
  const ChipConfig chip = FourThreads();
  const ConfigRef config(&chip);
  testing::SpreadState spread(testing::BuildShapedLayers().graph, chip);
  std::vector<std::pair<const Layer*, LayerTileInfo>> chain;
  for (const Layer* layer : Chain(*spread.graph)) {
    chain.emplace_back(layer, TileInfoOf(spread, *layer));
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
