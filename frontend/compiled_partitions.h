#ifndef KORVEX_FRONTEND_COMPILED_PARTITIONS_H_
#define KORVEX_FRONTEND_COMPILED_PARTITIONS_H_

// Models through the real compile, for the front end's tests: every
// partition the front end makes of a model (or of one of the real models
// beside the checkout), transformed and compiled up to its code-generation
// context.

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "backend/model_compilation.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "frontend/test_graphs.h"
#include "model/graph/layer_graph.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "transform/model_transformer.h"

namespace korvex::frontend::test_graphs {

struct CompiledPartition {
  std::unique_ptr<LayerGraph> graph;
  std::unique_ptr<backend::ModelCompilation> compilation;
};

// One layer graph (a partition, or a graph built by hand), transformed
// and compiled.
inline CompiledPartition CompileLayerGraph(const LayerGraph& partition,
                                           const ChipConfig& config,
                                           const CompilerOptions& options) {
  CompiledPartition one;
  one.graph = ModelTransformer(&config, options)
                  .Transform(partition, partition.model().name())
                  .value();
  // A fresh thread numbers the graphs from 0.
  std::thread([&] {
    one.compilation =
        backend::ModelCompilation::Create(config, options, one.graph.get())
            .value();
  }).join();
  return one;
}

// Every partition of the model.
inline std::vector<CompiledPartition> CompilePartitions(
    const std::string& bytes, const ChipConfig& config,
    const CompilerOptions& options) {
  Translation translation = TranslateAll(bytes, CommandLineSettings(),
                                         /*converter_pipeline=*/true);
  std::vector<CompiledPartition> compiled;
  for (const auto& partition : translation.graphs) {
    compiled.push_back(CompileLayerGraph(*partition, config, options));
  }
  return compiled;
}

// Every partition of the model file (in the shared models folder).
inline std::vector<CompiledPartition> CompileSharedPartitions(
    const std::string& file, const ChipConfig& config,
    const CompilerOptions& options) {
  return CompilePartitions(
      ReadWholeFile(testing::SharedDir() + "/models/" + file).value(), config,
      options);
}

}  // namespace korvex::frontend::test_graphs

#endif  // KORVEX_FRONTEND_COMPILED_PARTITIONS_H_
