// The layer generators over the real compile states of the shared models
// beside the checkout, per layer generated: fully connected
// (hello_world_int8: three layers on one tile; anomaly_fc_int8: ten layers,
// most on two tiles with their input broadcast), element-wise (add_int8:
// one addition of two inputs; the softmaxes of micro_speech_int8 and
// kws_dscnn_int8: the subtraction of the broadcast maximum, the square of
// the reciprocal root and the product by the broadcast reciprocal) and the
// softmaxes' reductions (a maximum and a sum each).

#include <vector>

#include "absl/status/status.h"
#include "benchmark/benchmark.h"
#include "codegen/core/model_code_generator.h"
#include "codegen/core/programs.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/layers/fully_connected/fully_connected_code.h"
#include "codegen/layers/pooling/reduction_code.h"
#include "config/default_compiler_options.h"
#include "frontend/compiled_partitions.h"
#include "isa/testing/first_generation.h"
#include "model/layers/layer_kinds.h"
#include "support/testing/shared_files.h"

namespace korvex::frontend {
namespace {

using Generator = absl::Status (*)(codegen::ModelCodeGenerator&, const Layer&,
                                   const LayerTileInfo&);

// Generates the code of every layer of `kind` in the model's partitions, each
// into a program of its own, once per iteration.
void GenerateLayersOfKind(benchmark::State& state, const char* file,
                          LayerType kind, Generator generate) {
  if (korvex::testing::SharedDir().empty()) {
    state.SkipWithError("no shared folder beside the checkout");
    return;
  }
  const ChipConfig config = isa::testing::FirstGenerationChip();
  CompilerOptions options = DefaultCompilerOptionsForChip(config);
  options.set_prepare_regions_only(true);
  std::vector<test_graphs::CompiledPartition> partitions =
      test_graphs::CompileSharedPartitions(file, config, options);
  for (test_graphs::CompiledPartition& one : partitions) {
    if (!one.compilation->PrepareRegions().ok()) {
      state.SkipWithError("regions not prepared");
      return;
    }
  }
  int64_t layers = 0;
  for (auto _ : state) {
    for (test_graphs::CompiledPartition& one : partitions) {
      codegen::ModelCodeGenerator& context = *one.compilation->code_generator();
      context.programs().clear();
      for (const Layer* layer : context.compile_target().layers()) {
        if (layer->kind() != kind) continue;
        codegen::AppendEmptyProgram(context);
        if (!generate(context, *layer,
                      context.compile_target().TileInfoOf(*layer))
                 .ok()) {
          state.SkipWithError("generation failed");
          return;
        }
        ++layers;
      }
    }
  }
  state.SetItemsProcessed(layers);
}

void BM_GenerateFullyConnected(benchmark::State& state, const char* file) {
  GenerateLayersOfKind(state, file, layer_kind::kFullyConnected,
                       codegen::GenerateFullyConnectedCode);
}
BENCHMARK_CAPTURE(BM_GenerateFullyConnected, hello_world,
                  "hello_world_int8.tflite")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GenerateFullyConnected, anomaly_fc,
                  "anomaly_fc_int8.tflite")
    ->Unit(benchmark::kMicrosecond);

void BM_GenerateVector(benchmark::State& state, const char* file) {
  GenerateLayersOfKind(state, file, layer_kind::kVector,
                       codegen::GenerateVectorCode);
}
BENCHMARK_CAPTURE(BM_GenerateVector, add, "add_int8.tflite")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GenerateVector, micro_speech_softmax,
                  "micro_speech_int8.tflite")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GenerateVector, kws_softmax, "kws_dscnn_int8.tflite")
    ->Unit(benchmark::kMicrosecond);

void BM_GenerateReduction(benchmark::State& state, const char* file) {
  GenerateLayersOfKind(state, file, layer_kind::kReduction,
                       codegen::GenerateReductionCode);
}
BENCHMARK_CAPTURE(BM_GenerateReduction, micro_speech_softmax,
                  "micro_speech_int8.tflite")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GenerateReduction, kws_softmax, "kws_dscnn_int8.tflite")
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvex::frontend
