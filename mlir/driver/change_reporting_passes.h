#ifndef KORVEX_MLIR_DRIVER_CHANGE_REPORTING_PASSES_H_
#define KORVEX_MLIR_DRIVER_CHANGE_REPORTING_PASSES_H_

// MLIR's "canonicalize", "loop-invariant-code-motion" and "symbol-dce" as
// the pipelines run them, with the same arguments, patterns and settings,
// but which tell the pass manager when they left the IR as it was: the
// manager then keeps every analysis and skips the verifier after them,
// which on a long model costs as much as the pass itself.

#include <memory>

#include "mlir/Pass/Pass.h"

namespace mlir::veltran_layer {

// Applies the canonicalization patterns of every loaded dialect and
// registered operation, top down, with region simplification, at most ten
// iterations: createCanonicalizerPass with its defaults. A run that comes
// after one that converged, with no change reported since, would find
// nothing to do and is left out. Passes given the same `shared` gather
// their patterns once: they must all lie in one pass manager.
struct CanonicalizePatterns;
std::unique_ptr<Pass> CreateCanonicalizePass();
std::unique_ptr<Pass> CreateCanonicalizePassSharing(
    std::shared_ptr<CanonicalizePatterns> shared);

// A pattern set for canonicalize passes to share.
std::shared_ptr<CanonicalizePatterns> MakeCanonicalizePatterns();

// Hoists the invariant operations of every loop, innermost loops first:
// createLoopInvariantCodeMotionPass.
std::unique_ptr<Pass> CreateLoopInvariantCodeMotionPass();

// Erases the symbols nothing uses that may go: createSymbolDCEPass, run
// only when the module holds such a symbol or another symbol table.
std::unique_ptr<Pass> CreateSymbolDcePass();

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_DRIVER_CHANGE_REPORTING_PASSES_H_
