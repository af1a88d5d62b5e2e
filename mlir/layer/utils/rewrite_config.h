#ifndef KORVEX_MLIR_LAYER_UTILS_REWRITE_CONFIG_H_
#define KORVEX_MLIR_LAYER_UTILS_REWRITE_CONFIG_H_

// How the layer passes apply their patterns greedily, and the mark that
// lets a run which could change nothing be left out.

#include <cstddef>

#include "llvm/ADT/STLExtras.h"
#include "mlir/IR/Region.h"
#include "mlir/IR/Visitors.h"
#include "mlir/Pass/AnalysisManager.h"
#include "mlir/Rewrite/FrozenRewritePatternSet.h"
#include "mlir/Support/TypeID.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"

namespace mlir::veltran_layer {

// Which pattern set a canonicalize run used: the context's loaded dialects
// and registered operations when the set was gathered, which fix it.
struct CanonicalPatternsKey {
  size_t dialects = 0;
  size_t operations = 0;
  bool operator==(const CanonicalPatternsKey&) const = default;
};

// Kept on an operation from a canonicalize run that converged until a pass
// reports a change: the operation is then a fixpoint of that run's
// patterns, folding, dead-code erasure and region simplification, so
// another run with the same patterns would only find it so again.
struct ConvergedCanonicalization {
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(ConvergedCanonicalization)
  explicit ConvergedCanonicalization(Operation*) {}
  CanonicalPatternsKey key;
};

// Applies `patterns` greedily to `function` with `config` (MLIR's defaults
// unless given); whether anything changed. `analyses` are those of the
// running pass for `function`.
// A run is left out when a converged canonicalize left the function as it
// is and no operation of the function is a root of the patterns: the
// driver could then only fold, erase dead operations and simplify regions,
// and that canonicalize's last sweep found none of these to do. It did not
// merge blocks, so a run that may is kept wherever a region holds two.
inline bool ApplyLayerPatterns(Operation* function,
                               RewritePatternSet&& patterns,
                               AnalysisManager analyses,
                               const GreedyRewriteConfig& config = {}) {
  FrozenRewritePatternSet frozen(std::move(patterns));
  if (frozen.getMatchAnyOpNativePatterns().empty() &&
      analyses.getCachedAnalysis<ConvergedCanonicalization>().has_value()) {
    const auto& roots = frozen.getOpSpecificNativePatterns();
    const bool merges = config.enableRegionSimplification ==
                        GreedySimplifyRegionLevel::Aggressive;
    const bool may_change =
        function
            ->walk([&](Operation* op) {
              if (roots.contains(op->getName())) return WalkResult::interrupt();
              if (merges && llvm::any_of(op->getRegions(), [](Region& region) {
                    return !region.empty() && !region.hasOneBlock();
                  }))
                return WalkResult::interrupt();
              return WalkResult::advance();
            })
            .wasInterrupted();
    if (!may_change) return false;
  }
  bool changed = false;
  (void)applyPatternsAndFoldGreedily(function, frozen, config, &changed);
  return changed;
}

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_UTILS_REWRITE_CONFIG_H_
