// The ordering checker on MobileNet v2's compiled model against the compile
// that wrote it: BM_OrderingCheckMobileNetV2 replays every executable of
// every package the output model carries, BM_CompileMobileNetV2 times the
// whole compile as the command line runs it. The check is meant to cost
// no more than the compile, so that every compile of the tests and tools
// can run it.

#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "config/compile_response.pb.h"
#include "driver/compile_request.h"
#include "frontend/delegated_compile.h"
#include "tflite/testing/reference_models.h"
#include "tools/program_dump/model_ordering.h"

namespace korvex {
namespace {

// The request the command line makes for MobileNet v2.
CompileRequest MobileNetV2Request() {
  return driver::BuildCompileRequestOf({tflite::testing::MobileNetV2()}, {},
                                       /*min_runtime_version=*/13,
                                       /*allocator_switch=*/false,
                                       /*enable_multiple_subgraphs=*/false);
}

// The compile's response; its status says whether it compiled.
CompileResponse Compile(const CompileRequest& request) {
  CompileResponse response;
  frontend::RunDelegatedCompileWithSettings(
      request, &response, frontend::DelegatedCompileSettings());
  return response;
}

void BM_CompileMobileNetV2(benchmark::State& state) {
  const CompileRequest request = MobileNetV2Request();
  for (auto _ : state) {
    const CompileResponse response = Compile(request);
    if (response.status().code() != 1) {
      state.SkipWithError(response.status().message().c_str());
      return;
    }
  }
}

void BM_OrderingCheckMobileNetV2(benchmark::State& state) {
  const CompileResponse response = Compile(MobileNetV2Request());
  if (response.status().code() != 1 || response.compiled_models_size() != 1) {
    state.SkipWithError("MobileNet v2 did not compile");
    return;
  }
  const std::string& model = response.compiled_models(0);
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  int64_t findings = 0;
  int64_t instructions = 0;
  for (auto _ : state) {
    const absl::StatusOr<std::vector<PackageOrdering>> checked =
        FindUnorderedAccessesInModel(model, chip);
    if (!checked.ok()) {
      state.SkipWithError(std::string(checked.status().message()).c_str());
      return;
    }
    findings = FindingCount(*checked);
    instructions = 0;
    for (const PackageOrdering& package : *checked) {
      for (const debug::ExecutableOrdering& executable : package.executables) {
        instructions += executable.instructions;
      }
    }
    benchmark::DoNotOptimize(findings);
  }
  state.counters["findings"] = static_cast<double>(findings);
  state.counters["instructions"] = static_cast<double>(instructions);
}

BENCHMARK(BM_CompileMobileNetV2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderingCheckMobileNetV2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
