// vtl-optimize: the peephole pass both pipelines run, on every function with
// a body.

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/transforms/optimize_patterns.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_OPTIMIZE
#include "mlir/layer/transforms/passes.h.inc"

namespace {

class Optimize : public impl::OptimizeBase<Optimize> {
 public:
  void runOnOperation() override {
    func::FuncOp function = getOperation();
    if (function.isDeclaration()) return;
    RewritePatternSet patterns(&getContext());
    // A vtl.cwise meets the transposed-convolution fusion before the
    // integer comparison rewrite.
    AddRescalingFusionPatterns(patterns);
    AddOperationRewritePatterns(patterns);
    // Unchanged, the function needs no verifying again.
    if (!ApplyLayerPatterns(function, std::move(patterns),
                            getAnalysisManager()))
      markAllAnalysesPreserved();
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }
};

}  // namespace

std::unique_ptr<Pass> CreateOptimizePass() {
  return std::make_unique<Optimize>();
}

}  // namespace mlir::veltran_layer
