// Node selection and translation of a 100-operator model: what the first
// delegate pass does per model, directly and through the MLIR conversion.

#include <memory>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "frontend/compile_delegate.h"
#include "frontend/delegated_compile.h"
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
// with `hash`, also hashes the partition as both passes do. With `mlir`
// the partition converts through MLIR (field 4 clear).
void SelectAndTranslate(benchmark::State& state, bool hash, bool mlir = false) {
  const std::string bytes = tflite::HundredOperatorModel();
  tflite::BuiltinOpResolver resolver;
  auto model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes).value();
  auto interpreter =
      tflite::InterpreterBuilder(*model, resolver).Build().value();
  tflite::Subgraph& subgraph = interpreter->primary_subgraph();
  ModelCompileSpec model_spec = CommandLineSettings();
  if (mlir) model_spec.set_use_direct_converter(false);
  size_t layers = 0;
  for (auto _ : state) {
    const std::unique_ptr<GraphConverter> converter =
        MakeGraphConverter(model_spec, 13, nullptr);
    std::vector<int> selected;
    if (!converter->SelectNodes(subgraph.context(), &selected).ok()) {
      state.SkipWithError("selection failed");
      return;
    }
    const std::vector<tflite::DelegateParams> partitions =
        PartitionsOfNodes(subgraph, selected).value();
    for (const tflite::DelegateParams& params : partitions) {
      absl::StatusOr<std::unique_ptr<LayerGraph>> graph =
          converter->Translate(subgraph.context(), params, subgraph.inputs());
      if (!graph.ok()) {
        state.SkipWithError(std::string(graph.status().message()).c_str());
        return;
      }
      layers = (*graph)->layers().size();
      if (hash) benchmark::DoNotOptimize(PartitionHash(**graph));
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

// ConvertSubgraphToVtl in place of the direct translation.
void BM_SelectAndConvertThroughMlir(benchmark::State& state) {
  SelectAndTranslate(state, /*hash=*/false, /*mlir=*/true);
}
BENCHMARK(BM_SelectAndConvertThroughMlir)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::frontend
