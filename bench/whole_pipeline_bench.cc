// The whole landed pipeline on models of growing size, with the command
// line's settings: both delegate passes of the front end (node selection,
// translation, the model transformer), the back end's compile of the
// partition (memory planning, tensor graphs, lowering and what follows
// them) and the writing of the output model. The back end runs in process;
// a compile it refuses is timed up to the refusal and counted in
// "completed".

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "backend/compiler.h"
#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "driver/command_line.h"
#include "driver/compile_request.h"
#include "executable/compile_statistics.pb.h"
#include "frontend/delegated_compile.h"
#include "frontend/partition_backend.h"
#include "tflite/testing/reference_models.h"

namespace korvex {
namespace {

// The back end's joint compile as the session runs it, keeping its status
// instead of ending the process; every package stays empty.
class MeasuredBackend : public frontend::PartitionBackend {
 public:
  MeasuredBackend(const std::vector<LayerGraph*>& graphs, int chip_kind,
                  std::vector<CompilerOptions> options) {
    std::vector<const LayerGraph*> models(graphs.begin(), graphs.end());
    for (CompilerOptions& copy : options) {
      copy.mutable_parameter_caching()->set_enabled(false);
    }
    CompileStatisticsProto statistics;
    status_ = compiler_.Compile(LoadChipConfig(chip_kind), options, models,
                                &statistics);
    durations_ = compiler_.build_durations();
  }

  const std::string& package(int) const override { return empty_; }
  int64_t cache_bytes_left(int) const override { return 0; }
  int64_t cache_bytes_used(int) const override { return 0; }
  int64_t streamed_bytes(int) const override { return 0; }
  std::optional<absl::Duration> build_duration(
      const LayerGraph* graph) const override {
    auto found = durations_.find(graph);
    if (found == durations_.end()) return std::nullopt;
    return found->second;
  }
  absl::Duration setup_duration() const override {
    return compiler_.setup_duration();
  }
  const absl::Status& status() const { return status_; }

 private:
  backend::Compiler compiler_;
  absl::Status status_;
  absl::flat_hash_map<const LayerGraph*, absl::Duration> durations_;
  std::string empty_;
};

CompileRequest RequestFor(const std::string& model) {
  CompileRequest request;
  *request.mutable_compiler_options() = driver::CommandLineCompilerOptions(
      driver::kDefaultMinRuntimeVersion, /*allocator_switch=*/false);
  request.set_chip_type(1);
  request.add_model_contents(model);
  request.add_model_specs();
  return request;
}

void RunPipeline(benchmark::State& state, const std::string& model) {
  const CompileRequest request = RequestFor(model);
  bool completed = false;
  size_t layers = 0;
  frontend::DelegatedCompileSettings settings;
  settings.backend = [&](const std::vector<LayerGraph*>& graphs, int chip_kind,
                         const std::vector<CompilerOptions>& options) {
    layers = 0;
    for (const LayerGraph* graph : graphs) layers += graph->layers().size();
    auto backend =
        std::make_unique<MeasuredBackend>(graphs, chip_kind, options);
    completed = backend->status().ok();
    if (!completed) {
      state.SetLabel(std::string(backend->status().message()));
    }
    return backend;
  };
  for (auto _ : state) {
    CompileResponse response;
    frontend::RunDelegatedCompileWithSettings(request, &response, settings);
    benchmark::DoNotOptimize(response);
  }
  state.counters["layers"] = static_cast<double>(layers);
  state.counters["completed"] = completed ? 1 : 0;
}

void BM_WholePipeline_MobileNetV2(benchmark::State& state) {
  RunPipeline(state, tflite::testing::MobileNetV2());
}
BENCHMARK(BM_WholePipeline_MobileNetV2)->Unit(benchmark::kMillisecond);

// Chains of 100, 200 and 400 operators: the cost should grow about
// linearly with the length.
void BM_WholePipeline_LayerChain(benchmark::State& state) {
  RunPipeline(state,
              tflite::testing::LayerChain(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_WholePipeline_LayerChain)
    ->Arg(100)
    ->Arg(200)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
