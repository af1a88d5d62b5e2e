// The vtl-optimize patterns that rewrite single operations: scalar
// immediates, zero concatenations, transposed matrix operands, zero biases,
// multinomial inputs and integer comparisons.

#include <cstdint>

#include "llvm/ADT/APFloat.h"
#include "llvm/ADT/APSInt.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Matchers.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/layer/ir/quantized_type_helpers.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/optimize_patterns.h"

namespace mlir::veltran_layer {
namespace {

// The immediate of an IDENTITY scalar that `value` comes from, else null.
IntegerAttr ImmediateOf(Value value) {
  // A block argument has no defining operation, so it yields null like any other value that is not
  // such a scalar.
  auto scalar = value.getDefiningOp<ScalarOp>();
  if (!scalar || !scalar.HasImmediateIdentity()) return {};
  return scalar.getImmediateAttr();
}

// scalar(x, c) with c an immediate constant becomes scalar(x) carrying c.
class FoldImmediateIntoScalar : public OpRewritePattern<ScalarOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(ScalarOp op,
                                PatternRewriter& rewriter) const override {
    // The rewritten scalar carries an immediate, so this check also stops the pattern from
    // matching its own result.
    if (op.getImmediate() || op->getNumOperands() != 2) return failure();
    Value a = op->getOperand(0);
    Value b = op->getOperand(1);
    IntegerAttr a_immediate = ImmediateOf(a);
    IntegerAttr b_immediate = ImmediateOf(b);
    if (!a_immediate && !b_immediate) return failure();
    llvm::StringRef kind = op.getOpType();
    // The immediate stands for the second operand.
    bool ordered = kind == "SUBTRACT" || kind == "DIVIDE" || kind == "LESS";
    // In SUBTRACT(5, x) the constant comes first and cannot take the second operand's place, so
    // the operation stays. SUBTRACT(x, 5) becomes SUBTRACT(x) with immediate 5.
    if (ordered && !b_immediate) return failure();
    // With two constants and an unordered kind the first is folded: ADD(3, 4) keeps 4 as its
    // operand and carries 3.
    bool fold_a = !ordered && a_immediate;
    rewriter.replaceOpWithNewOp<ScalarOp>(
        op, op.getType(), ValueRange{fold_a ? b : a},
        rewriter.getI32IntegerAttr(static_cast<int32_t>(
            (fold_a ? a_immediate : b_immediate).getInt())),
        op.getOpTypeAttr());
    return success();
  }
};

// Per-axis quantized types are left out: they have a zero point per channel, so no single stored
// value stands for zero.
bool HasZeroTestableElements(Type element) {
  return llvm::isa<FloatType, IntegerType, quant::UniformQuantizedType>(
      element);
}

// concatenation(x1, ..., zeros) becomes zero_padding(concatenation(x1, ...)).
class ZeroConcatenationToZeroPadding
    : public OpRewritePattern<ConcatenationOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(ConcatenationOp op,
                                PatternRewriter& rewriter) const override {
    auto inputs = op.getInputs();
    if (inputs.size() < 2) return failure();
    Value last = inputs.back();
    DenseElementsAttr zeros;
    // Only the last input is examined; zeros in front or in the middle do not trigger the rewrite.
    if (!matchPattern(last, m_Constant(&zeros))) return failure();
    Type element = getElementTypeOrSelf(last.getType());
    if (!HasZeroTestableElements(element) ||
        !AllElementsSatisfy(zeros, element))
      return failure();
    auto result = llvm::dyn_cast<RankedTensorType>(op.getType());
    if (!result) return failure();
    int64_t rank = result.getRank();
    int64_t axis = op.getModeAttr().getInt();
    // A negative axis counts from the back: -1 in a rank-2 result becomes 1. The normalized axis
    // serves the shape arithmetic here, while the new operations receive the original attribute.
    if (axis < -rank || axis >= rank) return failure();
    if (axis < 0) axis += rank;
    int64_t padding = zeros.getType().getDimSize(axis);
    // Both extents must be known, because one is subtracted from the other below and the padding
    // is stored as a number.
    if (ShapedType::isDynamic(padding) ||
        ShapedType::isDynamic(result.getDimSize(axis)))
      return failure();

    Value padded = inputs.front();
    // With two inputs the one left over is padded directly. With more, the rest are concatenated
    // first: 2x3, 2x4 and 2x5 zeros along axis 1 give a 2x12 result, so the shorter concatenation
    // is 2x7 and the padding is 5.
    if (inputs.size() >= 3) {
      llvm::SmallVector<int64_t> shape(result.getShape());
      shape[axis] -= padding;
      padded = rewriter.create<ConcatenationOp>(
          op.getLoc(), RankedTensorType::get(shape, element),
          inputs.drop_back(), op.getModeAttr());
    }
    // The zeros were the last input, so nothing is added in front and `padding` is added behind.
    rewriter.replaceOpWithNewOp<ZeroPaddingOp>(
        op, op.getType(), padded, op.getModeAttr(),
        rewriter.getI32IntegerAttr(0),
        rewriter.getI32IntegerAttr(static_cast<int32_t>(padding)));
    return success();
  }
};

