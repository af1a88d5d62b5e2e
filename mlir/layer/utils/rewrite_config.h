#ifndef KORVEX_MLIR_LAYER_UTILS_REWRITE_CONFIG_H_
#define KORVEX_MLIR_LAYER_UTILS_REWRITE_CONFIG_H_

// How the layer passes apply their patterns greedily.

#include "mlir/IR/Visitors.h"
#include "mlir/Rewrite/FrozenRewritePatternSet.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"

namespace mlir::veltran_layer {

// MLIR's defaults without region simplification: the functions these passes
// rewrite hold one block, and the driver erases every trivially dead
// operation it visits, so the liveness walk after each round found nothing
// more to remove while costing as much as the rewrite of a small function.
inline GreedyRewriteConfig LayerRewriteConfig() {
  GreedyRewriteConfig config;
  config.enableRegionSimplification = GreedySimplifyRegionLevel::Disabled;
  return config;
}

// Applies `patterns` greedily to `function` with `config`; whether
// anything changed. A function without an operation the patterns start
// from is left alone.
inline bool ApplyLayerPatterns(
    Operation* function, RewritePatternSet&& patterns,
    const GreedyRewriteConfig& config = LayerRewriteConfig()) {
  FrozenRewritePatternSet frozen(std::move(patterns));
  if (frozen.getMatchAnyOpNativePatterns().empty()) {
    const auto& roots = frozen.getOpSpecificNativePatterns();
    const bool rooted = function
                            ->walk([&](Operation* op) {
                              return roots.contains(op->getName())
                                         ? WalkResult::interrupt()
                                         : WalkResult::advance();
                            })
                            .wasInterrupted();
    if (!rooted) return false;
  }
  bool changed = false;
  (void)applyPatternsAndFoldGreedily(function, frozen, config, &changed);
  return changed;
}

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_UTILS_REWRITE_CONFIG_H_
