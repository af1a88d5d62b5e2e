// The whole compile of one PAD of an int8 [1, n] vector along its only
// axis (1 zero before, 2 after) at n = 4,000, 16,000 and 30,000: a long
// waveform padded to a window. The "output_bytes" counter is the size of
// the compiled model; both it and the time should grow linearly in n.

#include <cstdint>
#include <string>
#include <utility>

#include "benchmark/benchmark.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "driver/compile_request.h"
#include "frontend/delegated_compile.h"
#include "tflite/testing/reference_models.h"

namespace korvex {
namespace {

// The request the command line makes for one model.
CompileRequest CommandLineRequest(std::string model) {
  return driver::BuildCompileRequestOf({std::move(model)}, {},
                                       /*min_runtime_version=*/13,
                                       /*allocator_switch=*/false,
                                       /*enable_multiple_subgraphs=*/false);
}

void BM_CompilePaddedVector(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  const CompileRequest request = CommandLineRequest(
      tflite::testing::PaddedVector(length, /*before=*/1, /*after=*/2));
  int64_t output_bytes = 0;
  for (auto _ : state) {
    CompileResponse response;
    frontend::RunDelegatedCompile(request, &response);
    if (response.status().code() != 1 || response.compiled_models_size() != 1) {
      state.SkipWithError(response.status().message().c_str());
      return;
    }
    output_bytes = static_cast<int64_t>(response.compiled_models(0).size());
  }
  state.counters["length"] = static_cast<double>(length);
  state.counters["output_bytes"] = static_cast<double>(output_bytes);
}
BENCHMARK(BM_CompilePaddedVector)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(30000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace korvex