// matrix_multiply(a, transpose(b)) takes the transpose as its rhs flag.
class FoldTransposeIntoMatrixMultiply
    : public OpRewritePattern<MatrixMultiplyOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(MatrixMultiplyOp op,
                                PatternRewriter& rewriter) const override {
    // The replacement sets this flag, so it is not matched again.
    if (op.getTransposeRhs()) return failure();
    auto transpose = op.getRhs().getDefiningOp<TransposeOp>();
    if (!transpose) return failure();
    llvm::SmallVector<int64_t> permutation;
    for (const llvm::APInt& axis :
         llvm::cast<DenseIntElementsAttr>(transpose.getPermutation())
             .getValues<llvm::APInt>())
      permutation.push_back(axis.getSExtValue());
    const int64_t n = static_cast<int64_t>(permutation.size());
    // There must be two trailing axes to swap.
    if (n < 2) return failure();
    llvm::SmallVector<int32_t> swapped;
    for (int64_t i = 0; i < n; ++i) swapped.push_back(static_cast<int32_t>(i));
    std::swap(swapped[n - 2], swapped[n - 1]);
    // A transpose with other users stays alive, so it is accepted only if it is exactly the swap
    // of the last two axes, [0, 2, 1] for rank 3. The added swap then cancels it. With a single
    // use, whatever the permutation, the two transposes can be merged into one.
    if (!transpose->hasOneUse() &&
        !llvm::equal(permutation, llvm::ArrayRef<int32_t>(swapped)))
      return failure();
    auto swap = DenseIntElementsAttr::get(
        RankedTensorType::get({n}, rewriter.getI32Type()), swapped);
    // The flag makes the multiplication swap the last two axes of its rhs, so the same swap is
    // applied here beforehand and the product keeps its value. For a permutation of [0, 2, 1] the
    // two transposes together are the identity and the multiplication reads the original b.
    Value undone =
        rewriter.create<TransposeOp>(transpose.getLoc(), transpose, swap);
    rewriter.replaceOpWithNewOp<MatrixMultiplyOp>(op, op.getType(), op.getLhs(),
                                                  undone, true);
    return success();
  }
};

// A fully-connected bias of splat zeros is no bias.
class DropZeroFullyConnectedBias : public OpRewritePattern<FullyConnectedOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(FullyConnectedOp op,
                                PatternRewriter& rewriter) const override {
    // Binding to DenseFPElementsAttr limits the match to float constants, so an integer or
    // quantized bias is left alone. isZero accepts negative zero as well.
    DenseFPElementsAttr bias;
    if (!matchPattern(op.getBias(), m_Constant(&bias)) || !bias.isSplat() ||
        !bias.getSplatValue<llvm::APFloat>().isZero())
      return failure();
    Value none = rewriter.create<ConstNoneOp>(op.getBias().getLoc());
    // Attributes are carried over whole; only the bias operand changes.
    rewriter.replaceOpWithNewOp<FullyConnectedOp>(
        op, TypeRange{op.getType()},
        ValueRange{op.getInput(), op.getParameter(), none}, op->getAttrs());
    return success();
  }
};

bool IsHalfWidthFloatTensor(Type type) {
  auto tensor = llvm::dyn_cast<TensorType>(type);
  return tensor &&
         (tensor.getElementType().isF16() || tensor.getElementType().isBF16());
}

// vtl.multinomial runs on f32: 16-bit float operands are rescaled to it.
class PromoteMultinomialOperandsToF32 : public OpRewritePattern<MultinomialOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(MultinomialOp op,
                                PatternRewriter& rewriter) const override {
    // One 16-bit float operand is enough to match. The rewrite leaves none, so the pattern does
    // not fire on its own result.
    if (llvm::none_of(op->getOperandTypes(), IsHalfWidthFloatTensor))
      return failure();
    llvm::SmallVector<Value> operands;
    for (Value operand : op->getOperands()) {
      if (!IsHalfWidthFloatTensor(operand.getType())) {
        operands.push_back(operand);
        continue;
      }
      Value none = rewriter.create<ConstNoneOp>(rewriter.getUnknownLoc());
      auto type = llvm::cast<TensorType>(operand.getType());
      // The clone changes only the element type and keeps the shape.
      operands.push_back(rewriter.create<RescalingOp>(
          operand.getLoc(), type.clone(rewriter.getF32Type()), operand, none));
    }
    rewriter.replaceOpWithNewOp<MultinomialOp>(op, TypeRange{op.getType()},
                                               operands, op->getAttrs());
    return success();
  }
};

bool IsComparison(llvm::StringRef kind) {
  return kind == "EQUAL" || kind == "NOT_EQUAL" || kind == "LESS_EQUAL" ||
         kind == "LESS" || kind == "GREATER_EQUAL" || kind == "GREATER";
}

