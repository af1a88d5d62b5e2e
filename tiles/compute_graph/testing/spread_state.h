#ifndef KORVEX_TILES_COMPUTE_GRAPH_TESTING_SPREAD_STATE_H_
#define KORVEX_TILES_COMPUTE_GRAPH_TESTING_SPREAD_STATE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "isa/testing/first_generation.h"
#include "loops/buffers/testing/buffer_boxes.h"
#include "memory/tile_info.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/tensor_layout.h"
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

// A tile's buffer over `piece`, `halo` rows and columns wider where the
// layer reads a window.
inline model::MemoryBuffer BufferOver(const model::Region& piece,
                                      int32_t halo) {
  const model::Interval y = model::RangeHullInterval(piece.y);
  const model::Interval x = model::RangeHullInterval(piece.x);
  const model::TensorLayout box =
      Box(model::RangeHullInterval(piece.z), {x.first, x.last + 2 * halo},
          {y.first, y.last + 2 * halo}, model::RangeHullInterval(piece.batch));
  return Sliced(Placed(box), box);
}

// The tile records of a layer whose output and inputs are spread as in the
// state: a tile's input buffers hold the input's piece there (the whole
// input for a fully connected layer), grown by one row and column for a
// 3x3 window, and its parameters lie in rows of 16 output channels.
inline LayerTileInfo SpreadTileInfo(const SpreadState& spread,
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
        tile.output_buffer.SetSlice(Box(model::kEmptyInterval));
        continue;
      }
      tile.output_buffer = BufferOver(pieces[0], 0);
      for (const Layer* input : layer.inputs()) {
        tile.input_buffers.push_back(
            BufferOver(layer.kind() == layer_kind::kFullyConnected
                           ? input->output_region()
                           : spread.Distribution(*input).pieces.At(r, c)[0],
                       halo));
      }
      tile.wide_buffers[WideMemoryBufferKind::kParameter] = {
          Parameters(64, 16, 640, 128, 4, 16, 4)};
    }
  }
  return info;
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_COMPUTE_GRAPH_TESTING_SPREAD_STATE_H_
