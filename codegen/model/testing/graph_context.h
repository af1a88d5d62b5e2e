#ifndef KORVEX_CODEGEN_MODEL_TESTING_GRAPH_CONTEXT_H_
#define KORVEX_CODEGEN_MODEL_TESTING_GRAPH_CONTEXT_H_

// The context of a small layer graph for tests and benchmarks of model code
// generation: a compile state over the graph's layers, each with a 4 x 4
// grid of empty tiles, and the fitter's plain layout for every output.

#include <memory>
#include <string>
#include <vector>

#include "codegen/core/testing/context_fixture.h"
#include "codegen/subgen/testing/tile_grid.h"
#include "isa/testing/first_generation.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer_kinds.h"
#include "model/testing/layer_protos.h"

namespace korvex::codegen::testing {

// An OUTPUT of one element reading `input`.
inline model::LayerProto OutputLayer(const std::string& name,
                                     const std::string& input) {
  model::LayerProto out =
      ::korvex::testing::MakeLayer(name, layer_kind::kOutput, {input});
  ::korvex::testing::FillRegion(out.mutable_output()->mutable_output_region(),
                                1, 1, 1, 1);
  return out;
}

inline std::unique_ptr<ContextFixture> ContextOverGraph(
    const LayerGraph& graph,
    const CompilerOptions& options = CompilerOptions()) {
  auto f = std::make_unique<ContextFixture>(isa::testing::FirstGenerationChip(),
                                            options, graph.layers());
  std::vector<tiles::LayerTiles> infos;
  for (Layer* layer : graph.layers()) {
    infos.push_back({layer, TileGrid(4, 4, [](TileInfo&) {})});
    if (layer->kind() == layer_kind::kOutput) {
      f->state().SetOutputLayerFit(*layer, {1, 2, 1, false});
    }
  }
  f->state().set_layer_tile_infos(std::move(infos));
  return f;
}

}  // namespace korvex::codegen::testing

#endif  // KORVEX_CODEGEN_MODEL_TESTING_GRAPH_CONTEXT_H_
