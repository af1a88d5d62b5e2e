#ifndef KORVEX_BENCH_PASSES_ON_COPIES_H_
#define KORVEX_BENCH_PASSES_ON_COPIES_H_

// Times MLIR passes on a fresh copy of a module per iteration, so that each
// run starts from the same input; making and dropping the copy is not timed.

#include "benchmark/benchmark.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/OwningOpRef.h"
#include "mlir/Pass/PassManager.h"

namespace korvex::bench {

inline void TimePassesOnCopies(benchmark::State& state, mlir::ModuleOp module,
                               mlir::PassManager& passes) {
  for (auto _ : state) {
    state.PauseTiming();
    mlir::OwningOpRef<mlir::ModuleOp> copy = module.clone();
    state.ResumeTiming();
    if (mlir::failed(passes.run(*copy))) state.SkipWithError("the pass failed");
    state.PauseTiming();
    copy = nullptr;
    state.ResumeTiming();
  }
}

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_PASSES_ON_COPIES_H_
