// Writing a prepared model's main executable through both builder kinds:
// a 100,000-instruction program (a DMA launch sequence every 8
// instructions, in place of the model's generated code) with about 1 MiB
// of streamed parameters, those of 9 depthwise-separable pairs at 256
// channels. The layer path writes its executable format with the
// parameters inside; the finalizer writes and verifies the graph format
// and keeps chunks and parameters beside it.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "backend/executable_builder.h"
#include "backend/executable_finalizer.h"
#include "backend/model_compilation_stages.h"
#include "benchmark/benchmark.h"
#include "config/default_compiler_options.h"
#include "frontend/test_graphs.h"
#include "isa/testing/dma_launch_program.h"
#include "isa/testing/first_generation.h"
#include "support/check.h"
#include "tflite/testing/layer_chain_models.h"
#include "transform/model_transformer.h"

namespace korvex::backend {
namespace {

constexpr int kInstructions = 100000;

// The generated code, its main program then replaced.
ModelCompilationStages LongProgramStages() {
  ModelCompilationStages stages = BuiltModelCompilationStages();
  stages.generate_model_code =
      [generate = stages.generate_model_code](
          ModelCompilation& compilation,
          const executable::ParameterCachingInfo* info) {
        KORVEX_CHECK(generate(compilation, info).ok());
        KORVEX_CHECK(compilation.model_code_generated());
        codegen::ModelCodeGenerator& context = *compilation.code_generator();
        context.instructions() = isa::testing::DmaLaunchProgram(kInstructions);
        context.instruction_layers().clear();
        return absl::OkStatus();
      };
  return stages;
}

struct PreparedModel {
  PreparedModel()
      : config(isa::testing::FirstGenerationChip()),
        options(DefaultCompilerOptionsForChip(config)) {
    options.set_hib_mode(HIB_MODE_1);
    frontend::test_graphs::Translation translation =
        frontend::test_graphs::TranslateAll(
            tflite::DepthwiseSeparableChainModel(9, 256, 4),
            frontend::test_graphs::CommandLineSettings(),
            /*converter_pipeline=*/true);
    KORVEX_CHECK(translation.graphs.size() == 1);
    const LayerGraph& partition = *translation.graphs[0];
    graph = ModelTransformer(&config, options)
                .Transform(partition, partition.model().name())
                .value();
  }

  // A fresh thread numbers the instructions from 0.
  template <typename Builder, typename... Args>
  std::unique_ptr<Builder> Prepared(Args... args) {
    auto builder = std::make_unique<Builder>(config, graph.get(), options,
                                             args..., LongProgramStages());
    std::thread([&] { KORVEX_CHECK(builder->Prepare(nullptr).ok()); }).join();
    return builder;
  }

  ChipConfig config;
  CompilerOptions options;
  std::unique_ptr<LayerGraph> graph;
};

void BM_LayerPathBuildExecutable(benchmark::State& state) {
  PreparedModel model;
  auto builder = model.Prepared<ExecutableBuilder>();
  for (auto _ : state) {
    KORVEX_CHECK(builder->BuildExecutable().ok());
    benchmark::DoNotOptimize(builder->executable_bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.counters["parameter_bytes"] = builder->streamed_bytes();
  state.counters["chunks"] = static_cast<double>(builder->main_chunks().size());
}
BENCHMARK(BM_LayerPathBuildExecutable)->Unit(benchmark::kMillisecond);

void BM_FinalizeExecutable(benchmark::State& state) {
  PreparedModel model;
  auto finalizer = model.Prepared<ExecutableFinalizer>(
      std::optional<debug::trace::TraceConfigProto>());
  for (auto _ : state) {
    KORVEX_CHECK(finalizer->FinalizeExecutable().ok());
    benchmark::DoNotOptimize(finalizer->executable_bytes().data());
  }
  state.SetItemsProcessed(state.iterations() * kInstructions);
  state.counters["parameter_bytes"] =
      static_cast<double>(finalizer->main_parameter_bytes().size());
  state.counters["chunks"] =
      static_cast<double>(finalizer->main_chunk_bytes().size());
}
BENCHMARK(BM_FinalizeExecutable)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex::backend
