// The XELO fitter: element-wise divisions become multiplications by a
// reciprocal, through the chip's reciprocal activation when it has one,
// else as 1 / sqrt(b * b) where the divisor is a constant known positive.

#include "config/tile_array_config.pb.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/Matchers.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_XELOFITTERPASS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// A "DIVIDE" with a flexible activation, the only kind rewritten.
bool IsDivision(CwiseOp op) {
  auto op_type = op->getAttrOfType<StringAttr>("op_type");
  return op_type && op_type.getValue() == "DIVIDE" &&
         llvm::isa_and_nonnull<FlexibleActivationFunctionAttr>(
             op->getAttr("activation_function"));
}

FlexibleActivationFunctionAttr Named(PatternRewriter& rewriter,
                                     llvm::StringRef name) {
  return FlexibleActivationFunctionAttr::get(rewriter.getContext(),
                                             rewriter.getStringAttr(name));
}

// a * `reciprocal` with the division's result types and activation.
void ReplaceByMultiplication(CwiseOp division, Location loc, Value reciprocal,
                             PatternRewriter& rewriter) {
  OperationState state(loc, division->getName());
  state.addTypes(division->getResultTypes());
  state.addOperands({division->getOperand(0), reciprocal});
  state.addAttribute("op_type", rewriter.getStringAttr("MULTIPLY"));
  state.addAttribute("activation_function",
                     division->getAttr("activation_function"));
  rewriter.replaceOp(division, rewriter.create(state)->getResults());
}

class DivideToMultiplyByReciprocal : public OpRewritePattern<CwiseOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(CwiseOp op,
                                PatternRewriter& rewriter) const override {
    if (!IsDivision(op)) return failure();
    Location loc = FusedLoc::get(getContext(), {op.getLoc()});
    Value divisor = op->getOperand(1);
    Value none = rewriter.create<ConstNoneOp>(loc);
    Value reciprocal = rewriter.create<RescalingOp>(
        loc, divisor.getType(), divisor, none,
        /*preprocessing_function=*/Attribute(), rewriter.getF32ArrayAttr({}),
        rewriter.getStringAttr("NONE"), Named(rewriter, "RECIPROCAL"));
    ReplaceByMultiplication(op, loc, reciprocal, rewriter);
    return success();
  }
};

// Whether `value` is a constant whose every element stands for a number
// above zero: floats above 0, plain integers above 0, quantized values above
// their zero point.
bool IsPositiveConstant(Value value) {
  DenseElementsAttr elements;
  if (!matchPattern(value, m_Constant(&elements))) return false;
  Type element = elements.getElementType();
  if (llvm::isa<FloatType>(element)) {
    return llvm::all_of(elements.getValues<llvm::APFloat>(),
                        [](const llvm::APFloat& v) {
                          return !v.isNaN() && !v.isNegative() && !v.isZero();
                        });
  }
  if (!llvm::isa<IntegerType>(element)) return false;
  int64_t zero_point = 0;
  bool is_unsigned = element.isUnsignedInteger();
  Type declared = getElementTypeOrSelf(value.getType());
  if (auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(declared)) {
    zero_point = quantized.getZeroPoint();
    // The data holds signless storage integers: the quantized type says
    // whether they are read as unsigned.
    is_unsigned = !quantized.isSigned();
  } else if (llvm::isa<quant::QuantizedType>(declared)) {
    return false;
  }
  return llvm::all_of(
      elements.getValues<llvm::APInt>(), [&](const llvm::APInt& v) {
        const int64_t stored = is_unsigned
                                   ? static_cast<int64_t>(v.getZExtValue())
                                   : v.getSExtValue();
        return stored > zero_point;
      });
}

// 1 / sqrt(b * b) is 1 / |b|, which is 1 / b only for a positive divisor: a
// negative one would lose its sign and give a wrong result, so any other
// division stays as it is (and off the accelerator).
class DivideToMultiplyByRsqrtOfSquare : public OpRewritePattern<CwiseOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(CwiseOp op,
                                PatternRewriter& rewriter) const override {
    if (!IsDivision(op)) return failure();
    if (!IsPositiveConstant(op->getOperand(1))) return failure();
    Location loc = FusedLoc::get(getContext(), {op.getLoc()});
    Value divisor = op->getOperand(1);
    Value reciprocal = rewriter.create<CwiseOp>(
        loc, divisor.getType(), divisor, divisor,
        rewriter.getStringAttr("MULTIPLY"), Named(rewriter, "RECIPROCAL_SQRT"));
    ReplaceByMultiplication(op, loc, reciprocal, rewriter);
    return success();
  }
};

class XeloFitterPass
    : public VtlFunctionPass<impl::XeloFitterPassBase<XeloFitterPass>> {
 public:
  using VtlFunctionPass::VtlFunctionPass;

  explicit XeloFitterPass(bool reciprocal_supported) {
    reciprocal_supported_ = reciprocal_supported;
  }

  void runOnFunction(func::FuncOp function) override {
    RewritePatternSet patterns(&getContext());
    if (reciprocal_supported_)
      patterns.add<DivideToMultiplyByReciprocal>(&getContext());
    else
      patterns.add<DivideToMultiplyByRsqrtOfSquare>(&getContext());
    Changed(ApplyLayerPatterns(function, std::move(patterns),
                               getAnalysisManager()));
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateXeloFitterPass(
    const korvex::ChipConfig* chip_config) {
  if (!chip_config) return std::make_unique<XeloFitterPass>();
  bool reciprocal = false;
  for (int function : chip_config->tile_config().supported_function_list())
    if (function == korvex::NONLINEAR_FUNCTION_RECIPROCAL) reciprocal = true;
  return std::make_unique<XeloFitterPass>(reciprocal);
}

}  // namespace mlir::veltran_layer
