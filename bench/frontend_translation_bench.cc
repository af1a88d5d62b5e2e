// Node selection and direct translation of a 100-operator model: what the
// first delegate pass does per model.

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "frontend/compile_delegate.h"
#include "frontend/tflite_graph_converter.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter_builder.h"
#include "tflite/op_resolver.h"
#include "tflite/testing/hundred_operator_model.h"

namespace korvex::frontend {
namespace {

ModelCompileSpec CommandLineSettings() {
  ModelCompileSpec model_spec;
  model_spec.set_use_direct_converter(true);
  *model_spec.mutable_chip_config() = LoadChipConfig(kFirstGenerationChipKind);
  return model_spec;
}

// Selects the nodes and translates the one partition into a layer graph;
// with `hash`, also hashes the partition as both passes do.
void SelectAndTranslate(benchmark::State& state, bool hash) {
  const std::string bytes = tflite::HundredOperatorModel();
  tflite::BuiltinOpResolver resolver;
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes).value();
  auto interpreter =
      tflite::InterpreterBuilder(*model, resolver).Build().value();
  tflite::Subgraph& subgraph = interpreter->primary_subgraph();
  const ModelCompileSpec model_spec = CommandLineSettings();
  size_t layers = 0;
  for (auto _ : state) {
    TfLiteGraphConverter converter(model_spec, 13);
    std::vector<int> selected;
    if (!converter.SelectNodes(subgraph.context(), &selected).ok()) {
      state.SkipWithError("selection failed");
      return;
    }
    const std::vector<tflite::DelegateParams> partitions =
        PartitionsOfNodes(subgraph, selected).value();
    for (const tflite::DelegateParams& params : partitions) {
      const std::unique_ptr<LayerGraph> graph =
          converter.Translate(subgraph.context(), params, subgraph.inputs())
              .value();
      layers = graph->layers().size();
      if (hash) benchmark::DoNotOptimize(PartitionHash(*graph));
    }
  }
  state.counters["layers"] = static_cast<double>(layers);
}

void BM_SelectAndTranslate(benchmark::State& state) {
  SelectAndTranslate(state, /*hash=*/false);
}
BENCHMARK(BM_SelectAndTranslate)->Unit(benchmark::kMillisecond);

void BM_SelectTranslateAndHash(benchmark::State& state) {
  SelectAndTranslate(state, /*hash=*/true);
}
BENCHMARK(BM_SelectTranslateAndHash)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::frontend
