// The whole compile of one int8 ADD of a [1, 128, width, 1] image to
// itself, at widths 4,096, 8,192 and 16,384. Past a tile array's narrow
// memory (8,192 and up) the memory fitter cuts the image into hundreds of
// shards and plans the grown graph again after every spill, so the time
// shows how the layer schedule grows with the shards. The input road
// cannot read an image of one channel this wide, so the ADD stays on the
// CPU whatever the width; "output_bytes", the size of the written model,
// shows it.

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
  CompileRequest request;
  *request.mutable_compiler_options() =
      driver::CommandLineCompilerOptions(/*min_runtime_version=*/13,
                                         /*allocator_switch=*/false);
  request.set_chip_type(1);
  request.add_model_contents(std::move(model));
  request.add_model_specs();
  return request;
}

void BM_CompileLongAdd(benchmark::State& state) {
  const int32_t width = static_cast<int32_t>(state.range(0));
  const CompileRequest request = CommandLineRequest(
      tflite::testing::ChainedAdds(/*rows=*/128, width, /*count=*/1));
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
  state.counters["output_bytes"] = static_cast<double>(output_bytes);
}
BENCHMARK(BM_CompileLongAdd)
    ->Arg(4096)
    ->Arg(8192)
    ->Arg(16384)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace korvex
