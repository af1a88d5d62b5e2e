// Each generic constant of the import splits by its uses: weights read a
// vtl.parameter, biases a vtl.bias_parameter, everything else a vtl.const.

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LOWERGENERICCONSTANTS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

bool IsWeightUse(OpOperand& use) {
  Operation* user = use.getOwner();
  return use.getOperandNumber() == 1 &&
         llvm::isa<FullyConnectedOp, ConvolutionOp, DepthwiseConvolutionOp,
                   TransposedConvolutionOp>(user);
}

bool IsBiasUse(OpOperand& use) {
  Operation* user = use.getOwner();
  if (llvm::isa<RescalingOp>(user)) return use.getOperandNumber() == 1;
  return use.getOperandNumber() == 2 &&
         llvm::isa<FullyConnectedOp, SparseFullyConnectedOp, ConvolutionOp,
                   DepthwiseConvolutionOp, TransposedConvolutionOp>(user);
}

class LowerGenericConstant : public OpRewritePattern<GenericConstantOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(GenericConstantOp op,
                                PatternRewriter& rewriter) const override {
    auto value = llvm::dyn_cast_or_null<ElementsAttr>(op->getAttr("value"));
    if (!value) return failure();
    bool weights = false;
    bool biases = false;
    bool others = false;
    for (OpOperand& use : op->getUses()) {
      if (IsWeightUse(use))
        weights = true;
      else if (IsBiasUse(use))
        biases = true;
      else
        others = true;
    }
    // Only the kinds some use reads are made, in the order parameter, bias,
    // constant, so that the function reads as if the unused ones had been
    // made and erased.
    Location loc = op.getLoc();
    Type type = op.getType();
    ParameterOp parameter;
    if (weights) parameter = rewriter.create<ParameterOp>(loc, type, value);
    BiasParameterOp bias;
    if (biases) bias = rewriter.create<BiasParameterOp>(loc, type, value);
    for (OpOperand& use : llvm::make_early_inc_range(op->getUses())) {
      if (IsWeightUse(use))
        rewriter.modifyOpInPlace(use.getOwner(),
                                 [&] { use.set(parameter.getOutput()); });
      else if (IsBiasUse(use))
        rewriter.modifyOpInPlace(use.getOwner(),
                                 [&] { use.set(bias.getOutput()); });
    }
    if (others)
      rewriter.replaceOpWithNewOp<ConstOp>(op, type, value);
    else
      rewriter.eraseOp(op);
    return success();
  }
};

class LowerGenericConstants
    : public impl::LowerGenericConstantsBase<LowerGenericConstants> {
 public:
  void runOnOperation() override {
    if (getOperation().isDeclaration()) return;
    RewritePatternSet patterns(&getContext());
    patterns.add<LowerGenericConstant>(&getContext());
    // Unchanged, the function needs no verifying again.
    if (!ApplyLayerPatterns(getOperation(), std::move(patterns),
                            getAnalysisManager()))
      markAllAnalysesPreserved();
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }
};

}  // namespace

std::unique_ptr<Pass> CreateLowerGenericConstantsPass() {
  return std::make_unique<LowerGenericConstants>();
}

}  // namespace mlir::veltran_layer
