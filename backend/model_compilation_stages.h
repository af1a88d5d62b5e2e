#ifndef KORVEX_BACKEND_MODEL_COMPILATION_STAGES_H_
#define KORVEX_BACKEND_MODEL_COMPILATION_STAGES_H_

// The back-end stages a model's compilation calls, one slot each. A slot
// stays empty until its stage is built; ModelCompilation skips an empty
// slot, so every stage joins the real compile by filling its slot in
// BuiltModelCompilationStages().

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::backend {

class ModelCompilation;
class ParameterCachingInfo;

struct ModelCompilationStages {
  // ModelCompilation::Run calls these four in this order. The first turns
  // the model into its compile target; a failure stops the compilation.
  std::function<absl::Status(ModelCompilation&)> compile_tensor_graphs;
  std::function<void(ModelCompilation&)> compute_tile_input_regions;
  std::function<void(ModelCompilation&)> assign_layer_layouts;
  std::function<void(ModelCompilation&)> create_code_generator;

  // Once the caching plan is known (it may be null): the default input
  // regions, then the code of every layer; or, in the regions-only mode,
  // only the model's regions.
  std::function<void(ModelCompilation&, const ParameterCachingInfo*)>
      use_default_input_regions;
  std::function<absl::Status(ModelCompilation&, const ParameterCachingInfo*)>
      generate_model_code;
  std::function<absl::Status(ModelCompilation&)> prepare_model_regions;
};

// The stages that exist today.
ModelCompilationStages BuiltModelCompilationStages();

// The tensor-graph compiler over the model, with the layers' own graphs
// and the lowering stages; its status is the stage's. The layers whose
// graphs the lowering cannot take yet (see the source) keep an empty
// program.
absl::Status CompileTensorGraphs(ModelCompilation& compilation);
// Those graphs of one layer.
std::vector<std::unique_ptr<tiles::TensorGraph>> BuildCarriedLayerGraphs(
    const Layer& layer, const model::TensorDistribution& source,
    const std::vector<int32_t>& input_ids, int32_t output_id,
    tiles::ModelCompileState& state);
// The split of every tile's work among its threads, for every layer.
void FillTileInputRegions(ModelCompilation& compilation);
// The packed parameter layouts of the compiled model, every layer taken as
// cached.
void AssignAllLayerLayouts(ModelCompilation& compilation);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_MODEL_COMPILATION_STAGES_H_
