// Thread pieces of a 100-layer chain on the 4x4 tile array with 4 threads a
// tile: 20 each of a 3x3 convolution, a 3x3 depthwise convolution, a fully
// connected layer, a 2x2 pooling and an ADD, each output spread over the
// array by rows and columns (the fully connected one by channels).

#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/compute/testing/shaped_layers.h"
#include "tiles/compute_graph/config_ref.h"
#include "tiles/compute_graph/thread_pieces.h"

namespace korvex::tiles {
namespace {

// Tile (r, c) holds rows r and columns c of a 4x4 grid of the output, or
// for a single pixel a quarter of the channels on the first row.
model::TensorDistribution Spread(const model::Region& output) {
  model::TensorDistribution d(model::Region2DFromIntervals({0, 3}, {0, 3}));
  const int32_t ys = model::RangeSize(output.y);
  const int32_t xs = model::RangeSize(output.x);
  const int32_t zs = model::RangeSize(output.z);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      model::Region piece = output;
      if (ys == 1 && xs == 1) {
        if (r > 0) continue;
        piece.SetDimension(0, {c * zs / 4, (c + 1) * zs / 4 - 1});
      } else {
        piece.SetDimension(2, {r * ys / 4, (r + 1) * ys / 4 - 1});
        piece.SetDimension(1, {c * xs / 4, (c + 1) * xs / 4 - 1});
      }
      piece.box = model::MakeStridedBox(piece);
      d.pieces.At(r, c) = {piece};
    }
  }
  return d;
}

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
      chain.emplace_back(layer, Spread(layer->output_region()));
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
