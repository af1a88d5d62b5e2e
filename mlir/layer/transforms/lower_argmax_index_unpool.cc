// An argmax whose positions float truncation turned into 16-bit floats is
// rebuilt with 16-bit unsigned indices, which hold 0 to 65535 exactly, for
// each index-unpool that reads it.

#include <cstdint>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LOWERARGMAXINDEXUNPOOLPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// Flags of 0 make the 16-bit storage unsigned. With scale 1.0 and zero point 0 the stored integer
// is the position itself: 257 is stored as 257 and reads as 257.0, whereas bfloat16, with 8
// significant bits, would round it to 256.
Type IndexElementType(MLIRContext* context) {
  return quant::UniformQuantizedType::get(
      /*flags=*/0, IntegerType::get(context, 16), Float32Type::get(context),
      /*scale=*/1.0, /*zeroPoint=*/0, /*storageTypeMin=*/0,
      /*storageTypeMax=*/65535);
}

class LowerArgmaxIndexUnpool : public OpRewritePattern<IndexUnpoolOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(IndexUnpoolOp op,
                                PatternRewriter& rewriter) const override {
    // Null when the indices are a block argument or come from another kind of operation; such an
    // unpool is left alone.
    auto argmax = op.getIndices().getDefiningOp<PoolingOp>();
    if (!argmax || argmax.getPool() != "ARGMAX") return failure();
    auto type = llvm::dyn_cast<RankedTensorType>(argmax.getType());
    // This check also ends the rewriting: the rebuilt argmax has a quantized element type, so the
    // new unpool no longer matches.
    if (!type || !llvm::isa<BFloat16Type, Float16Type>(type.getElementType()))
      return failure();
    auto index_type = RankedTensorType::get(
        type.getShape(), IndexElementType(rewriter.getContext()));
    // A second argmax is built from the same input and attributes, and only its element type
    // differs. The old one is not modified, because other operations may still read its float
    // positions. Two unpools sharing one argmax each get their own copy.
    auto indices = rewriter.create<PoolingOp>(
        argmax.getLoc(), index_type, argmax.getInput(),
        argmax.getKernelYDimAttr(), argmax.getKernelXDimAttr(),
        argmax.getPadAttr(), argmax.getYStrideAttr(), argmax.getXStrideAttr(),
        argmax.getActivationFunctionAttr(), argmax.getPoolAttr());
    // The values, output lengths and result type are carried over, so only the indices operand
    // changes and users of the unpool are unaffected.
    rewriter.replaceOpWithNewOp<IndexUnpoolOp>(
        op, op.getType(), op.getValues(), indices.getOutput(),
        op.getYOutLengthAttr(), op.getXOutLengthAttr());
    return success();
  }
};

class LowerArgmaxIndexUnpoolPass
    : public VtlFunctionPass<
          impl::LowerArgmaxIndexUnpoolPassBase<LowerArgmaxIndexUnpoolPass>> {
 public:
  void runOnFunction(func::FuncOp function) override {
    RewritePatternSet patterns(&getContext());
    patterns.add<LowerArgmaxIndexUnpool>(&getContext());
    Changed(ApplyLayerPatterns(function, std::move(patterns),
                               getAnalysisManager()));
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateLowerArgmaxIndexUnpoolPass() {
  return std::make_unique<LowerArgmaxIndexUnpoolPass>();
}

}  // namespace mlir::veltran_layer
