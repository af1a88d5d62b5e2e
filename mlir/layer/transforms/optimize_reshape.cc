// Reshape optimisation: reshapes move up against the data flow, through
// fully connected layers (which act on the last extent alone) and through
// element-wise operations without broadcasting, until one that directly
// follows a host input merges into it.

#include <cstdint>
#include <vector>

#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_OPTIMIZERESHAPEPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// Moves reshapes towards the inputs in two stages. First a greedy rewrite runs three patterns: one
// carries a reshape above a fully connected layer, one splits a reshape so that the first can
// apply, and one carries it above an element-wise operation. Then a walk over the function
// replaces each input read by a lone reshape with an input of the reshaped type, which is why the
// rewrite has to come first. The patterns read last extents with back(), so RankedOf gives null
// for unranked and rank 0 types, and they decline on null.
RankedTensorType RankedOf(Value value) {
  auto type = llvm::dyn_cast<RankedTensorType>(value.getType());
  return type && type.getRank() >= 1 ? type : nullptr;
}

// A fully connected layer like `layer`, on `input`, giving `type`.
Value CreateFullyConnected(PatternRewriter& rewriter, FullyConnectedOp layer,
                           Type type, Value input) {
  // Operands 1 and 2 are shared with the old layer, so the insertion point must lie where both are
  // already defined; directly before that layer is such a place. The two attributes are copied
  // only if present.
  OperationState state(layer.getLoc(), layer->getName());
  state.addTypes(type);
  state.addOperands({input, layer->getOperand(1), layer->getOperand(2)});
  for (llvm::StringRef name : {"activation_function", "cell_operation"})
    if (Attribute value = layer->getAttr(name)) state.addAttribute(name, value);
  return rewriter.create(state)->getResult(0);
}

class MoveReshapeAboveFullyConnected : public OpRewritePattern<ReshapeOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(ReshapeOp reshape,
                                PatternRewriter& rewriter) const override {
    auto layer = reshape->getOperand(0).getDefiningOp<FullyConnectedOp>();
    RankedTensorType result = RankedOf(reshape.getResult());
    if (!layer || !result) return failure();
    Value input = layer->getOperand(0);
    RankedTensorType in = RankedOf(input);
    RankedTensorType out = RankedOf(layer->getResult(0));
    // The reshape may regroup the leading extents but must keep the last one, the only one the
    // layer acts on. A layer result of [2, 3, 16] reshaped to [6, 16] passes; reshaped to [96] it
    // does not.
    if (!in || !out || out.getShape().back() != result.getShape().back())
      return failure();

    // The moved reshape takes the result's leading extents and the input's depth. With an input of
    // [2, 3, 8] and a result of [6, 16], the input is reshaped to [6, 8] and the new layer gives
    // [6, 16].
    llvm::SmallVector<int64_t> shape(result.getShape());
    shape.back() = in.getShape().back();
    // Placed before the layer, which now reads it; named after the reshape.
    rewriter.setInsertionPoint(layer);
    auto moved = rewriter.create<ReshapeOp>(
        reshape.getLoc(), RankedTensorType::get(shape, in.getElementType()),
        input);
    Value replaced = CreateFullyConnected(rewriter, layer, result, moved);
    rewriter.replaceOp(reshape, replaced);
    return success();
  }
};

class SplitReshapeAfterUnitDepthFullyConnected
    : public OpRewritePattern<ReshapeOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  // Turns one reshape into two, the first of which keeps the trailing 1 and so can move above the
  // layer. A layer result of [2, 3, 1] reshaped to [6] becomes [2, 3, 1] to [6, 1] to [6].
  LogicalResult matchAndRewrite(ReshapeOp reshape,
                                PatternRewriter& rewriter) const override {
    Value x = reshape->getOperand(0);
    auto layer = x.getDefiningOp<FullyConnectedOp>();
    RankedTensorType result = RankedOf(reshape.getResult());
    RankedTensorType out = layer ? RankedOf(layer->getResult(0)) : nullptr;
    // A result already ending in 1 needs no split, since MoveReshapeAboveFullyConnected can take
    // it as it is. The limit of 3 keeps the intermediate shape, one rank higher, within rank 4.
    if (!out || !result || out.getShape().back() != 1 || result.getRank() > 3 ||
        result.getShape().back() == 1)
      return failure();
    // Dropping the trailing 1 alone is the form this pattern leaves.
    if (out.getRank() == result.getRank() + 1 &&
        out.getShape().drop_back() == result.getShape())
      return failure();

    llvm::SmallVector<int64_t> shape(result.getShape());
    shape.push_back(1);
    auto kept = rewriter.create<ReshapeOp>(
        reshape.getLoc(), RankedTensorType::get(shape, result.getElementType()),
        x);
    rewriter.replaceOpWithNewOp<ReshapeOp>(reshape, result, kept);
    return success();
  }
};

