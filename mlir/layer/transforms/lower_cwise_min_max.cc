// Element-wise minimum and maximum as the layer model's clamps. Against a
// constant bound they become a clamping rescaling; between two tensors they
// use min(a, b) = a + min(b - a, 0) and max(a, b) = b - min(b - a, 0), the
// inner minimum being a subtraction clamped to non-positive values. Forms a
// clamp cannot express stay, for the layer compiler's own emulation.

#include <limits>
#include <optional>

#include "llvm/ADT/APFloat.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/quantized_type_helpers.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LOWERCWISEMINMAX
#include "mlir/layer/transforms/passes.h.inc"

namespace {

bool IsFloatOrTensorQuantized(Type element) {
  return element.isBF16() || element.isF16() || element.isF32() ||
         element.isF64() || llvm::isa<quant::UniformQuantizedType>(element);
}

// The splat value of a vtl.const, else null.
DenseElementsAttr SplatConstant(Value value) {
  auto constant = value.getDefiningOp<ConstOp>();
  if (!constant) return {};
  auto dense = llvm::dyn_cast<DenseElementsAttr>(constant.getValue());
  return dense && dense.isSplat() ? dense : DenseElementsAttr();
}

// The real bound a splat stands for in `element`, the result's element type.
std::optional<double> BoundOf(DenseElementsAttr splat, Type element) {
  if (auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(element)) {
    if (!llvm::isa<IntegerType>(splat.getElementType())) return std::nullopt;
    return DequantizeStoredValue(splat.getSplatValue<llvm::APInt>(),
                                 quantized.isSigned(), quantized.getZeroPoint(),
                                 quantized.getScale());
  }
  if (!llvm::isa<FloatType>(splat.getElementType())) return std::nullopt;
  llvm::APFloat value = splat.getSplatValue<llvm::APFloat>();
  bool lost = false;
  value.convert(llvm::APFloat::IEEEdouble(), llvm::APFloat::rmNearestTiesToEven,
                &lost);
  return value.convertToDouble();
}

// Whether clamping to `bound` leaves more than one value of a quantized
// result's range. A minimum against the lowest value (or a maximum against
// the highest) is that value everywhere, which a clamp cannot express; the
// element-wise operation is then kept for the layer compiler to emulate.
bool BoundLeavesValues(Type element, double bound, bool minimum) {
  auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(element);
  if (!quantized) return true;
  auto [low, high] = GetQuantizedRealRange(quantized);
  return minimum ? bound > low : bound < high;
}

LogicalResult LowerAgainstBound(CwiseOp op, Value variable, double bound,
                                bool minimum, PatternRewriter& rewriter) {
  if (!BoundLeavesValues(llvm::cast<ShapedType>(op.getType()).getElementType(),
                         bound, minimum))
    return failure();
  MLIRContext* context = rewriter.getContext();
  Value none = rewriter.create<ConstNoneOp>(variable.getLoc());
  const double infinity = std::numeric_limits<double>::infinity();
  auto clamp = FlexibleActivationFunctionAttr::GetClamp(
      rewriter.getF64FloatAttr(minimum ? -infinity : bound),
      rewriter.getF64FloatAttr(minimum ? bound : infinity),
      rewriter.getStringAttr(minimum ? "min" : "max"), StringAttr(),
      ArrayAttr(), context);
  Value clamped = rewriter.create<RescalingOp>(
      op.getLoc(), op.getType(), variable, none, Attribute(),
      rewriter.getArrayAttr({}), rewriter.getStringAttr("NONE"), clamp);
  FlexibleActivationFunctionAttr activation = op.getActivationFunction();
  if (!activation.IsIdentity()) {
    clamped = rewriter.create<RescalingOp>(
        op.getLoc(), op.getType(), clamped, none, Attribute(),
        rewriter.getArrayAttr({}), rewriter.getStringAttr("NONE"), activation);
  }
  rewriter.replaceOp(op, clamped);
  return success();
}

// The element type of rhs - lhs for a quantized result `result`: `result`
// requantized for the difference's real range. None when that range cannot
// be quantized, or when its quantization holds no value below zero (the
// negative part is under half a step, or there is none): the clamp to
// non-positive values would then leave only zero of it, and the element-wise
// minimum or maximum is kept for the layer compiler to emulate.
std::optional<Type> QuantizedDifferenceType(quant::UniformQuantizedType result,
                                            Type lhs, Type rhs) {
  auto lhs_type = llvm::dyn_cast<quant::UniformQuantizedType>(lhs);
  auto rhs_type = llvm::dyn_cast<quant::UniformQuantizedType>(rhs);
  unsigned width = result.getStorageTypeIntegralWidth();
  if (!lhs_type || !rhs_type || (width != 8 && width != 16))
    return std::nullopt;
  auto [lmin, lmax] = GetQuantizedRealRange(lhs_type);
  auto [rmin, rmax] = GetQuantizedRealRange(rhs_type);
  double minimum = rmin - lmax;
  double maximum = rmax - lmin;
  if (!(minimum <= 0 && 0 <= maximum && maximum > minimum)) return std::nullopt;
  quant::UniformQuantizedType difference =
      RequantizeForRealRange(result, minimum, maximum);
  if (!(GetQuantizedRealRange(difference).first < 0)) return std::nullopt;
  return difference;
}

LogicalResult LowerBetweenTensors(CwiseOp op, bool minimum,
                                  PatternRewriter& rewriter) {
  auto result = llvm::cast<ShapedType>(op.getType());
  Type element = result.getElementType();
  Value lhs = op.getLhs();
  Value rhs = op.getRhs();
  Type difference_element =
      llvm::cast<ShapedType>(rhs.getType()).getElementType();
  if (auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(element)) {
    std::optional<Type> type = QuantizedDifferenceType(
        quantized, llvm::cast<ShapedType>(lhs.getType()).getElementType(),
        difference_element);
    if (!type) return failure();
    difference_element = *type;
  }
  auto difference_type =
      RankedTensorType::get(result.getShape(), difference_element);
  Value difference = rewriter.create<CwiseOp>(
      op.getLoc(), difference_type, rhs, lhs, "SUBTRACT",
      FlexibleActivationFunctionAttr::get(
          rewriter.getContext(),
          rewriter.getStringAttr("CLAMP_POSITIVE_TO_ZERO")));
  rewriter.replaceOpWithNewOp<CwiseOp>(op, op.getType(), minimum ? lhs : rhs,
                                       difference, minimum ? "ADD" : "SUBTRACT",
                                       op.getActivationFunction());
  return success();
}

class LowerMinMax : public OpRewritePattern<CwiseOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(CwiseOp op,
                                PatternRewriter& rewriter) const override {
    bool minimum = op.getOpType() == "MINIMUM";
    if (!minimum && op.getOpType() != "MAXIMUM") return failure();
    auto result = llvm::dyn_cast<ShapedType>(op.getType());
    if (!result || !IsFloatOrTensorQuantized(result.getElementType()))
      return failure();
    auto lhs = llvm::cast<ShapedType>(op.getLhs().getType());
    auto rhs = llvm::cast<ShapedType>(op.getRhs().getType());
    if (!lhs.hasStaticShape() || !rhs.hasStaticShape()) return failure();
    if (lhs.getRank() != 4 || rhs.getRank() != 4) {
      op.emitOpError("does not have normalized rank.");
      return failure();
    }
    if (DenseElementsAttr splat = SplatConstant(op.getLhs())) {
      std::optional<double> bound = BoundOf(splat, result.getElementType());
      if (!bound) return failure();
      return LowerAgainstBound(op, op.getRhs(), *bound, minimum, rewriter);
    }
    if (DenseElementsAttr splat = SplatConstant(op.getRhs())) {
      std::optional<double> bound = BoundOf(splat, result.getElementType());
      if (!bound) return failure();
      return LowerAgainstBound(op, op.getLhs(), *bound, minimum, rewriter);
    }
    return LowerBetweenTensors(op, minimum, rewriter);
  }
};

class LowerCwiseMinMax
    : public VtlFunctionPass<impl::LowerCwiseMinMaxBase<LowerCwiseMinMax>> {
 public:
  void runOnFunction(func::FuncOp function) override {
    RewritePatternSet patterns(&getContext());
    patterns.add<LowerMinMax>(&getContext());
    Changed(ApplyLayerPatterns(function, std::move(patterns),
                               getAnalysisManager()));
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateLowerCwiseMinMaxPass() {
  return std::make_unique<LowerCwiseMinMax>();
}

}  // namespace mlir::veltran_layer
