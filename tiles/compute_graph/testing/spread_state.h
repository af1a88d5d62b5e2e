#ifndef KORVEX_TILES_COMPUTE_GRAPH_TESTING_SPREAD_STATE_H_
#define KORVEX_TILES_COMPUTE_GRAPH_TESTING_SPREAD_STATE_H_

#include <cstdint>
#include <memory>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "isa/testing/first_generation.h"
#include "model/graph/layer_graph.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compute_graph/testing/spread_over_tiles.h"

namespace korvex::tiles::testing {

// The first-generation chip with `threads` threads a tile.
inline ChipConfig ChipWithThreads(int32_t threads) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_threads_per_tile(threads);
  return chip;
}

// A compile state over a layer graph whose every layer's output is spread
// over the 4x4 tile array (SpreadOverTiles, dense boxes), before any
// allocation id is issued.
struct SpreadState {
  SpreadState(std::unique_ptr<LayerGraph> layers, const ChipConfig& config,
              const CompilerOptions& compiler_options = CompilerOptions())
      : graph(std::move(layers)), options(compiler_options) {
    state =
        std::make_unique<ModelCompileState>(graph->layers(), config, &options);
    for (const Layer* layer : graph->layers()) {
      model::Region output = layer->output_region();
      output.box = model::MakeStridedBox(output);
      state->SetOutputDistribution(*layer, SpreadOverTiles(output));
    }
  }

  const model::TensorDistribution& Distribution(const Layer& layer) const {
    return state->Record(layer).output_distribution;
  }

  std::unique_ptr<LayerGraph> graph;
  CompilerOptions options;
  std::unique_ptr<ModelCompileState> state;
};

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_COMPUTE_GRAPH_TESTING_SPREAD_STATE_H_
