// Thread pieces of a 100-layer chain on the 4x4 tile array with 4 threads a
// tile: 20 each of a 3x3 convolution, a 3x3 depthwise convolution, a fully
// connected layer, a 2x2 pooling and an ADD, each output spread over the
// array by rows and columns (the fully connected one by channels).

#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "loops/compute/testing/shaped_layers.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/compute_graph/config_ref.h"
#include "tiles/compute_graph/testing/spread_over_tiles.h"
#include "tiles/compute_graph/thread_pieces.h"

namespace korvex::tiles {
namespace {

void BM_ThreadPiecesOf100Layers(benchmark::State& state) {
  const testing::ShapedLayers layers = testing::BuildShapedLayers();
  ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  chip.mutable_tile_config()->set_threads_per_tile(4);
  const ConfigRef config(&chip);
  std::vector<std::pair<const Layer*, model::TensorDistribution>> chain;
  for (int i = 0; i < 20; ++i) {
    for (const Layer* layer :
         {layers.convolution, layers.depthwise, layers.fully_connected,
          layers.pooling, layers.add}) {
      chain.emplace_back(layer,
                         testing::SpreadOverTiles(layer->output_region()));
    }
  }
  for (auto _ : state) {
    for (const auto& [layer, distribution] : chain) {
      benchmark::DoNotOptimize(SplitDistributionForThreads(
          config, *layer, distribution, /*z_in_tiling=*/0,
          /*use_cell_group_mode=*/false));
    }
  }
}
BENCHMARK(BM_ThreadPiecesOf100Layers);

}  // namespace
}  // namespace korvex::tiles
