// A generated vtg_tensor function of 10,000 and 20,000 operations: parsing
// with verification, then legalization, copy elision and buffer placement.
// Both should grow linearly.

#include <string>

#include "absl/strings/str_cat.h"
#include "bench/mlir_parse_bench.h"
#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"
#include "mlir/Pass/PassManager.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/graph/ir/vtg_tensor_dialect.h"
#include "mlir/graph/transforms/passes.h"

namespace mlir::veltran_graph {
namespace {

// "main" with a chain of `count` operations in pairs: an addition of a
// constant and a product of the sum with itself.
std::string ChainFunction(int count) {
  constexpr char kType[] = "tensor<1x8x8x16xf32>";
  std::string text = absl::StrCat(
      "func.func @main(%arg0: ", kType, ") -> ", kType,
      " {\n  %one = \"vtg_tensor.const\"() {value = dense<1.0> : ", kType,
      "} : () -> ", kType, "\n");
  // The name of the newest result, which links the pairs into one chain. For `count` = 4 the text
  // holds %a0 = %arg0 + %one, %m0 = %a0 * %a0, %a1 = %m0 + %one and %m1 = %a1 * %a1, and returns
  // %m1. An odd `count` is rounded down; the constant and the return are not counted in it.
  std::string value = "%arg0";
  for (int i = 0; i < count / 2; ++i) {
    absl::StrAppend(&text, "  %a", i, " = \"vtg_tensor.add\"(", value,
                    ", %one) : (", kType, ", ", kType, ") -> ", kType, "\n");
    absl::StrAppend(&text, "  %m", i, " = \"vtg_tensor.mul\"(%a", i, ", %a", i,
                    ") : (", kType, ", ", kType, ") -> ", kType, "\n");
    value = absl::StrCat("%m", i);
  }
  absl::StrAppend(&text, "  return ", value, " : ", kType, "\n}\n");
  return text;
}

// Must run before any text is parsed, since the parser by default rejects operations of dialects
// the context does not know. With multithreading off, the times show the work done and not how
// well it spreads over cores.
void LoadDialects(MLIRContext& context) {
  context.disableMultithreading();
  context.loadDialect<VtgDialect, veltran_graph_tensor::VtgTensorDialect,
                      func::FuncDialect, quant::QuantizationDialect>();
}

void BM_ParseAndVerify(benchmark::State& state) {
  korvex::bench::ParseAndVerify(
      state, ChainFunction(static_cast<int>(state.range(0))), LoadDialects);
}
BENCHMARK(BM_ParseAndVerify)
    ->Arg(10000)
    ->Arg(20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

void BM_LegalizeElideAndPlace(benchmark::State& state) {
  const std::string text = ChainFunction(static_cast<int>(state.range(0)));
  MLIRContext context;
  LoadDialects(context);
  for (auto _ : state) {
    // The passes rewrite the module in place, so each iteration needs a freshly parsed one, made
    // while the clock is stopped.
    state.PauseTiming();
    OwningOpRef<ModuleOp> module =
        parseSourceString<ModuleOp>(text, ParserConfig(&context));
    PassManager passes(&context);
    // The pass manager verifies after each pass by default, and that would be added to the time of
    // the passes.
    passes.enableVerifier(false);
    passes.addPass(CreateLegalizeVtgTensorPass());
    passes.addPass(CreateCopyElisionPass());
    passes.addPass(CreateBufferPlacementPass());
    state.ResumeTiming();
    // A failed parse leaves `module` null, so this is tested before *module is used.
    if (!module || failed(passes.run(*module)))
      state.SkipWithError("the graph passes failed");
    benchmark::DoNotOptimize(module.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  // The N of the linear fit requested below: from 10,000 to 20,000 operations the time should
  // about double.
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LegalizeElideAndPlace)
    ->Arg(10000)
    ->Arg(20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_graph
