#include "backend/model_compilation_stages.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "backend/model_compilation.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/compute_graph/compute_graph_options.h"
#include "tiles/compute_graph/config_ref.h"
#include "tiles/compute_graph/layer_compute_graphs.h"
#include "tiles/compute_graph/thread_work.h"
#include "tiles/memory/layer_layouts.h"
#include "tiles/stages/lowering_stages.h"

namespace korvex::backend {
namespace {

namespace k = layer_kind;

// Whether the rest of the compile can carry the layer's graphs yet. The
// loop lowering refuses the wide-memory relay of some redistribution
// graphs (a narrow-to-wide move whose wide side is no whole row and has a
// single loop, as the softmax input movement of kws_dscnn_int8 makes), so
// INTERNAL_PADDING and TENSOR_MOVEMENT layers keep an empty program
// meanwhile.
bool GraphsCarriedYet(const Layer& layer) {
  switch (layer.kind()) {
    case k::kInternalPadding:
    case k::kTensorMovement:
      return false;
    default:
      return true;
  }
}

}  // namespace

std::vector<std::unique_ptr<tiles::TensorGraph>> BuildCarriedLayerGraphs(
    const Layer& layer, const model::TensorDistribution& source,
    const std::vector<int32_t>& input_ids, int32_t output_id,
    tiles::ModelCompileState& state) {
  if (!GraphsCarriedYet(layer)) {
    KORVEX_VLOG(3) << "Layer " << layer.name()
                   << ": graphs not carried by the compile yet, skipped";
    return {};
  }
  return tiles::BuildLayerComputeGraphs(layer, source, input_ids, output_id,
                                        state);
}

absl::Status CompileTensorGraphs(ModelCompilation& compilation) {
  tiles::TensorGraphStages stages;
  stages.build_layer_graphs = BuildCarriedLayerGraphs;
  tiles::AddLoweringStages(stages);
  auto compiler = std::make_unique<tiles::TensorGraphCompiler>(
      compilation.config(), &compilation.options(), &compilation.layer_info(),
      std::move(stages));
  absl::StatusOr<std::unique_ptr<tiles::ModelCompileState>> state =
      compiler->Run(compilation.model());
  if (!state.ok()) return state.status();
  compilation.SetTensorGraphResults(std::move(compiler), *std::move(state));
  return absl::OkStatus();
}

void FillTileInputRegions(ModelCompilation& compilation) {
  tiles::ModelCompileState* state = compilation.compile_state();
  KORVEX_CHECK(state != nullptr);
  const tiles::ConfigRef config(&state->config());
  for (tiles::LayerTiles& tiles : state->mutable_layer_tile_infos()) {
    tiles::ComputeTileInputRegions(config, *tiles.layer,
                                   tiles::ZInTilingKind(*tiles.layer, *state),
                                   tiles.info);
  }
}

void AssignAllLayerLayouts(ModelCompilation& compilation) {
  tiles::ModelCompileState* state = compilation.compile_state();
  KORVEX_CHECK(state != nullptr);
  tiles::AssignLayerLayouts([](const Layer&) { return true; }, *state);
}

ModelCompilationStages BuiltModelCompilationStages() {
  ModelCompilationStages stages;
  stages.compile_tensor_graphs = CompileTensorGraphs;
  stages.compute_tile_input_regions = FillTileInputRegions;
  stages.assign_layer_layouts = AssignAllLayerLayouts;
  return stages;
}

}  // namespace korvex::backend
