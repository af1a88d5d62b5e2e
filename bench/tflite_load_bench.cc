// Load, verify and build the graph of a 100-operator model.

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter_builder.h"
#include "tflite/model_builder.h"
#include "tflite/op_resolver.h"
#include "tflite/subgraph_writer.h"

namespace korvex::tflite {
namespace {

using schema::TensorType;

// 50 blocks of a 1x1 CONV_2D (8 -> 8 channels, per-axis filter, bias) and a
// residual ADD: 100 operators, 100 constants.
std::string HundredOperatorModel() {
  ModelBuilder builder;
  const auto q = Quantization::PerTensor(0.05f, -3);
  int tensor = builder.AddInput(TensorType::INT8, {1, 16, 16, 8}, "input", q);
  for (int block = 0; block < 50; ++block) {
    const std::string name = "block" + std::to_string(block);
    const int filter = builder.AddConstant(
        TensorType::INT8, {8, 1, 1, 8}, std::vector<uint8_t>(64, 3),
        name + "/filter",
        Quantization::PerAxis(std::vector<float>(8, 0.01f),
                              std::vector<int64_t>(8, 0), 0));
    const int bias = builder.AddInt32Constant(
        {8}, std::vector<int32_t>(8, 100), name + "/bias",
        Quantization::PerAxis(std::vector<float>(8, 0.0005f),
                              std::vector<int64_t>(8, 0), 0));
    const int conv =
        builder.AddTensor(TensorType::INT8, {1, 16, 16, 8}, name + "/conv", q);
    builder.AddConv2D(tensor, filter, bias, conv, 1, schema::Padding::SAME);
    const int sum =
        builder.AddTensor(TensorType::INT8, {1, 16, 16, 8}, name + "/add", q);
    builder.AddAdd(tensor, conv, sum);
    tensor = sum;
  }
  builder.AddOutput(tensor);
  return builder.Build();
}

void BM_LoadVerifyAndBuildGraph(benchmark::State& state) {
  const std::string bytes = HundredOperatorModel();
  BuiltinOpResolver resolver;
  for (auto _ : state) {
    auto model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes).value();
    auto interpreter = InterpreterBuilder(*model, resolver).Build().value();
    benchmark::DoNotOptimize(interpreter->execution_plan().size());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_LoadVerifyAndBuildGraph);

void BM_WriteBack(benchmark::State& state) {
  const std::string bytes = HundredOperatorModel();
  BuiltinOpResolver resolver;
  auto model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes).value();
  auto interpreter = InterpreterBuilder(*model, resolver).Build().value();
  for (auto _ : state) {
    SubgraphWriter writer(&interpreter->primary_subgraph());
    benchmark::DoNotOptimize(writer.GetBuffer().value().size());
  }
}
BENCHMARK(BM_WriteBack);

}  // namespace
}  // namespace korvex::tflite
