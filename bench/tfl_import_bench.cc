// Import a 100-operator model into the tfl dialect: loading, types,
// constants and the operations, in a fresh context each time as the MLIR
// path's partitions are.

#include <string>

#include "benchmark/benchmark.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "tflite/testing/hundred_operator_model.h"

namespace korvex::mlir_tfl {
namespace {

void BM_ImportHundredOperatorModel(benchmark::State& state) {
  const std::string bytes = tflite::HundredOperatorModel();
  for (auto _ : state) {
    mlir::MLIRContext context(mlir::MLIRContext::Threading::DISABLED);
    auto module = ImportTfliteFlatbuffer(bytes, &context).value();
    benchmark::DoNotOptimize(module.get());
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ImportHundredOperatorModel);

// The same in one context kept between imports: the types and constants
// are then uniqued already.
void BM_ImportHundredOperatorModelInOneContext(benchmark::State& state) {
  const std::string bytes = tflite::HundredOperatorModel();
  mlir::MLIRContext context(mlir::MLIRContext::Threading::DISABLED);
  for (auto _ : state) {
    auto module = ImportTfliteFlatbuffer(bytes, &context).value();
    benchmark::DoNotOptimize(module.get());
  }
}
BENCHMARK(BM_ImportHundredOperatorModelInOneContext);

}  // namespace
}  // namespace korvex::mlir_tfl
