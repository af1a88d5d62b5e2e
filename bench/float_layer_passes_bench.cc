// vtl-optimize and the function form of float truncation (HALF) on a float
// device function of 10,000 and 20,000 operations: additions, each followed
// by a plain rescaling that vtl-optimize folds into it. Legality checks are
// hash lookups, so both should grow linearly.

#include <cstdint>
#include <memory>

#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"

namespace mlir::veltran_layer {
namespace {

// A device function of `operations` operations (pairs of cwise and
// rescaling) over one 1x8x8x16 f32 tensor.
OwningOpRef<ModuleOp> FloatChain(MLIRContext* context, int64_t operations) {
  context->loadDialect<VtlDialect, func::FuncDialect>();
  OpBuilder builder(context);
  Location location = builder.getUnknownLoc();
  OwningOpRef<ModuleOp> module = ModuleOp::create(location);
  auto type = RankedTensorType::get({1, 8, 8, 16}, builder.getF32Type());
  builder.setInsertionPointToEnd(module->getBody());
  auto function = builder.create<func::FuncOp>(
      location, "main", builder.getFunctionType({type}, {type}));
  MarkForCodegen(function);
  builder.setInsertionPointToEnd(function.addEntryBlock());
  Value input = function.getArgument(0);
  Value none = builder.create<ConstNoneOp>(location);
  auto activation = FlexibleActivationFunctionAttr::get(
      context, builder.getStringAttr("NONE"));
  Value value = input;
  for (int64_t i = 1; i < operations; i += 2) {
    value = builder.create<CwiseOp>(location, type, value, input, "ADD",
                                    activation);
    value = builder.create<RescalingOp>(location, type, value, none);
  }
  builder.create<func::ReturnOp>(location, value);
  return module;
}

// Runs `pass` over a fresh copy of the chain per iteration; the copy is not
// timed.
void RunPass(benchmark::State& state, std::unique_ptr<Pass> pass) {
  MLIRContext context(MLIRContext::Threading::DISABLED);
  OwningOpRef<ModuleOp> module = FloatChain(&context, state.range(0));
  PassManager passes(&context);
  passes.addNestedPass<func::FuncOp>(std::move(pass));
  for (auto _ : state) {
    state.PauseTiming();
    OwningOpRef<ModuleOp> copy = module->clone();
    state.ResumeTiming();
    if (failed(passes.run(*copy))) state.SkipWithError("the pass failed");
    state.PauseTiming();
    copy = nullptr;
    state.ResumeTiming();
  }
  state.SetComplexityN(state.range(0));
}

void BM_OptimizeFloatChain(benchmark::State& state) {
  RunPass(state, CreateOptimizePass());
}
BENCHMARK(BM_OptimizeFloatChain)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

void BM_TruncateFloatsHalfFloatChain(benchmark::State& state) {
  RunPass(state, CreateTruncateFloatsFunctionPass(TruncationTarget::kHalf));
}
BENCHMARK(BM_TruncateFloatsHalfFloatChain)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
