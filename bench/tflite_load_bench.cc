// Load, verify and build the graph of a 100-operator model.

#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter_builder.h"
#include "tflite/op_resolver.h"
#include "tflite/subgraph_writer.h"
#include "tflite/testing/hundred_operator_model.h"

namespace korvex::tflite {
namespace {

// Times both directions between the bytes of a 100-operator model and its graph. The load
// benchmark verifies the bytes and builds a new interpreter in each iteration, and reports bytes
// per second. The write benchmark builds the interpreter once, before its timed loop, and then
// serializes the primary subgraph again and again.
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
    // A new writer in each iteration, so its construction is timed together with the buffer it
    // produces.
    SubgraphWriter writer(&interpreter->primary_subgraph());
    benchmark::DoNotOptimize(writer.GetBuffer().value().size());
  }
}
BENCHMARK(BM_WriteBack);

}  // namespace
}  // namespace korvex::tflite
