// Identity-convolution weights, the largest parameter arrays the transformer
// makes (z x z elements when a flattening regroups a feature map), built and
// then padded to whole 64-channel blocks in both channel dimensions.

#include <cstdint>

#include "benchmark/benchmark.h"
#include "model/build/parameter_arrays.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

model::TensorTypeProto Int8Weights() {
  model::TensorTypeProto type;
  type.set_data_type(static_cast<model::DataType>(0));
  korvex::testing::AddQuantization(&type, 1.0, 0);
  return type;
}

// A range of `valid` elements followed, if padding is positive, by a second segment flagged true:
// Padded(1000, 24) covers 1024 elements. Without padding there is just the one segment.
model::IndexRange Padded(int32_t valid, int32_t padding) {
  model::IndexRange range;
  model::RangeAppend(&range, false, valid);
  if (padding > 0) model::RangeAppend(&range, true, padding);
  return range;
}

void BM_IdentityWeights(benchmark::State& state) {
  const int32_t z = static_cast<int32_t>(state.range(0));
  const model::TensorTypeProto type = Int8Weights();
  for (auto _ : state) {
    benchmark::DoNotOptimize(MakeIdentityWeightArray(type, z));
  }
  // Counts one byte per element, so z = 4000 is 16,000,000 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * int64_t{z} * z);
}
BENCHMARK(BM_IdentityWeights)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);

void BM_PadIdentityWeights(benchmark::State& state) {
  const int32_t z = static_cast<int32_t>(state.range(0));
  // The outer modulo turns 64 into 0 when z is already a multiple of 64. For z = 1000 the padding
  // is 24, for 4000 it is 32.
  const int32_t padding = (64 - z % 64) % 64;
  const model::TensorTypeProto type = Int8Weights();
  const TypedArray weights = MakeIdentityWeightArray(type, z);
  // Only batch and z are replaced; the other dimensions keep extent 1.
  model::Region destination = model::DenseRegion(1, 1, 1, 1);
  destination.batch = Padded(z, padding);
  destination.z = Padded(z, padding);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PadParameterArray(type, weights, destination));
  }
  // Counts the z x z source elements, not the padding written around them.
  state.SetBytesProcessed(state.iterations() * int64_t{z} * z);
}
BENCHMARK(BM_PadIdentityWeights)
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvex
