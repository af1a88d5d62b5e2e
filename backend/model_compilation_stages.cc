#include "backend/model_compilation_stages.h"

namespace korvex::backend {

ModelCompilationStages BuiltModelCompilationStages() {
  ModelCompilationStages stages;
  // None of the stages is built yet. Each joins here with one line, e.g.
  //   stages.compile_tensor_graphs = CompileTensorGraphs;
  return stages;
}

}  // namespace korvex::backend