// opOK is returned only when no bits are lost: 16777216, which is 2^24, passes, while 16777217
// needs 25 significant bits and fails.
bool IsExactInF32(const llvm::APInt& value) {
  llvm::APFloat converted(llvm::APFloat::IEEEsingle());
  return converted.convertFromAPInt(value, /*IsSigned=*/true,
                                    llvm::APFloat::rmTowardZero) ==
         llvm::APFloat::opOK;
}

// Two sources qualify: a constant whose elements all convert exactly, and a cast from f32, whose
// integer result came from a float in the first place.
bool IsExactInF32Operand(Value value) {
  if (!llvm::isa<RankedTensorType>(value.getType())) return false;
  if (auto constant = value.getDefiningOp<GenericConstantOp>()) {
    auto values = llvm::dyn_cast<DenseIntElementsAttr>(constant.getValue());
    return values &&
           llvm::all_of(values.getValues<llvm::APInt>(), IsExactInF32);
  }
  auto cast = value.getDefiningOp<CastOp>();
  // The cast must have no other user. A comparison of one cast with itself uses it twice and is
  // refused too.
  return cast && getElementTypeOrSelf(cast.getInput().getType()).isF32() &&
         cast->hasOneUse();
}

// Expects a value that IsExactInF32Operand accepted: whatever is not a constant is taken to be a
// cast, without a check for null.
Value ConvertToF32Operand(Value value, PatternRewriter& rewriter) {
  auto type = RankedTensorType::get(
      llvm::cast<RankedTensorType>(value.getType()).getShape(),
      rewriter.getF32Type());
  if (auto constant = value.getDefiningOp<GenericConstantOp>()) {
    auto values = llvm::cast<DenseIntElementsAttr>(constant.getValue());
    llvm::SmallVector<llvm::APFloat> converted;
    for (const llvm::APInt& element : values.getValues<llvm::APInt>()) {
      llvm::APFloat number(llvm::APFloat::IEEEsingle());
      // The status is not looked at, since every element was already found exact.
      number.convertFromAPInt(element, /*IsSigned=*/true,
                              llvm::APFloat::rmTowardZero);
      converted.push_back(number);
    }
    return rewriter.create<GenericConstantOp>(
        constant.getLoc(), type, DenseFPElementsAttr::get(type, converted));
  }
  auto cast = value.getDefiningOp<CastOp>();
  Value none = rewriter.create<ConstNoneOp>(rewriter.getUnknownLoc());
  // The conversion starts from the float input of the cast, and INTEGRAL_PART drops the fraction
  // as the cast to integer did: 2.75 is compared as 2.0.
  return rewriter.create<RescalingOp>(
      cast.getLoc(), type, cast.getInput(), none,
      rewriter.getStringAttr("INTEGRAL_PART"), rewriter.getArrayAttr({}),
      rewriter.getStringAttr("NONE"),
      FlexibleActivationFunctionAttr::get(rewriter.getContext(),
                                          rewriter.getStringAttr("NONE")));
}

// A comparison of 32-bit integers that f32 holds exactly runs in f32.
class CompareIntegersInFloat : public OpRewritePattern<CwiseOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(CwiseOp op,
                                PatternRewriter& rewriter) const override {
    if (!IsComparison(op.getOpType())) return failure();
    auto is_i32 = [](Value value) {
      auto element =
          llvm::dyn_cast<IntegerType>(getElementTypeOrSelf(value.getType()));
      return element && element.getWidth() == 32;
    };
    // Both operands are checked before either is converted, because a pattern that reports failure
    // must not have changed the IR.
    if (!is_i32(op.getLhs()) || !is_i32(op.getRhs()) ||
        !IsExactInF32Operand(op.getLhs()) || !IsExactInF32Operand(op.getRhs()))
      return failure();
    Value lhs = ConvertToF32Operand(op.getLhs(), rewriter);
    Value rhs = ConvertToF32Operand(op.getRhs(), rewriter);
    // The kind and result type stay the same. The operands are now f32, so is_i32 fails on the new
    // operation and the rewrite does not repeat.
    rewriter.replaceOpWithNewOp<CwiseOp>(op, op.getType(), lhs, rhs,
                                         rewriter.getStringAttr(op.getOpType()),
                                         op.getActivationFunction());
    return success();
  }
};

}  // namespace

// The six patterns have different root operations, so their order among themselves does not
// matter. It can matter against patterns already in the set, as CompareIntegersInFloat shares its
// vtl.cwise root with a fusion added earlier by the pass.
void AddOperationRewritePatterns(RewritePatternSet& patterns) {
  MLIRContext* context = patterns.getContext();
  patterns.add<FoldImmediateIntoScalar>(context);
  patterns.add<ZeroConcatenationToZeroPadding>(context);
  patterns.add<FoldTransposeIntoMatrixMultiply>(context);
  patterns.add<DropZeroFullyConnectedBias>(context);
  patterns.add<PromoteMultinomialOperandsToF32>(context);
  patterns.add<CompareIntegersInFloat>(context);
}

}  // namespace mlir::veltran_layer
