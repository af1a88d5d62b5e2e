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

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "bench/compile_stages.h"
#include "benchmark/benchmark.h"
#include "frontend/delegated_compile.h"
#include "support/testing/shared_files.h"
#include "tflite/testing/hundred_operator_model.h"
#include "tflite/testing/layer_chain_models.h"
#include "tflite/testing/reference_models.h"

namespace korvex {
namespace {

using bench::CommandLineRequest;
using bench::TimeCompileStages;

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
