// Type legalization and rank normalization on the 100-operator model,
// imported, legalized into vtl and given its host edges.

#include <memory>

#include "bench/passes_on_copies.h"
#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/legalize_tfl/passes.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/tfl/flatbuffer_import.h"
#include "tflite/testing/hundred_operator_model.h"

namespace mlir::veltran_layer {
namespace {

// The model as the type passes receive it; null when a step fails.
OwningOpRef<ModuleOp> PreparedModel(MLIRContext* context) {
  auto imported = korvex::mlir_tfl::ImportTfliteFlatbuffer(
      korvex::tflite::HundredOperatorModel(), context);
  // The import error itself is dropped here; callers only see null and report a general message.
  if (!imported.ok()) return nullptr;
  OwningOpRef<ModuleOp> module = *std::move(imported);
  // Marking comes before the pipeline runs, so the passes below already see marked functions.
  for (auto function : module->getOps<func::FuncOp>()) MarkForCodegen(function);
  PassManager passes(context);
  // Nested passes run on each function in the order they are added: legalization first, then
  // constants, and the input and output operations last.
  passes.addNestedPass<func::FuncOp>(CreateLegalizeTflPass());
  passes.addNestedPass<func::FuncOp>(CreateLowerGenericConstantsPass());
  passes.addNestedPass<func::FuncOp>(CreateAddInputOutputOpsPass());
  // The passes rewrite the module in place, so a failed run may leave it half converted; returning
  // null destroys it.
  if (failed(passes.run(*module))) return nullptr;
  return module;
}

// Runs `pass` over a fresh copy of `module` per iteration; the copy is not
// timed.
void RunPass(benchmark::State& state, ModuleOp module,
             std::unique_ptr<Pass> pass) {
  // Built once, outside the timed loop, and takes ownership of the pass; the same pass object then
  // runs on every copy.
  PassManager passes(module.getContext());
  passes.addNestedPass<func::FuncOp>(std::move(pass));
  korvex::bench::TimePassesOnCopies(state, module, passes);
}

void BM_LegalizeIntAndQuantTypesHundredOperatorModel(benchmark::State& state) {
  // Declared before the module so that it is destroyed after it, since the module's types and
  // operations live in the context. With threading disabled, functions are processed one after
  // another on the calling thread.
  MLIRContext context(MLIRContext::Threading::DISABLED);
  OwningOpRef<ModuleOp> module = PreparedModel(&context);
  if (!module) return state.SkipWithError("the model did not prepare");
  RunPass(state, *module, CreateLegalizeIntAndQuantTypesPass(false));
}
BENCHMARK(BM_LegalizeIntAndQuantTypesHundredOperatorModel)
    ->Unit(benchmark::kMillisecond);

void BM_NormalizeTensorRankHundredOperatorModel(benchmark::State& state) {
  MLIRContext context(MLIRContext::Threading::DISABLED);
  OwningOpRef<ModuleOp> module = PreparedModel(&context);
  if (!module) return state.SkipWithError("the model did not prepare");
  // Rank normalization is measured on input whose types are already legalized. This extra pass
  // runs once on the module itself, before any copy is made, so its cost stays out of the timing.
  PassManager typed(&context);
  typed.addNestedPass<func::FuncOp>(CreateLegalizeIntAndQuantTypesPass(false));
  if (failed(typed.run(*module)))
    return state.SkipWithError("type legalization failed");
  RunPass(state, *module, CreateNormalizeTensorRankPass());
}
BENCHMARK(BM_NormalizeTensorRankHundredOperatorModel)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
