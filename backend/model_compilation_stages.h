#ifndef KORVEX_BACKEND_MODEL_COMPILATION_STAGES_H_
#define KORVEX_BACKEND_MODEL_COMPILATION_STAGES_H_

// The back-end stages a model's compilation calls, one slot each. A slot
// stays empty until its stage is built; ModelCompilation skips an empty
// slot, so every stage joins the real compile by filling its slot in
// BuiltModelCompilationStages().

#include <functional>

#include "absl/status/status.h"
#include "model/layers/layer.h"
#include "tiles/compiler/tensor_graph_compiler.h"

namespace korvex::executable {
class ParameterCachingInfo;
}  // namespace korvex::executable

namespace korvex::backend {

class ModelCompilation;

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
  std::function<void(ModelCompilation&,
                     const executable::ParameterCachingInfo*)>
      use_default_input_regions;
  std::function<absl::Status(ModelCompilation&,
                             const executable::ParameterCachingInfo*)>
      generate_model_code;
  std::function<absl::Status(ModelCompilation&)> prepare_model_regions;

  // While the caching plan is made: whether the model's code generation
  // reads the layer under the plan so far. Empty: every entry is read.
  std::function<bool(ModelCompilation&, const Layer&,
                     const executable::ParameterCachingInfo&)>
      reads_cached_layer;
};

// The stages that exist today.
ModelCompilationStages BuiltModelCompilationStages();

// The tensor-graph compiler's stages in a model's compilation: every
// layer's own graphs (compute, redistribution and padding graphs), then the
// lowering stages.
tiles::TensorGraphStages ModelTensorGraphStages();
// The tensor-graph compiler over the model with those stages; its status is
// the stage's.
absl::Status CompileTensorGraphs(ModelCompilation& compilation);
// The split of every tile's work among its threads, for every layer.
void FillTileInputRegions(ModelCompilation& compilation);
// The packed parameter layouts of the compiled model, every layer taken as
// cached.
void AssignAllLayerLayouts(ModelCompilation& compilation);
// The model's code-generation context over its tensor-graph compiler and
// compile state, replacing any held before.
void CreateCodeGenerator(ModelCompilation& compilation);
// The model's code through model code generation with the compile's
// preemption count. A model with a layer no generator covers yet is
// refused before anything is emitted: the interim code stage then runs
// instead and the model is packed without code, its partitions staying on
// the CPU. Without a context the interim stage runs alone. A generation
// that succeeds but leaves a layer with weights without its weight images
// (FirstLayerAwaitingParameterPieces) is refused the same way, after the
// fact: OK, and no code for the model.
absl::Status GenerateCodeOfModel(ModelCompilation& compilation,
                                 const executable::ParameterCachingInfo* info);
// The first layer of the compile state whose packing needs the weight
// images code generation lays out (LayerKindNeedsParameterPieces) and that
// has none, or an empty one, in the code generator's relayout table; null
// when there is none or no code generator.
const Layer* FirstLayerAwaitingParameterPieces(
    const ModelCompilation& compilation);

// The regions-only mode: the context's preparation of the model (the
// context must exist).
absl::Status PrepareCodeGeneratorRegions(ModelCompilation& compilation);

// Whether the layer generators admit the layer with `plan` as the
// context's caching plan (the context's own plan is left as it was);
// without a context, true.
bool GeneratorsReadCachedLayer(ModelCompilation& compilation,
                               const Layer& layer,
                               const executable::ParameterCachingInfo& plan);

}  // namespace korvex::backend

#endif  // KORVEX_BACKEND_MODEL_COMPILATION_STAGES_H_
