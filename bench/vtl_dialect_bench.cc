// Parsing with verification and canonicalization of a generated layer-
// dialect function of 10,000 and 20,000 operations: both should grow
// linearly.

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
#include "mlir/Transforms/Passes.h"
#include "mlir/layer/ir/vtl_dialect.h"

namespace mlir::veltran_layer {
namespace {

// A chain of `count` operations in groups of four: an addition of a
// constant, a reshape there and back (which canonicalization merges and
// folds away) and a minimum with +inf (which folds).
std::string ChainFunction(int count) {
  constexpr char kNone[] = "#vtl.activation_function<{name = \"NONE\"}>";
  std::string text = absl::StrCat(
      "func.func @chain(%arg0: tensor<1x8x8x16xf32>) -> tensor<1x8x8x16xf32> "
      "{\n  %one = \"vtl.generic_constant\"() {value = dense<1.0> : "
      "tensor<1x8x8x16xf32>} : () -> tensor<1x8x8x16xf32>\n  %inf = "
      "\"vtl.generic_constant\"() {value = dense<0x7F800000> : "
      "tensor<1x8x8x16xf32>} : () -> tensor<1x8x8x16xf32>\n");
  // Each group starts from the result of the one before it. 10,000 operations make 2,500 groups; a
  // `count` that is not a multiple of four is rounded down, so 10 gives 8. The two constants and
  // the return are not counted.
  std::string value = "%arg0";
  for (int i = 0; i < count / 4; ++i) {
    absl::StrAppend(&text, "  %a", i, " = \"vtl.cwise\"(", value,
                    ", %one) {op_type = \"ADD\", activation_function = ", kNone,
                    "} : (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>) -> "
                    "tensor<1x8x8x16xf32>\n");
    // Both shapes hold 1,024 elements (1x8x8x16 and 64x16), so the reshape is valid, and the
    // second one restores the type that the minimum and the next group take.
    absl::StrAppend(&text, "  %r", i, " = \"vtl.reshape\"(%a", i,
                    ") : (tensor<1x8x8x16xf32>) -> tensor<64x16xf32>\n");
    absl::StrAppend(&text, "  %s", i, " = \"vtl.reshape\"(%r", i,
                    ") : (tensor<64x16xf32>) -> tensor<1x8x8x16xf32>\n");
    // min(x, +inf) is x. Once this and the reshapes are folded, the addition of the next group
    // reads the %a of this one directly, so 10,000 operations come down to 2,500 additions.
    absl::StrAppend(
        &text, "  %m", i, " = \"vtl.cwise\"(%s", i,
        ", %inf) {op_type = \"MINIMUM\", activation_function = ", kNone,
        "} : (tensor<1x8x8x16xf32>, tensor<1x8x8x16xf32>) -> "
        "tensor<1x8x8x16xf32>\n");
    value = absl::StrCat("%m", i);
  }
  absl::StrAppend(&text, "  return ", value, " : tensor<1x8x8x16xf32>\n}\n");
  return text;
}

// Must run on a context before it parses the generated text. Multithreading stays at the context's
// default.
void LoadDialects(MLIRContext& context) {
  context
      .loadDialect<VtlDialect, func::FuncDialect, quant::QuantizationDialect>();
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

void BM_Canonicalize(benchmark::State& state) {
  const std::string text = ChainFunction(static_cast<int>(state.range(0)));
  MLIRContext context;
  LoadDialects(context);
  for (auto _ : state) {
    // Canonicalization changes the module, and a second run on it would find the folds already
    // done. Each iteration therefore parses the text again while the clock is stopped.
    state.PauseTiming();
    OwningOpRef<ModuleOp> module =
        parseSourceString<ModuleOp>(text, ParserConfig(&context));
    PassManager passes(&context);
    // The pass manager's verifier stays on, as it is by default, so the measured time includes
    // verification after the pass.
    passes.addPass(createCanonicalizerPass());
    state.ResumeTiming();
    // The null test comes first because a failed parse gives no module to run the pass on.
    if (!module || failed(passes.run(*module)))
      state.SkipWithError("canonicalization failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_Canonicalize)
    ->Arg(10000)
    ->Arg(20000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
