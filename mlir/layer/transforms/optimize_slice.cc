// Slice optimisation: a one-element dynamic slice of a reversed tensor
// along the reversed axis reads the unreversed tensor at the mirrored
// begin, n - 1 - begin, and the reverse goes.

#include <cstdint>
#include <optional>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/axis_helpers.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_OPTIMIZESLICEPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// Removes a reverse that feeds a one-element dynamic slice by computing the mirrored position and
// slicing the reverse's own input. The pass runs a single pattern, which starts at the slice,
// looks back to the reverse and goes ahead only when both name the same axis. Either axis may be
// counted from the end, so both pass through NormalizedAxis before they are compared: with rank 4,
// -1 becomes 3, while 4 and -5 give no value and stop the match.
std::optional<int64_t> NormalizedAxis(int64_t axis, int64_t rank) {
  if (axis < -rank || axis >= rank) return std::nullopt;
  return axis < 0 ? axis + rank : axis;
}

class FoldReverseIntoDynamicSlice : public OpRewritePattern<DynamicSliceOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(DynamicSliceOp slice,
                                PatternRewriter& rewriter) const override {
    Value reversed = slice->getOperand(0);
    auto reverse = reversed.getDefiningOp<ReverseOp>();
    // A second reader would keep the reverse alive, and the rewrite would then add operations
    // without removing it.
    if (!reverse || !reversed.hasOneUse()) return failure();
    auto dimensions = llvm::dyn_cast_or_null<DenseIntElementsAttr>(
        reverse->getAttr("dimensions"));
    auto mode = slice->getAttrOfType<IntegerAttr>("mode");
    auto size = slice->getAttrOfType<IntegerAttr>("slice_size");
    auto type = llvm::dyn_cast<RankedTensorType>(reversed.getType());
    // Exactly one reversed axis is accepted. Mirroring the begin accounts for that axis alone, so
    // a reverse over two would lose the other.
    if (!dimensions || dimensions.getNumElements() != 1 || !mode || !size ||
        !type)
      return failure();
    // A wider window would come out in unreversed order.
    if (size.getInt() != 1) return failure();
    int64_t rank = type.getRank();
    std::optional<int64_t> axis =
        NormalizedAxis((*dimensions.begin()).getSExtValue(), rank);
    std::optional<int64_t> sliced = NormalizedAxis(mode.getInt(), rank);
    // The extent goes into a constant, so it has to be known here; a dynamic one along this axis
    // is refused, while other axes may be dynamic.
    if (!axis || !sliced || *axis != *sliced ||
        type.isDynamicDim(static_cast<unsigned>(*axis)))
      return failure();
    // Take [10, 20, 30, 40], reversed to [40, 30, 20, 10]. A begin of 1 reads 30 there, and 4 - 1
    // - 1 = 2 reads the same 30 from the original.
    int64_t extent = type.getDimSize(static_cast<unsigned>(*axis));

    rewriter.setInsertionPoint(reverse);
    auto scalar = RankedTensorType::get({}, rewriter.getI32Type());
    auto last = rewriter.create<GenericConstantOp>(
        reverse.getLoc(), scalar,
        DenseElementsAttr::get(scalar, rewriter.getI32IntegerAttr(
                                           static_cast<int32_t>(extent - 1))));
    // Operand order matters, as this is (n - 1) - begin: the constant is on the left and the
    // slice's begin on the right.
    auto mirrored = rewriter.create<CwiseOp>(
        reverse.getLoc(), scalar, last, slice->getOperand(1),
        rewriter.getStringAttr("SUBTRACT"),
        FlexibleActivationFunctionAttr::get(rewriter.getContext(),
                                            rewriter.getStringAttr("NONE")));
    rewriter.setInsertionPoint(slice);
    // Result type, mode and size carry over unchanged. A negative mode stays valid, because
    // reversing does not alter the rank it counts from.
    OperationState state(slice.getLoc(), slice->getName());
    state.addTypes(slice->getResultTypes());
    state.addOperands({reverse->getOperand(0), mirrored});
    state.addAttribute("mode", mode);
    state.addAttribute("slice_size", size);
    rewriter.replaceOp(slice, rewriter.create(state)->getResults());
    return success();
  }
};

class OptimizeSlicePass
    : public VtlFunctionPass<impl::OptimizeSlicePassBase<OptimizeSlicePass>> {
 public:
  using VtlFunctionPass::VtlFunctionPass;

  void runOnFunction(func::FuncOp function) override {
    RewritePatternSet patterns(&getContext());
    patterns.add<FoldReverseIntoDynamicSlice>(&getContext());
    // The rewrite's outcome is passed straight on, as no second stage follows it.
    Changed(ApplyLayerPatterns(function, std::move(patterns),
                               getAnalysisManager()));
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateOptimizeSlicePass() {
  return std::make_unique<OptimizeSlicePass>();
}

}  // namespace mlir::veltran_layer
