// The ordering checker on MobileNet v2's compiled model against the compile
// that wrote it: BM_OrderingCheckMobileNetV2 replays every executable of
// every package the output model carries, BM_CompileMobileNetV2 times the
// whole compile as the command line runs it. The check is meant to cost
// no more than the compile, so that every compile of the tests and tools
// can run it. BM_DecodeMobileNetV2 and BM_PlanMobileNetV2 time the check's
// steps before its replay on their own: decoding every executable, and
// planning (and freeing the plans of) the longest one, which the check
// waits on.

#include <string>
#include <utility>
#include <vector>

#include "absl/types/span.h"
#include "benchmark/benchmark.h"
#include "config/chip_config_loader.h"
#include "config/compile_response.pb.h"
#include "debug/package_ordering.h"
#include "driver/compile_request.h"
#include "frontend/delegated_compile.h"
#include "isa/isa_config_from_chip.h"
#include "program/instruction_plan.h"
#include "program/program_plans.h"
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

// The packages of MobileNet v2's compiled model; empty when it did not
// compile.
std::vector<std::string> MobileNetV2Packages() {
  const CompileResponse response = Compile(MobileNetV2Request());
  if (response.status().code() != 1 || response.compiled_models_size() != 1) {
    return {};
  }
  absl::StatusOr<std::vector<std::string>> packages =
      ModelPackages(response.compiled_models(0));
  return packages.ok() ? *std::move(packages) : std::vector<std::string>();
}

using DecodedChunks = std::vector<std::vector<isa::InstructionProto>>;

// Every executable of `packages`, decoded as the check decodes it; an
// error when one does not verify or decode.
absl::StatusOr<std::vector<DecodedChunks>> DecodeAll(
    const std::vector<std::string>& packages, const ChipConfig& chip) {
  std::vector<DecodedChunks> decoded;
  for (const std::string& package : packages) {
    const auto executables =
        debug::VerifiedExecutables(absl::Span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(package.data()), package.size()));
    if (!executables.ok()) return executables.status();
    for (const absl::Span<const uint8_t> executable : *executables) {
      absl::StatusOr<DecodedChunks> chunks =
          debug::DecodeExecutableChunks(executable, chip);
      if (!chunks.ok()) return chunks.status();
      decoded.push_back(*std::move(chunks));
    }
  }
  return decoded;
}

void BM_DecodeMobileNetV2(benchmark::State& state) {
  const std::vector<std::string> packages = MobileNetV2Packages();
  if (packages.empty()) {
    state.SkipWithError("MobileNet v2 did not compile");
    return;
  }
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  for (auto _ : state) {
    const absl::StatusOr<std::vector<DecodedChunks>> decoded =
        DecodeAll(packages, chip);
    if (!decoded.ok()) {
      state.SkipWithError(std::string(decoded.status().message()).c_str());
      return;
    }
    benchmark::DoNotOptimize(decoded->size());
  }
}

void BM_PlanMobileNetV2(benchmark::State& state) {
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  absl::StatusOr<std::vector<DecodedChunks>> decoded =
      DecodeAll(MobileNetV2Packages(), chip);
  if (!decoded.ok()) {
    state.SkipWithError(std::string(decoded.status().message()).c_str());
    return;
  }
  DecodedChunks longest;
  size_t most = 0;
  for (DecodedChunks& chunks : *decoded) {
    size_t instructions = 0;
    for (const auto& chunk : chunks) instructions += chunk.size();
    if (instructions > most) {
      most = instructions;
      longest = std::move(chunks);
    }
  }
  if (most == 0) {
    state.SkipWithError("MobileNet v2 did not compile");
    return;
  }
  const program::PlanGeometry geometry(isa::IsaConfigFromChipConfig(chip));
  for (auto _ : state) {
    const program::ProgramPlans plans(longest, geometry);
    benchmark::DoNotOptimize(plans.locations().size());
  }
  state.counters["instructions"] = static_cast<double>(most);
}

BENCHMARK(BM_CompileMobileNetV2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderingCheckMobileNetV2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMobileNetV2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanMobileNetV2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
