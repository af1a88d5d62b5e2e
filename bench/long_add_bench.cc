// The whole compile of one int8 ADD of a [1, 128, width, 1] image to
// itself, or of three chained ADDs, each adding the image to the sum before
// it, at widths 4,096 to 65,536. Past a tile array's narrow memory (8,192
// and up) the memory fitter cuts the image into bands, as many as the
// zero padding of its one-channel rows needs to read within narrow
// addresses, and refuses at once an image whose one-row bands would not; so
// the time stays flat in the width. The input road cannot yet place the
// bands' zero-pad parameters within the reach of its writes, so the ADDs
// stay on the CPU whatever the width; "output_bytes", the size of the
// written model, shows it.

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

void BM_CompileLongAdd(benchmark::State& state) {
  const int32_t width = static_cast<int32_t>(state.range(0));
  const int32_t count = static_cast<int32_t>(state.range(1));
  const CompileRequest request = CommandLineRequest(
      tflite::testing::ChainedAdds(/*rows=*/128, width, count));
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
  state.counters["width"] = static_cast<double>(width);
  state.counters["adds"] = static_cast<double>(count);
  state.counters["output_bytes"] = static_cast<double>(output_bytes);
}
BENCHMARK(BM_CompileLongAdd)
    ->ArgsProduct({{4096, 8192, 16384, 65536}, {1, 3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace korvex
