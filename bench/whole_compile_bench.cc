// The whole compile of generated models, from 200 to 10,000 operators: a
// chain of 16x16 FULLY_CONNECTED operators sharing one weight tensor, and
// the same chain with an ADD skip connection every fourth operator.
//
// BM_WholeCompile times what the summary's figure times: the compile child's
// two delegate passes with the back end between them. BM_CompileStages runs
// the same stages one by one and reports each stage's milliseconds as a
// counter, to find the stages whose cost grows faster than the model.
//
// The same whole compile and its stages also run on the 100-operator model
// of the front-end benchmarks, on a 100-operator chain of convolutions and
// depthwise convolutions ending in a fully connected layer, and on each
// int8 model of the shared folder beside the checkout (skipped, saying so,
// when it is absent). The whole compile alone runs on MobileNet v2 and on
// chains whose weights outgrow the parameter cache: 3x3 convolutions of 32
// channels on 32x32 images (past about 450 layers) and depthwise/pointwise
// pairs of 128 channels on 8x8 images (past about 330 pairs).

#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_replace.h"
#include "absl/strings/strip.h"
#include "backend/model_compilation.h"
#include "backend/model_compilation_stages.h"
#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "driver/compile_request.h"
#include "frontend/compile_delegate.h"
#include "frontend/delegated_compile.h"
#include "frontend/model_interpreter.h"
#include "frontend/tflite_graph_converter.h"
#include "support/check.h"
#include "support/testing/shared_files.h"
#include "tflite/testing/hundred_operator_model.h"
#include "tflite/testing/layer_chain_models.h"
#include "tflite/testing/reference_models.h"
#include "transform/model_transformer.h"
#include "transform/transformer_phases.h"

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;

enum ModelKind { kChain = 0, kSkipConnections = 1 };

std::string GeneratedModel(int64_t kind, int64_t operators) {
  const int count = static_cast<int>(operators);
  return kind == kChain ? tflite::FullyConnectedChainModel(count)
                        : tflite::SkipConnectionChainModel(count);
}

// The int8 models of the shared folder that the compiler accepts, by index.
constexpr const char* kSharedModels[] = {
    "add_int8",
    "hello_world_int8",
    "micro_speech_int8",
    "kws_dscnn_int8",
    "anomaly_fc_int8",
    "anomaly_fc_float_io",
    "foreign_custom_op_int8",
};

