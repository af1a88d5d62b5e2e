// The front end's pseudo-ops the translator has no converter for: a split
// becomes a row of slices, and the pad of the loop idiom that accumulates
// one row per iteration into zeros becomes a dynamic update of that row.

#include <cstdint>
#include <optional>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Matchers.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LOWERPSEUDOOPS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

class LowerPseudoSplit : public OpRewritePattern<PseudoSplitOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(PseudoSplitOp op,
                                PatternRewriter& rewriter) const override {
    int64_t splits = op.getNumSplits();
    if (splits <= 1) return failure();
    DenseIntElementsAttr axis_value;
    if (!matchPattern(op.getSplitDim(), m_Constant(&axis_value)) ||
        axis_value.empty())
      return failure();
    int64_t axis = (*axis_value.getValues<APInt>().begin()).getSExtValue();
    auto type = llvm::dyn_cast<RankedTensorType>(op.getInput().getType());
    if (!type) return failure();
    int64_t rank = type.getRank();
    if (axis < -rank || axis >= rank) return failure();
    int64_t extent = type.getDimSize((axis + rank) % rank);
    // A part that would drop the remainder or be empty is no split.
    if (ShapedType::isDynamic(extent) || extent % splits != 0) return failure();
    int32_t size = static_cast<int32_t>(extent / splits);

    llvm::SmallVector<Value> parts;
    for (int64_t i = 0; i < splits; ++i) {
      parts.push_back(rewriter.create<SliceOp>(
          op.getLoc(), op.getInput(),
          rewriter.getI32IntegerAttr(static_cast<int32_t>(axis)),
          rewriter.getI32IntegerAttr(static_cast<int32_t>(i) * size),
          rewriter.getI32IntegerAttr(size)));
    }
    rewriter.replaceOp(op, parts);
    return success();
  }
};

bool IsPlain(CwiseOp op, llvm::StringRef op_type) {
  return op.getActivationFunction().GetName() == "NONE" &&
         op.getOpType() == op_type;
}

// `value` is a generic constant of dense integers, all equal to `expected`.
bool IsSplatInteger(Value value, int64_t expected) {
  auto constant = value.getDefiningOp<GenericConstantOp>();
  if (!constant) return false;
  auto elements = llvm::dyn_cast<DenseIntElementsAttr>(constant.getValue());
  return elements && elements.isSplat() &&
         elements.getSplatValue<APInt>().getSExtValue() == expected;
}

bool HasMode(Operation* op, int64_t mode) {
  auto attr = op->getAttrOfType<IntegerAttr>("mode");
  return attr && attr.getInt() == mode;
}

// A pseudo_expand_dims at dimension 0 of `value`'s producer, else null.
Value ExpandedAtZero(Value value) {
  auto expand = value.getDefiningOp<PseudoExpandDimsOp>();
  if (!expand) return {};
  auto dims = llvm::dyn_cast<DenseIntElementsAttr>(expand.getDims());
  if (!dims || !dims.isSplat() ||
      dims.getSplatValue<APInt>().getSExtValue() != 0)
    return {};
  return expand.getInput();
}

// The offset t of a padding [[t, rows - 1 - t], [0, 0], ...], built as
// concat(concat(e, rows - 1 - e, axis 1), zeros, axis 0) with e = t
// expanded twice at dimension 0.
Value RowOffsetOfPadding(Value padding, int64_t rows) {
  auto outer = padding.getDefiningOp<ConcatenationOp>();
  if (!outer || outer.getInputs().size() != 2 || !HasMode(outer, 0) ||
      !IsSplatInteger(outer.getInputs()[1], 0))
    return {};
  auto inner = outer.getInputs()[0].getDefiningOp<ConcatenationOp>();
  if (!inner || inner.getInputs().size() != 2 || !HasMode(inner, 1)) return {};
  Value begin = inner.getInputs()[0];
  auto rest = inner.getInputs()[1].getDefiningOp<CwiseOp>();
  if (!rest || !IsPlain(rest, "SUBTRACT") ||
      !IsSplatInteger(rest.getLhs(), rows - 1) || rest.getRhs() != begin)
    return {};
  Value once = ExpandedAtZero(begin);
  return once ? ExpandedAtZero(once) : Value();
}

// `value` is a loop argument that each iteration advances by one.
bool IsCounter(Value value) {
  auto argument = llvm::dyn_cast<BlockArgument>(value);
  if (!argument) return false;
  auto yield = llvm::dyn_cast<YieldOp>(argument.getOwner()->getTerminator());
  if (!yield || argument.getArgNumber() >= yield->getNumOperands())
    return false;
  auto step =
      yield->getOperand(argument.getArgNumber()).getDefiningOp<CwiseOp>();
  return step && IsPlain(step, "ADD") && step.getLhs() == value &&
         IsSplatInteger(step.getRhs(), 1);
}

// `value` is a loop-carried value that starts as floating-point zeros.
bool IsZeroStartedAccumulator(Value value) {
  auto argument = llvm::dyn_cast<BlockArgument>(value);
  if (!argument) return false;
  auto loop =
      llvm::dyn_cast_or_null<WhileOp>(argument.getOwner()->getParentOp());
  if (!loop || argument.getArgNumber() >= loop->getNumOperands()) return false;
  auto start = loop->getOperand(argument.getArgNumber())
                   .getDefiningOp<GenericConstantOp>();
  if (!start) return false;
  auto elements = llvm::dyn_cast<DenseFPElementsAttr>(start.getValue());
  return elements && elements.isSplat() &&
         elements.getSplatValue<APFloat>().isZero();
}

class LowerRowAccumulation : public OpRewritePattern<CwiseOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(CwiseOp op,
                                PatternRewriter& rewriter) const override {
    if (!IsPlain(op, "ADD")) return failure();
    auto type = llvm::dyn_cast<RankedTensorType>(op.getType());
    if (!type || !type.hasStaticShape() || type.getRank() < 1) return failure();
    auto pad = op.getRhs().getDefiningOp<PseudoDynamicPadOp>();
    if (!pad || !IsZeroStartedAccumulator(op.getLhs())) return failure();
    Value offset = RowOffsetOfPadding(pad.getPadding(), type.getDimSize(0));
    if (!offset || !IsCounter(offset)) return failure();
    rewriter.replaceOpWithNewOp<DynamicUpdateSliceOp>(
        op, op.getType(), op.getLhs(), pad.getInput(), offset,
        rewriter.getI32IntegerAttr(0));
    return success();
  }
};

class LowerPseudoOps : public impl::LowerPseudoOpsBase<LowerPseudoOps> {
 public:
  void runOnOperation() override {
    if (getOperation().isDeclaration()) return;
    RewritePatternSet patterns(&getContext());
    patterns.add<LowerPseudoSplit, LowerRowAccumulation>(&getContext());
    // Unchanged, the function needs no verifying again.
    if (!ApplyLayerPatterns(getOperation(), std::move(patterns),
                            getAnalysisManager()))
      markAllAnalysesPreserved();
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }
};

}  // namespace

std::unique_ptr<Pass> CreateLowerPseudoOpsPass() {
  return std::make_unique<LowerPseudoOps>();
}

}  // namespace mlir::veltran_layer
