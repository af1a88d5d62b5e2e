// Verification of a layer-dialect module whose operations name functions
// of the module: 2,000 and 4,000 functions, each called by one launch and
// one functional if. The callee lookups share one symbol table per module,
// so both should grow linearly.

#include <string>

#include "absl/strings/str_cat.h"
#include "benchmark/benchmark.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/Verifier.h"
#include "mlir/Parser/Parser.h"
#include "mlir/layer/ir/vtl_dialect.h"

namespace mlir::veltran_layer {
namespace {

// Times the verifier alone on a generated module full of symbol references. The generator writes
// the called functions first and then a main in which each of them is named three times: once by a
// launch and twice by the functional if that takes the launch's result. 2,000 functions thus give
// 6,000 references. The benchmark parses this text once, before its loop, and verifies the same
// module in each iteration. If each reference searched the whole module, doubling the functions
// would take about four times as long instead of twice, which the linear fit would show.
std::string CallingModule(int count) {
  constexpr char kType[] = "tensor<1x16xf32>";
  std::string text;
  for (int i = 0; i < count; ++i)
    absl::StrAppend(&text, "func.func @device_", i, "(%a: ", kType, ") -> ",
                    kType, " attributes {vtl.codegen = \"model_compiler\"} {\n",
                    "  return %a : ", kType, "\n}\n");
  absl::StrAppend(&text, "func.func @main(%c: tensor<1xi1>, %a: ", kType,
                  ") {\n");
  for (int i = 0; i < count; ++i) {
    absl::StrAppend(&text, "  %l", i,
                    " = \"vtl.device_launch_func\"(%a) {device_type = "
                    "\"XELO\", instance_id = 0 : i32, num_data_parallelisms = "
                    "1 : i32, func = @device_",
                    i, "} : (", kType, ") -> ", kType, "\n");
    absl::StrAppend(&text, "  %f", i, " = \"vtl.functional_if\"(%c, %l", i,
                    ") {then_branch = @device_", i, ", else_branch = @device_",
                    i, "} : (tensor<1xi1>, ", kType, ") -> ", kType, "\n");
  }
  absl::StrAppend(&text, "  return\n}\n");
  return text;
}

void BM_VerifySymbolUses(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  MLIRContext context;
  context
      .loadDialect<VtlDialect, func::FuncDialect, quant::QuantizationDialect>();
  // Verification after parsing is off, so a null module here means the text did not parse; errors
  // that the verifier finds are reported from the loop under their own message.
  OwningOpRef<ModuleOp> module = parseSourceString<ModuleOp>(
      CallingModule(count), ParserConfig(&context, /*verifyAfterParse=*/false));
  if (!module) {
    state.SkipWithError("the generated module does not parse");
    return;
  }
  for (auto _ : state)
    if (failed(verify(*module)))
      state.SkipWithError("the generated module does not verify");
  // Counts functions, so one item stands for a function together with its launch and its
  // functional if.
  state.SetItemsProcessed(state.iterations() * count);
  state.SetComplexityN(count);
}
BENCHMARK(BM_VerifySymbolUses)
    ->Arg(2000)
    ->Arg(4000)
    ->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mlir::veltran_layer