// The bytes of shared model `index`, or an empty string when the shared
// folder or the file is absent.
std::string SharedModel(int64_t index) {
  const std::string dir = testing::SharedDir();
  if (dir.empty()) return "";
  std::ifstream file(
      absl::StrCat(dir, "/models/", kSharedModels[index], ".tflite"),
      std::ios::binary);
  if (!file) return "";
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// The request the command line makes for one model.
CompileRequest CommandLineRequest(std::string model) {
  return driver::BuildCompileRequestOf({std::move(model)}, {},
                                       /*min_runtime_version=*/13,
                                       /*allocator_switch=*/false,
                                       /*enable_multiple_subgraphs=*/false);
}

// Times the whole compile of `model`; a compile that fails is an error of
// the benchmark. (A model whose partitions stay on the CPU still compiles.)
// The partitions convert through MLIR, as from the command line, or with
// `directly` all translate directly.
void TimeWholeCompile(benchmark::State& state, std::string model,
                      bool directly = false) {
  const CompileRequest request = CommandLineRequest(std::move(model));
  frontend::DelegatedCompileSettings settings;
  settings.convert_directly = directly;
  for (auto _ : state) {
    CompileResponse response;
    frontend::RunDelegatedCompileWithSettings(request, &response, settings);
    if (response.status().code() != 1) {
      state.SkipWithError(response.status().message().c_str());
      return;
    }
  }
}

void BM_WholeCompile(benchmark::State& state) {
  TimeWholeCompile(state, GeneratedModel(state.range(0), state.range(1)));
  state.counters["operators"] = static_cast<double>(state.range(1));
}

void BM_WholeCompileHundredOperators(benchmark::State& state) {
  TimeWholeCompile(state, tflite::HundredOperatorModel());
}

void BM_WholeCompileMobileNetV2(benchmark::State& state) {
  TimeWholeCompile(state, tflite::testing::MobileNetV2());
}

void BM_WholeCompileMobileNetV2Directly(benchmark::State& state) {
  TimeWholeCompile(state, tflite::testing::MobileNetV2(), /*directly=*/true);
}

void BM_WholeCompileConvolutionChain(benchmark::State& state) {
  TimeWholeCompile(state, tflite::testing::ConvolutionChain(
                              static_cast<int>(state.range(0))));
  state.counters["operators"] = static_cast<double>(state.range(0));
}

void BM_WholeCompileConvolutionChainDirectly(benchmark::State& state) {
  TimeWholeCompile(
      state,
      tflite::testing::ConvolutionChain(static_cast<int>(state.range(0))),
      /*directly=*/true);
  state.counters["operators"] = static_cast<double>(state.range(0));
}

enum StreamedChainKind { kConvolutions = 0, kSeparablePairs = 1 };

void BM_WholeCompileStreamedChain(benchmark::State& state) {
  const int count = static_cast<int>(state.range(1));
  TimeWholeCompile(state, state.range(0) == kConvolutions
                              ? tflite::ConvolutionChainModel(count)
                              : tflite::DepthwiseSeparableChainModel(count));
  state.counters["operators"] =
      static_cast<double>(state.range(0) == kConvolutions ? count : 2 * count);
}

// {chain kind, layers or pairs}: below and past the cache.
void StreamedChainSizes(benchmark::internal::Benchmark* bench) {
  for (int64_t layers : {250, 500, 1000}) bench->Args({kConvolutions, layers});
  for (int64_t pairs : {180, 360}) bench->Args({kSeparablePairs, pairs});
  bench->ArgNames({"separable", "count"});
  bench->Unit(benchmark::kMillisecond);
  bench->Iterations(1);
}

// The shared model of the benchmark's argument, through MLIR or directly.
void TimeSharedModel(benchmark::State& state, bool directly) {
  std::string model = SharedModel(state.range(0));
  if (model.empty()) {
    state.SkipWithError(
        "The shared folder beside the checkout is absent; skipped.");
    return;
  }
  state.SetLabel(kSharedModels[state.range(0)]);
  TimeWholeCompile(state, std::move(model), directly);
}

void BM_WholeCompileSharedModel(benchmark::State& state) {
  TimeSharedModel(state, /*directly=*/false);
}

void BM_WholeCompileSharedModelDirectly(benchmark::State& state) {
  TimeSharedModel(state, /*directly=*/true);
}

// Milliseconds per stage, summed over the calls of each stage, reported in
// the order the stages first ran.
class StageTimes {
 public:
  template <typename Work>
  auto Time(const std::string& stage, Work&& work) {
    const Clock::time_point start = Clock::now();
    struct Stop {
      StageTimes* times;
      const std::string& stage;
      Clock::time_point start;
      ~Stop() { times->Add(stage, Clock::now() - start); }
    } stop{this, stage, start};
    return work();
  }

  void Report(benchmark::State& state, int iterations) const {
    for (size_t i = 0; i < order_.size(); ++i) {
      const double ms =
          std::chrono::duration<double, std::milli>(totals_.at(order_[i]))
              .count();
      // Counters list alphabetically; the number keeps the stages' order.
      state.counters[absl::StrCat(i < 10 ? "0" : "", i, " ", order_[i])] =
          ms / iterations;
    }
  }

 private:
  void Add(const std::string& stage, Clock::duration elapsed) {
    auto [it, inserted] = totals_.try_emplace(stage, Clock::duration{});
    if (inserted) order_.push_back(stage);
    it->second += elapsed;
  }

  std::map<std::string, Clock::duration> totals_;
  std::vector<std::string> order_;
};

// "After memory fitter:" -> "memory fitter".
std::string PhaseStageName(const TransformerPhase& phase) {
  std::string name(
      absl::StripSuffix(absl::StripPrefix(phase.title, "After "), ":"));
  return absl::StrCat("transform ", absl::StrReplaceAll(name, {{" ", "_"}}));
}

std::vector<TransformerPhase> TimedPhases(StageTimes& times) {
  std::vector<TransformerPhase> phases = StandardTransformerPhases();
  for (TransformerPhase& phase : phases) {
    if (!phase.run) continue;
    phase.run = [&times, run = phase.run, stage = PhaseStageName(phase)](
                    PhaseContext& context, const LayerGraph& graph) {
      return times.Time(stage, [&] { return run(context, graph); });
    };
  }
  return phases;
}

backend::ModelCompilationStages TimedBackendStages(StageTimes& times) {
  tiles::TensorGraphStages graph_stages = backend::ModelTensorGraphStages();
  auto build = graph_stages.build_layer_graphs;
  graph_stages.build_layer_graphs = [&times, build](auto&&... args) {
    return times.Time("tiles build_layer_graphs",
                      [&] { return build(args...); });
  };
  if (auto merge = graph_stages.merge_graphs) {
    graph_stages.merge_graphs = [&times, merge](auto&... args) {
      times.Time("tiles merge_graphs", [&] { merge(args...); });
    };
  }
  auto lower = graph_stages.lower_loops;
  graph_stages.lower_loops = [&times, lower](auto&... args) {
    times.Time("tiles lower_loops", [&] { lower(args...); });
  };
  auto post_process = graph_stages.post_process;
  graph_stages.post_process = [&times, post_process](auto&... args) {
    times.Time("tiles post_process", [&] { post_process(args...); });
  };

  backend::ModelCompilationStages stages =
      backend::BuiltModelCompilationStages();
  stages.compile_tensor_graphs = [&times, graph_stages](
                                     backend::ModelCompilation& compilation) {
    return times.Time("tiles tensor_graph_compiler", [&]() -> absl::Status {
      auto compiler = std::make_unique<tiles::TensorGraphCompiler>(
          compilation.config(), &compilation.options(),
          &compilation.layer_info(), graph_stages);
      auto state = compiler->Run(compilation.model());
      if (!state.ok()) return state.status();
      compilation.SetTensorGraphResults(std::move(compiler), *std::move(state));
      return absl::OkStatus();
    });
  };
  auto regions = stages.compute_tile_input_regions;
  stages.compute_tile_input_regions =
      [&times, regions](backend::ModelCompilation& compilation) {
        times.Time("backend tile_input_regions", [&] { regions(compilation); });
      };
  auto layouts = stages.assign_layer_layouts;
  stages.assign_layer_layouts =
      [&times, layouts](backend::ModelCompilation& compilation) {
        times.Time("backend layer_layouts", [&] { layouts(compilation); });
      };
  if (auto code = stages.generate_model_code) {
    stages.generate_model_code = [&times, code](auto&&... args) {
      return times.Time("backend code", [&] { return code(args...); });
    };
  }
  return stages;
}

// Selection and translation of the model's one partition, on the road
// its settings ask for.
std::unique_ptr<LayerGraph> SelectAndTranslate(const ModelCompileSpec& spec,
                                               int32_t min_runtime_version,
                                               tflite::Subgraph& subgraph) {
  const std::unique_ptr<frontend::GraphConverter> converter =
      frontend::MakeGraphConverter(spec, min_runtime_version, nullptr);
  std::vector<int> selected;
  KORVEX_CHECK(converter->SelectNodes(subgraph.context(), &selected).ok());
  const std::vector<tflite::DelegateParams> partitions =
      frontend::PartitionsOfNodes(subgraph, selected).value();
  KORVEX_CHECK(partitions.size() == 1);
  return converter
      ->Translate(subgraph.context(), partitions.front(), subgraph.inputs())
      .value();
}

// The stages of the whole compile in its order, each timed: loading,
// selection and translation with the partition's hash, every transformer
// phase, the back end's stages up to the code (the tensor-graph compiler's
// own work is its total less the stages it calls), then the second pass's
// translation and hash.
void TimeCompileStages(benchmark::State& state, std::string model) {
  const CompileRequest request = CommandLineRequest(std::move(model));
  const CompilerOptions& options = request.compiler_options();
  // The session compiles without parameter caching.
  CompilerOptions backend_options = options;
  backend_options.mutable_parameter_caching()->set_enabled(false);
  const ModelCompileSpec spec =
      frontend::ResolveModelCompileSpec(request, 0).value();
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  StageTimes times;
  int iterations = 0;
  for (auto _ : state) {
    ++iterations;
    frontend::LoadedModel loaded = times.Time("frontend load", [&] {
      return frontend::BuildInterpreterForCompile(request.model_contents(0))
          .value();
    });
    tflite::Subgraph& subgraph = loaded.interpreter->primary_subgraph();
    std::unique_ptr<LayerGraph> graph = times.Time("frontend translate", [&] {
      return SelectAndTranslate(spec, options.min_runtime_version(), subgraph);
    });
    times.Time("frontend hash",
               [&] { return frontend::PartitionHash(*graph); });
    const ModelTransformer transformer(&chip, options, TimedPhases(times));
    std::unique_ptr<LayerGraph> transformed =
        times.Time("transform total", [&] {
          return transformer.Transform(*graph, graph->model().name()).value();
        });
    std::unique_ptr<backend::ModelCompilation> compilation =
        times.Time("backend total", [&] {
          auto compiled = backend::ModelCompilation::Create(
                              chip, backend_options, transformed.get(),
                              TimedBackendStages(times))
                              .value();
          KORVEX_CHECK(compiled->GenerateCode(nullptr).ok());
          return compiled;
        });
    times.Time("frontend second_pass", [&] {
      return frontend::PartitionHash(
          *SelectAndTranslate(spec, options.min_runtime_version(), subgraph));
    });
    times.Time("teardown", [&] {
      compilation.reset();
      transformed.reset();
      graph.reset();
      loaded.interpreter.reset();
      loaded.model.reset();
      return 0;
    });
  }
  times.Report(state, iterations);
}

// {model kind, operators}; the longest models run once.
void WholeCompileSizes(benchmark::internal::Benchmark* bench) {
  for (int64_t kind : {kChain, kSkipConnections}) {
    for (int64_t operators : {200, 800, 3200, 10000}) {
      bench->Args({kind, operators});
    }
  }
  bench->ArgNames({"skips", "operators"});
  bench->Unit(benchmark::kMillisecond);
  bench->Iterations(1);
}

void BM_CompileStages(benchmark::State& state) {
  TimeCompileStages(state, GeneratedModel(state.range(0), state.range(1)));
}

void BM_CompileStagesHundredOperators(benchmark::State& state) {
  TimeCompileStages(state, tflite::HundredOperatorModel());
}

void BM_CompileStagesConvolutionChain(benchmark::State& state) {
  TimeCompileStages(state, tflite::testing::ConvolutionChain(
                               static_cast<int>(state.range(0))));
}

// The convolution chain at 25 to 400 operators.
void ConvolutionChainSizes(benchmark::internal::Benchmark* bench) {
  for (int64_t operators : {25, 50, 100, 200, 400}) bench->Arg(operators);
  bench->ArgName("operators");
  bench->Unit(benchmark::kMillisecond);
}

void SharedModelIndices(benchmark::internal::Benchmark* bench) {
  for (int64_t index = 0;
       index < static_cast<int64_t>(std::size(kSharedModels)); ++index) {
    bench->Arg(index);
  }
  bench->ArgName("model");
  bench->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_WholeCompile)->Apply(WholeCompileSizes);
BENCHMARK(BM_CompileStages)->Apply(WholeCompileSizes);
BENCHMARK(BM_WholeCompileHundredOperators)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CompileStagesHundredOperators)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeCompileMobileNetV2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeCompileMobileNetV2Directly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeCompileConvolutionChain)->Apply(ConvolutionChainSizes);
BENCHMARK(BM_WholeCompileConvolutionChainDirectly)
    ->Apply(ConvolutionChainSizes);
BENCHMARK(BM_CompileStagesConvolutionChain)->Apply(ConvolutionChainSizes);
BENCHMARK(BM_WholeCompileStreamedChain)->Apply(StreamedChainSizes);
BENCHMARK(BM_WholeCompileSharedModel)->Apply(SharedModelIndices);
BENCHMARK(BM_WholeCompileSharedModelDirectly)->Apply(SharedModelIndices);

}  // namespace
}  // namespace korvex
