// How the compile grows with the model, on chains of one operator at three
// lengths each, doubling: ADDs of an int8 [1, 4] value to itself, 3x3
// convolutions over 8x8x16 images and 64 -> 64 FULLY_CONNECTED layers with
// their own weights. A cost linear in the model keeps "us_per_layer" and
// "peak_kb_per_layer" flat along a chain's lengths; one that grows faster
// shows there as a rise.
//
// BM_ChainCompile times the whole compile as the command line runs it.
// "peak_kb_per_layer" is the most memory the compile held at once through
// operator new (the counting hook of allocation_counter.cc: memory taken
// with malloc directly is not seen), less what was held before it, per
// layer.
//
// BM_WeightHeavyCompile compiles chains of 2048 -> 2048 FULLY_CONNECTED
// layers (4 MiB of weights each, the shape of a 500 MB model at 125
// layers): "peak_per_model_byte" is the same peak over the model's size,
// which a compile that holds its weights a fixed number of times keeps
// flat (the input model's own bytes, held before, are not counted).
//
// BM_ChainStages runs the same compile stage by stage on the ADD chain and
// on the project's own chains (korvex_write_test_model layer_chain and
// convolution_chain), each stage's milliseconds a counter: the stage whose
// time more than doubles with the length is the one to look at.

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>

#include "bench/allocation_counter.h"
#include "bench/compile_stages.h"
#include "benchmark/benchmark.h"
#include "config/compile_response.pb.h"
#include "frontend/delegated_compile.h"
#include "tflite/testing/layer_chain_models.h"
#include "tflite/testing/reference_models.h"

namespace korvex {
namespace {

enum Chain {
  kAdds = 0,
  kConvolutions = 1,
  kFullyConnected = 2,
  kLayerChain = 3,
  kConvolutionChain = 4,
};

std::string ChainModel(int64_t chain, int64_t length) {
  const int layers = static_cast<int>(length);
  switch (chain) {
    case kAdds:
      return tflite::AddChainModel(layers);
    case kConvolutions:
      return tflite::ConvolutionChainModel(layers, /*side=*/8,
                                           /*channels=*/16);
    case kFullyConnected:
      return tflite::OwnWeightsFullyConnectedChainModel(layers);
    case kLayerChain:
      return tflite::testing::LayerChain(layers);
    default:
      return tflite::testing::ConvolutionChain(layers);
  }
}

void BM_ChainCompile(benchmark::State& state) {
  const int64_t layers = state.range(1);
  const CompileRequest request =
      bench::CommandLineRequest(ChainModel(state.range(0), layers));
  double seconds = 0;
  int64_t peak_bytes = 0;
  for (auto _ : state) {
    CompileResponse response;
    bench::ResetPeakAllocatedBytes();
    const int64_t held_before = bench::LiveAllocatedBytes();
    const bench::Clock::time_point start = bench::Clock::now();
    frontend::RunDelegatedCompile(request, &response);
    seconds +=
        std::chrono::duration<double>(bench::Clock::now() - start).count();
    peak_bytes = bench::PeakAllocatedBytes() - held_before;
    if (response.status().code() != 1 || response.compiled_models_size() != 1) {
      state.SkipWithError(response.status().message().c_str());
      return;
    }
  }
  const double per_layer = 1.0 / static_cast<double>(layers);
  state.counters["layers"] = static_cast<double>(layers);
  state.counters["us_per_layer"] =
      seconds * 1e6 * per_layer / static_cast<double>(state.iterations());
  state.counters["peak_kb_per_layer"] =
      static_cast<double>(peak_bytes) / 1024.0 * per_layer;
}

void BM_WeightHeavyCompile(benchmark::State& state) {
  std::string model = tflite::OwnWeightsFullyConnectedChainModel(
      static_cast<int>(state.range(0)), /*units=*/2048);
  const double model_bytes = static_cast<double>(model.size());
  const CompileRequest request = bench::CommandLineRequest(std::move(model));
  int64_t peak_bytes = 0;
  for (auto _ : state) {
    CompileResponse response;
    bench::ResetPeakAllocatedBytes();
    const int64_t held_before = bench::LiveAllocatedBytes();
    frontend::RunDelegatedCompile(request, &response);
    peak_bytes = bench::PeakAllocatedBytes() - held_before;
    if (response.status().code() != 1 || response.compiled_models_size() != 1) {
      state.SkipWithError(response.status().message().c_str());
      return;
    }
  }
  state.counters["model_mb"] = model_bytes / 1e6;
  state.counters["peak_per_model_byte"] =
      static_cast<double>(peak_bytes) / model_bytes;
}

void BM_ChainStages(benchmark::State& state) {
  bench::TimeCompileStages(state, ChainModel(state.range(0), state.range(1)));
  state.counters["layers"] = static_cast<double>(state.range(1));
}

// {chain, layers}: three lengths of each chain, each twice the one before,
// the longest a few seconds.
void ChainLengths(benchmark::internal::Benchmark* bench) {
  for (int64_t layers : {1000, 2000, 4000}) bench->Args({kAdds, layers});
  for (int64_t layers : {500, 1000, 2000}) {
    bench->Args({kConvolutions, layers});
  }
  for (int64_t layers : {1000, 2000, 4000}) {
    bench->Args({kFullyConnected, layers});
  }
  bench->ArgNames({"chain", "layers"});
  bench->Unit(benchmark::kMillisecond);
  bench->Iterations(1);
}

void StagedChainLengths(benchmark::internal::Benchmark* bench) {
  for (int64_t layers : {1000, 2000, 4000}) bench->Args({kAdds, layers});
  for (int64_t chain : {kLayerChain, kConvolutionChain}) {
    for (int64_t layers : {400, 800, 1600}) bench->Args({chain, layers});
  }
  bench->ArgNames({"chain", "layers"});
  bench->Unit(benchmark::kMillisecond);
  bench->Iterations(1);
}

BENCHMARK(BM_ChainCompile)->Apply(ChainLengths);
// 32, 64 and 128 MiB of weights.
BENCHMARK(BM_WeightHeavyCompile)
    ->Arg(8)
    ->Arg(16)
    ->Arg(32)
    ->ArgName("layers")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ChainStages)->Apply(StagedChainLengths);

}  // namespace
}  // namespace korvex
