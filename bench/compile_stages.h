#ifndef KORVEX_BENCH_COMPILE_STAGES_H_
#define KORVEX_BENCH_COMPILE_STAGES_H_

// The whole compile of one model as the command line asks for it, run
// stage by stage with each stage timed, for the benchmarks that look for
// the stages whose cost grows faster than the model. Each stage's
// milliseconds are a counter, named by its number and stage.

#include <chrono>
#include <map>
#include <memory>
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
#include "transform/model_transformer.h"
#include "transform/transformer_phases.h"

namespace korvex::bench {

using Clock = std::chrono::steady_clock;

// The request the command line makes for one model.
inline CompileRequest CommandLineRequest(std::string model) {
  return driver::BuildCompileRequestOf({std::move(model)}, {},
                                       /*min_runtime_version=*/13,
                                       /*allocator_switch=*/false,
                                       /*enable_multiple_subgraphs=*/false);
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
inline std::string PhaseStageName(const TransformerPhase& phase) {
  std::string name(
      absl::StripSuffix(absl::StripPrefix(phase.title, "After "), ":"));
  return absl::StrCat("transform ", absl::StrReplaceAll(name, {{" ", "_"}}));
}

inline std::vector<TransformerPhase> TimedPhases(StageTimes& times) {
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

inline backend::ModelCompilationStages TimedBackendStages(StageTimes& times) {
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
inline std::unique_ptr<LayerGraph> SelectAndTranslate(
    const ModelCompileSpec& model_settings, int32_t min_runtime_version,
    tflite::Subgraph& subgraph) {
  const std::unique_ptr<frontend::GraphConverter> converter =
      frontend::MakeGraphConverter(model_settings, min_runtime_version,
                                   nullptr);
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
inline void TimeCompileStages(benchmark::State& state, std::string model) {
  const CompileRequest request = CommandLineRequest(std::move(model));
  const CompilerOptions& options = request.compiler_options();
  // The session compiles without parameter caching.
  CompilerOptions backend_options = options;
  backend_options.mutable_parameter_caching()->set_enabled(false);
  const ModelCompileSpec model_settings =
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
      return SelectAndTranslate(model_settings, options.min_runtime_version(),
                                subgraph);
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
      return frontend::PartitionHash(*SelectAndTranslate(
          model_settings, options.min_runtime_version(), subgraph));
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

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_COMPILE_STAGES_H_