// Tells whether a reshape placed on this operand lands on an input, a constant or another reshape
// that nothing else reads. Block arguments have no producer and fail, and so does a value used as
// both operands, since that counts as two uses.
bool QualifiesForMove(Value operand) {
  Operation* producer = operand.getDefiningOp();
  return producer && operand.hasOneUse() &&
         llvm::isa<InputOp, ConstOp, ReshapeOp, GenericConstantOp>(producer);
}

class MoveReshapeAboveCwise : public OpRewritePattern<ReshapeOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(ReshapeOp reshape,
                                PatternRewriter& rewriter) const override {
    auto cwise = reshape->getOperand(0).getDefiningOp<CwiseOp>();
    RankedTensorType result = RankedOf(reshape.getResult());
    if (!cwise || !result || !cwise->hasOneUse()) return failure();
    Value lhs = cwise->getOperand(0);
    Value rhs = cwise->getOperand(1);
    auto lhs_type = llvm::dyn_cast<RankedTensorType>(lhs.getType());
    auto rhs_type = llvm::dyn_cast<RankedTensorType>(rhs.getType());
    auto cwise_type =
        llvm::dyn_cast<RankedTensorType>(cwise->getResult(0).getType());
    // Equal element counts rule out broadcasting: [4, 1] and [1, 4] giving [4, 4] have 4 elements
    // each against 16 and are refused. Without this, an operand could not be reshaped to the
    // result shape.
    if (!lhs_type || !rhs_type || !cwise_type || !lhs_type.hasStaticShape() ||
        !rhs_type.hasStaticShape() || !cwise_type.hasStaticShape() ||
        lhs_type.getNumElements() != cwise_type.getNumElements() ||
        rhs_type.getNumElements() != cwise_type.getNumElements())
      return failure();
    // One qualifying operand is enough, though both get a reshape, because the new operation needs
    // both in the result shape.
    if (!QualifiesForMove(lhs) && !QualifiesForMove(rhs)) return failure();

    rewriter.setInsertionPoint(cwise);
    // Each operand keeps its own element type, which may differ from that of the result.
    auto new_lhs = rewriter.create<ReshapeOp>(
        reshape.getLoc(),
        RankedTensorType::get(result.getShape(), lhs_type.getElementType()),
        lhs);
    auto new_rhs = rewriter.create<ReshapeOp>(
        reshape.getLoc(),
        RankedTensorType::get(result.getShape(), rhs_type.getElementType()),
        rhs);
    auto moved = rewriter.create<CwiseOp>(
        cwise.getLoc(), result, new_lhs, new_rhs, cwise->getAttr("op_type"),
        cwise->getAttr("activation_function"));
    rewriter.replaceOp(reshape, moved->getResults());
    return success();
  }
};

class OptimizeReshapePass
    : public VtlFunctionPass<
          impl::OptimizeReshapePassBase<OptimizeReshapePass>> {
 public:
  using VtlFunctionPass::VtlFunctionPass;

  void runOnFunction(func::FuncOp function) override {
    MLIRContext* context = &getContext();
    RewritePatternSet patterns(context);
    patterns
        .add<MoveReshapeAboveFullyConnected,
             SplitReshapeAfterUnitDepthFullyConnected, MoveReshapeAboveCwise>(
            context);
    // Both stages count towards the reported change, so the outcome is held until the walk is
    // done.
    const bool rewritten =
        ApplyLayerPatterns(function, std::move(patterns), getAnalysisManager());

    // A host input read only by a reshape delivers the reshaped tensor.
    std::vector<Operation*> erased;
    OpBuilder builder(context);
    // The walk also reaches the merged input, as it is inserted after the reshape. An input
    // followed by two reshapes in a row therefore collapses step by step into a single input.
    function.walk([&](InputOp input) {
      if (!input->hasOneUse()) return;
      auto reshape = llvm::dyn_cast<ReshapeOp>(*input->getUsers().begin());
      if (!reshape) return;
      builder.setInsertionPointAfter(reshape);
      auto merged = builder.create<InputOp>(input.getLoc(), reshape.getType(),
                                            input->getOperand(0),
                                            input->getAttr("host_data_type"));
      reshape->replaceAllUsesWith(merged->getResults());
      // Erasing waits until the walk ends, because the walk may already hold the reshape as its
      // next operation. The reshape goes in before the input it reads, since an operation must
      // have no uses left when it is erased.
      erased.push_back(reshape);
      erased.push_back(input);
    });
    for (Operation* op : erased) op->erase();
    Changed(rewritten || !erased.empty());
    // Merged inputs change what the rewrite left.
    if (erased.empty()) markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateOptimizeReshapePass() {
  return std::make_unique<OptimizeReshapePass>();
}

}  // namespace mlir::veltran_layer
