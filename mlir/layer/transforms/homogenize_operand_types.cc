// Operand-type homogenisation: the narrower quantized operand of an
// element-wise operation is widened to the other's storage width by a
// rescaling that changes the storage integer only, so both operands share
// one width.

#include <algorithm>

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/layer/ir/quantized_type_helpers.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_HOMOGENIZEOPERANDTYPES
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// The uniform quantized element type of a ranked `value`, or null.
quant::QuantizedType UniformElementOf(Value value) {
  auto type = llvm::dyn_cast<RankedTensorType>(value.getType());
  if (!type) return nullptr;
  auto element = llvm::dyn_cast<quant::QuantizedType>(type.getElementType());
  // Other quantized element types, and elements that are not quantized at all, end as null here.
  // The null-tolerant test is needed because the cast above gives null for a plain integer or
  // float element.
  if (!llvm::isa_and_nonnull<quant::UniformQuantizedType,
                             quant::UniformQuantizedPerAxisType>(element))
    return nullptr;
  return element;
}

// Returns `value` itself when its storage is already `width` bits or more, otherwise the output of
// a new rescaling. The element type is used unchecked, so callers must first make sure that
// UniformElementOf(value) is not null.
Value RescaleToStorageWidth(Value value, unsigned width,
                            PatternRewriter& rewriter) {
  quant::QuantizedType element = UniformElementOf(value);
  if (element.getStorageTypeIntegralWidth() >= width) return value;
  // The shape is carried over and only the element type differs, which keeps the operand's
  // dimensions as the element-wise operation saw them.
  auto type = RankedTensorType::get(
      llvm::cast<RankedTensorType>(value.getType()).getShape(),
      WidenQuantizedStorageType(element, width));
  Location loc = value.getLoc();
  Value none = rewriter.create<ConstNoneOp>(loc);
  // The rescaling goes in at the rewriter's insertion point, just before the operation being
  // matched, so its result dominates the use there.
  return rewriter.create<RescalingOp>(
      loc, type, value, none, /*preprocessing_function=*/Attribute(),
      rewriter.getF32ArrayAttr({}), rewriter.getStringAttr("NONE"),
      FlexibleActivationFunctionAttr::get(rewriter.getContext(),
                                          rewriter.getStringAttr("NONE")));
}

// The replacement is again a CwiseOp and is offered to this pattern in turn. The width test in
// matchAndRewrite is what stops the rewrite from repeating.
class HomogenizeCwiseOperands : public OpRewritePattern<CwiseOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(CwiseOp op,
                                PatternRewriter& rewriter) const override {
    auto op_type = op->getAttrOfType<StringAttr>("op_type");
    auto activation = llvm::dyn_cast_or_null<FlexibleActivationFunctionAttr>(
        op->getAttr("activation_function"));
    Value lhs = op->getOperand(0);
    Value rhs = op->getOperand(1);
    // Both attributes are looked up by name and may be absent. The replacement needs them, so an
    // operation without either is left as it is.
    if (!op_type || !activation ||
        !HaveDifferentStorageWidths(lhs.getType(), rhs.getType()))
      return failure();
    // The narrower side needs a shape and a widened form.
    quant::QuantizedType left = UniformElementOf(lhs);
    quant::QuantizedType right = UniformElementOf(rhs);
    // This is the last exit. Nothing has been created yet, as the greedy driver requires of a
    // pattern that returns failure.
    if (!left || !right) return failure();
    // With i8 storage on the left and i16 on the right, width is max(8, 16) = 16: the left operand
    // gets a rescaling and the right one comes back unchanged. One side already has the maximum,
    // so at most one rescaling is made.
    unsigned width = std::max(left.getStorageTypeIntegralWidth(),
                              right.getStorageTypeIntegralWidth());

    Value new_lhs = RescaleToStorageWidth(lhs, width, rewriter);
    Value new_rhs = RescaleToStorageWidth(rhs, width, rewriter);
    // The result type stays the same, so users of the operation need no change.
    rewriter.replaceOpWithNewOp<CwiseOp>(
        op, op.getType(), new_lhs, new_rhs,
        rewriter.getStringAttr(op_type.getValue()), activation);
    return success();
  }
};

class HomogenizeOperandTypes
    : public VtlFunctionPass<
          impl::HomogenizeOperandTypesBase<HomogenizeOperandTypes>> {
 public:
  using VtlFunctionPass::VtlFunctionPass;

  void runOnFunction(func::FuncOp function) override {
    RewritePatternSet patterns(&getContext());
    patterns.add<HomogenizeCwiseOperands>(&getContext());
    Changed(ApplyLayerPatterns(function, std::move(patterns),
                               getAnalysisManager()));
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateHomogenizeOperandTypesPass() {
  return std::make_unique<HomogenizeOperandTypes>();
}

}  // namespace mlir::veltran_layer
