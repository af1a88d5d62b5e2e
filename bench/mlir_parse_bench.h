#ifndef KORVEX_BENCH_MLIR_PARSE_BENCH_H_
#define KORVEX_BENCH_MLIR_PARSE_BENCH_H_

// The parse-and-verify figure the dialect benchmarks share: a generated
// function's text parsed, and verified, in a context of the dialects it uses.

#include <string>

#include "benchmark/benchmark.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/Parser/Parser.h"

namespace korvex::bench {

// Times parsing `text` (verification included) in a context set up by
// `load_dialects`; `state.range(0)` is the function's operation count.
template <typename LoadDialects>
void ParseAndVerify(benchmark::State& state, const std::string& text,
                    LoadDialects load_dialects) {
  mlir::MLIRContext context;
  load_dialects(context);
  for (auto _ : state) {
    mlir::OwningOpRef<mlir::ModuleOp> module =
        mlir::parseSourceString<mlir::ModuleOp>(text,
                                                mlir::ParserConfig(&context));
    if (!module) state.SkipWithError("the generated function does not parse");
    benchmark::DoNotOptimize(module.get());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetComplexityN(state.range(0));
}

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_MLIR_PARSE_BENCH_H_
