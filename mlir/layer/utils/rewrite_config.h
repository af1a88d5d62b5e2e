#ifndef KORVEX_MLIR_LAYER_UTILS_REWRITE_CONFIG_H_
#define KORVEX_MLIR_LAYER_UTILS_REWRITE_CONFIG_H_

// How the layer passes apply their patterns greedily, and the mark that
// lets a run which could change nothing be left out.

#include <cstddef>

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/STLFunctionalExtras.h"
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

// Kept on a function by a layer pass whose greedy run converged and that
// did nothing else, until a pass reports a change: the driver's last sweep
// found nothing to fold or erase and its region simplification at `level`
// nothing to do, so that is still so. `holds` turns false when a later run
// on the function did not converge.
struct ConvergedGreedyRewrite {
  MLIR_DEFINE_EXPLICIT_INTERNAL_INLINE_TYPE_ID(ConvergedGreedyRewrite)
  explicit ConvergedGreedyRewrite(Operation*) {}
  bool holds = false;
  GreedySimplifyRegionLevel level = GreedySimplifyRegionLevel::Disabled;
};

// How far region simplification is known to find nothing on the function
// of `analyses`, from the marks above: Disabled when nothing is known.
inline GreedySimplifyRegionLevel KnownFixpointLevel(AnalysisManager analyses) {
  GreedySimplifyRegionLevel level = GreedySimplifyRegionLevel::Disabled;
  if (auto rewrite = analyses.getCachedAnalysis<ConvergedGreedyRewrite>();
      rewrite && rewrite->get().holds)
    level = rewrite->get().level;
  // The canonicalize runs at the normal level.
  if (analyses.getCachedAnalysis<ConvergedCanonicalization>() &&
      level < GreedySimplifyRegionLevel::Normal)
    level = GreedySimplifyRegionLevel::Normal;
  return level;
}

// Whether a pattern might rewrite a root operation of its: false only
// where every pattern of the set rooted there fails on it without a
// change.
using MayRewrite = llvm::function_ref<bool(Operation*)>;

// Applies `patterns` greedily to `function` with `config` (MLIR's defaults
// unless given); whether anything changed. `analyses` are those of the
// running pass for `function`, whose one greedy run this is.
// A run is left out when a converged run of the driver left the function
// as it is (a canonicalize's, or a layer pass's, marked as above) and no
// operation of the function is a root of the patterns that `may_rewrite`
// (when given) lets through: the driver could then only fold, erase dead
// operations and simplify regions, and that run's last sweep found none of
// these to do. Merging blocks goes further than the normal level, so a run
// that may merge where the known level did not is kept wherever a region
// holds two blocks.
// A pass whose only change is this run may keep ConvergedGreedyRewrite.
inline bool ApplyLayerPatterns(Operation* function,
                               RewritePatternSet&& patterns,
                               AnalysisManager analyses,
                               const GreedyRewriteConfig& config = {},
                               MayRewrite may_rewrite = nullptr) {
  FrozenRewritePatternSet frozen(std::move(patterns));
  const GreedySimplifyRegionLevel known = KnownFixpointLevel(analyses);
  if (frozen.getMatchAnyOpNativePatterns().empty() &&
      known != GreedySimplifyRegionLevel::Disabled) {
    const auto& roots = frozen.getOpSpecificNativePatterns();
    const bool merges = config.enableRegionSimplification > known;
    const bool may_change =
        function
            ->walk([&](Operation* op) {
              if (roots.contains(op->getName()) &&
                  (!may_rewrite || may_rewrite(op)))
                return WalkResult::interrupt();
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
  const bool converged = succeeded(
      applyPatternsAndFoldGreedily(function, frozen, config, &changed));
  if (converged || analyses.getCachedAnalysis<ConvergedGreedyRewrite>()) {
    ConvergedGreedyRewrite& mark =
        analyses.getAnalysis<ConvergedGreedyRewrite>();
    mark.holds = converged;
    mark.level = config.enableRegionSimplification;
  }
  return changed;
}

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_UTILS_REWRITE_CONFIG_H_
