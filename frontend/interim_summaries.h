#ifndef KORVEX_FRONTEND_INTERIM_SUMMARIES_H_
#define KORVEX_FRONTEND_INTERIM_SUMMARIES_H_

// For tests over the real models beside the checkout: the interim code
// stage's summary of every partition of a model, compiled in-process as the
// command line compiles it. Partitions whose every layer has code skip the
// interim stage and have no summary, unless the stage is forced on them.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/interim_code_stage.h"
#include "backend/model_compilation.h"
#include "frontend/test_graphs.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {

// The compile's stages with the interim code stage in place of model code
// generation: what a model with a kind the table does not cover goes
// through.
inline backend::ModelCompilationStages InterimCodeStages() {
  backend::ModelCompilationStages stages =
      backend::BuiltModelCompilationStages();
  stages.generate_model_code = backend::GenerateInterimModelCode;
  return stages;
}

inline std::vector<backend::InterimCodeSummary> InterimSummaries(
    const std::string& stem, const ChipConfig& config,
    const CompilerOptions& options, bool forced = false) {
  const std::string bytes =
      ReadWholeFile(testing::SharedDir() + "/models/" + stem + ".tflite")
          .value();
  test_graphs::Translation translation = test_graphs::TranslateAll(
      bytes, test_graphs::CommandLineSettings(), /*converter_pipeline=*/true);
  std::vector<backend::InterimCodeSummary> summaries;
  for (const auto& partition : translation.graphs) {
    std::unique_ptr<LayerGraph> graph =
        ModelTransformer(&config, options)
            .Transform(*partition, partition->model().name())
            .value();
    // A fresh thread numbers the graphs from 0.
    std::thread([&] {
      std::unique_ptr<backend::ModelCompilation> compilation =
          backend::ModelCompilation::Create(
              config, options, graph.get(),
              forced ? InterimCodeStages()
                     : backend::BuiltModelCompilationStages())
              .value();
      KORVEX_CHECK(compilation->GenerateCode(nullptr).ok());
      if (!compilation->model_code_generated()) {
        summaries.push_back(compilation->interim_code_summary());
      }
    }).join();
  }
  return summaries;
}

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_INTERIM_SUMMARIES_H_
