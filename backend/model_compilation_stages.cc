#include "backend/model_compilation_stages.h"

#include <memory>
#include <utility>

#include "backend/model_compilation.h"
#include "support/check.h"
#include "tiles/compiler/tensor_graph_compiler.h"
#include "tiles/memory/layer_layouts.h"
#include "tiles/stages/lowering_stages.h"

namespace korvex::backend {

absl::Status CompileTensorGraphs(ModelCompilation& compilation) {
  tiles::TensorGraphStages stages;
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

void AssignAllLayerLayouts(ModelCompilation& compilation) {
  tiles::ModelCompileState* state = compilation.compile_state();
  KORVEX_CHECK(state != nullptr);
  tiles::AssignLayerLayouts([](const Layer&) { return true; }, *state);
}

ModelCompilationStages BuiltModelCompilationStages() {
  ModelCompilationStages stages;
  stages.compile_tensor_graphs = CompileTensorGraphs;
  stages.assign_layer_layouts = AssignAllLayerLayouts;
  return stages;
}

}  // namespace korvex::backend
