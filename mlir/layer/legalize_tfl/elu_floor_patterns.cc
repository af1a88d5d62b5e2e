// ELU and floor become rescalings whose activation is a piecewise
// polynomial: the accelerator has neither function.

#include <limits>

#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/native_helpers.h"
#include "mlir/layer/legalize_tfl/rules_support.h"
#include "model/splines/spline_table.h"

namespace mlir::veltran_layer {
namespace {

// Entry i of `intervals` is the domain of entry i of `polynomials`, so the two arrays must have
// the same length and order.
FlexibleActivationFunctionAttr PiecewisePolynomial(
    Builder& builder, llvm::ArrayRef<Attribute> intervals,
    llvm::ArrayRef<Attribute> polynomials, llvm::StringRef function_name) {
  return FlexibleActivationFunctionAttr::GetPiecewisePolynomial(
      builder.getArrayAttr(intervals), builder.getArrayAttr(polynomials),
      builder.getStringAttr(function_name), builder.getF32FloatAttr(0.0f),
      /*scale_pred=*/nullptr, /*per_z_out_scales=*/nullptr,
      builder.getContext());
}

// The embedded elu spline, piece by piece.
FlexibleActivationFunctionAttr EluActivation(Builder& builder) {
  const korvex::model::PiecewisePolynomial& spline =
      korvex::model::SplineForKind(korvex::model::SplineTable(),
                                   korvex::model::SplineKind::ELU);
  // The two lists grow together, one entry per piece, which keeps each interval paired with its
  // coefficients.
  llvm::SmallVector<Attribute> intervals, polynomials;
  for (const korvex::model::PolynomialPiece& piece : spline.pieces) {
    intervals.push_back(builder.getF32ArrayAttr({piece.low, piece.high}));
    polynomials.push_back(builder.getF32ArrayAttr(piece.coefficients));
  }
  return PiecewisePolynomial(builder, intervals, polynomials, "elu");
}

// 1 for a fraction in [-1, -smallest normal], 0 for one in [-0, 1]: the
// amount floor takes off the integral part of a negative non-integer.
FlexibleActivationFunctionAttr LessThanNegativeZero(Builder& builder) {
  // min() is the smallest positive normal float, about 1.18e-38, not the most negative value, so
  // its negation is the normal number closest below zero.
  const float below_zero = -std::numeric_limits<float>::min();
  // Coefficients start with the constant term: {1, 0} means 1 + 0 * x. The second interval starts
  // at -0.0, so the fraction of a negative whole number, which may be a negative zero, gives 0 and
  // not 1.
  return PiecewisePolynomial(builder,
                             {builder.getF32ArrayAttr({-1.0f, below_zero}),
                              builder.getF32ArrayAttr({-0.0f, 1.0f})},
                             {builder.getF32ArrayAttr({1.0f, 0.0f}),
                              builder.getF32ArrayAttr({0.0f, 0.0f})},
                             "less_than_negative_zero");
}

// ELU and both halves of floor are built here and vary in preprocessing and activation; the empty
// float array and the "NONE" before the activation are the same for all three.
RescalingOp CreateRescaling(PatternRewriter& rewriter, Location location,
                            Type type, Value input, Value bias,
                            Attribute preprocessing,
                            FlexibleActivationFunctionAttr activation) {
  return rewriter.create<RescalingOp>(
      location, type, input, bias, preprocessing, rewriter.getF32ArrayAttr({}),
      rewriter.getStringAttr("NONE"), activation);
}

// Turns tfl.elu into a single rescaling with no preprocessing and no bias, so the activation alone
// computes the function.
struct LegalizeElu : OpRewritePattern<tfl::EluOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::EluOp op,
                                PatternRewriter& rewriter) const override {
    // A none-typed operand or result from a malformed model stays tfl.
    if (!OperandsAndResultsAreTensors(op.getResult())) return failure();
    Location location = op.getLoc();
    // The rescaling has a bias operand even when there is nothing to add, so a none constant fills
    // it.
    Value none = rewriter.create<ConstNoneOp>(location);
    RescalingOp rescaling =
        CreateRescaling(rewriter, location, op.getType(), op.getOperand(), none,
                        /*preprocessing=*/nullptr, EluActivation(rewriter));
    rewriter.replaceOp(op, rescaling.getResult());
    return success();
  }
};

// floor(x) = integral part of x - (fractional part of x < -0 ? 1 : 0).
struct LegalizeFloor : OpRewritePattern<tfl::FloorOp> {
  using OpRewritePattern::OpRewritePattern;
  LogicalResult matchAndRewrite(tfl::FloorOp op,
                                PatternRewriter& rewriter) const override {
    // A none-typed operand or result from a malformed model stays tfl.
    if (!OperandsAndResultsAreTensors(op.getResult())) return failure();
    Location location = op.getLoc();
    Value x = op.getOperand();
    Value none = rewriter.create<ConstNoneOp>(location);
    // For x = -2.5 this yields -2 and the fraction -0.5 yields 1, so the result is -2 - 1 = -3.
    // For 2.5 it is 2 - 0 = 2, and for -3.0 it is -3 - 0 = -3.
    RescalingOp integral = CreateRescaling(
        rewriter, location, x.getType(), x, none,
        rewriter.getStringAttr("INTEGRAL_PART"),
        FlexibleActivationFunctionAttr::get(rewriter.getContext(),
                                            rewriter.getStringAttr("NONE")));
    // Despite its name this value is 0 or 1, not the fraction: the activation has already mapped
    // the fractional part to the amount to subtract.
    RescalingOp fractional =
        CreateRescaling(rewriter, location, x.getType(), x, none,
                        rewriter.getStringAttr("FRACTIONAL_PART"),
                        LessThanNegativeZero(rewriter));
    // Operand order matters for SUBTRACT: the integral part comes first and the correction second.
    // The two inputs have the type of x, while the difference takes the result type of the
    // replaced operation.
    CwiseOp floor = rewriter.create<CwiseOp>(
        location, op.getType(), integral.getResult(), fractional.getResult(),
        rewriter.getStringAttr("SUBTRACT"), rewriter.getStringAttr("NONE"));
    rewriter.replaceOp(op, floor.getResult());
    return success();
  }
};

}  // namespace

// ELU and floor are registered separately, so a caller can add one without the other.
void AddEluPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeElu>(patterns.getContext());
}

void AddFloorPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeFloor>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
