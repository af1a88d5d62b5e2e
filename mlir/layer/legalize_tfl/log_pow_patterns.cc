// The logarithm and the power through the element-wise layer operations:
// rescalings that take a float apart (exponent, significand, integral and
// fractional part) or approximate a function of one variable, and cwise
// additions and products.

#include <cmath>

#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/Matchers.h"
#include "mlir/layer/ir/shape_helpers.h"
#include "mlir/layer/legalize_tfl/detached_ops.h"
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/native_helpers.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// ln 2 as a float (0x3F317218).
constexpr float kLn2 = 0.693147182f;

bool IsFloat16To64(Type type) {
  return type.isBF16() || type.isF16() || type.isF32() || type.isF64();
}

// Builds the rescalings and cwise operations of one rewrite; they share
// one vtl.const_none as bias.
class ElementwiseBuilder {
 public:
  ElementwiseBuilder(DetachedOps& ops, Builder& builder, Location location)
      : ops_(ops), builder_(builder), location_(location) {
    none_ = ops_.Create<ConstNoneOp>(location_).getResult();
  }

  // A rescaling of `input` with no output scales unless given.
  Value Rescaling(Type type, Value input, llvm::StringRef preprocessing,
                  llvm::StringRef activation,
                  llvm::ArrayRef<float> scales = {}) {
    Attribute preprocessing_attr;
    if (!preprocessing.empty()) {
      preprocessing_attr = builder_.getStringAttr(preprocessing);
    }
    return ops_
        .Create<RescalingOp>(location_, type, input, none_, preprocessing_attr,
                             builder_.getF32ArrayAttr(scales),
                             builder_.getStringAttr("NONE"),
                             Activation(activation))
        .getResult();
  }

  Value Cwise(Type type, Value lhs, Value rhs, llvm::StringRef op_type,
              Attribute activation) {
    return ops_.Create<CwiseOp>(location_, type, lhs, rhs, op_type, activation)
        .getResult();
  }

  // log2 x as the sum of the exponent's and the significand's log2.
  Value Log2(Value x) {
    Type type = x.getType();
    Value exponent = Rescaling(type, x, "EXTRACT_EXPONENT", "LOG2_EXPONENT");
    Value significand =
        Rescaling(type, x, "COPY_SIGNIFICAND", "LOG2_SIGNIFICAND");
    return Cwise(type, exponent, significand, "ADD", Activation("NONE"));
  }

  FlexibleActivationFunctionAttr Activation(llvm::StringRef name) {
    return FlexibleActivationFunctionAttr::get(builder_.getContext(),
                                               builder_.getStringAttr(name));
  }

 private:
  DetachedOps& ops_;
  Builder& builder_;
  Location location_;
  Value none_;
};

// tfl.log as ln 2 * (e + log2 m) for x = m * 2^e.
struct LegalizeLog : OpRewritePattern<tfl::LogOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::LogOp op,
                                PatternRewriter& rewriter) const override {
    Value x = op.getX();
    if (!IsFloat16To64(GetElementTypeOrSelf(x.getType())) ||
        !isa<TensorType>(x.getType())) {
      return failure();
    }
    DetachedOps ops(rewriter.getContext());
    ElementwiseBuilder build(ops, rewriter, op.getLoc());
    Value sum = build.Log2(x);
    Value result =
        build.Rescaling(op.getY().getType(), sum, "", "NONE", {kLn2});
    if (!ops.Verify()) return failure();
    ops.InsertRest(rewriter);
    rewriter.replaceOp(op, result);
    return success();
  }
};

// The elementwise log2 of a constant base, or null when an element is
// negative or NaN: log2 of those is NaN, which the decomposition would
// carry silently. Zero gives minus infinity, as the float log2 does.
DenseElementsAttr ConstantLog2(DenseFPElementsAttr base) {
  if (!base.getElementType().isF32()) return {};
  llvm::SmallVector<float> logs;
  for (const APFloat& element : base.getValues<APFloat>()) {
    float value = element.convertToFloat();
    if (std::isnan(value) || value < 0.0f) return {};
    logs.push_back(std::log2(value));
  }
  return DenseElementsAttr::get(base.getType(), llvm::ArrayRef<float>(logs));
}

// x^y as 2^frac(t) * 2^int(t) for t = y * log2 x; log2 x is folded when x
// is a constant.
struct DecomposeCwisePow : OpRewritePattern<CwiseOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(CwiseOp op,
                                PatternRewriter& rewriter) const override {
    if (op.getOpType() != "POW") return failure();
    Value x = op.getLhs();
    Value y = op.getRhs();
    if (!GetElementTypeOrSelf(x.getType()).isF32() ||
        !GetElementTypeOrSelf(y.getType()).isF32()) {
      return failure();
    }
    DenseFPElementsAttr base;
    DenseElementsAttr base_log2;
    if (matchPattern(x, m_Constant(&base))) {
      base_log2 = ConstantLog2(base);
      if (!base_log2 || base_log2.getType() != x.getType()) return failure();
    }

    MLIRContext* context = rewriter.getContext();
    DetachedOps ops(context);
    ElementwiseBuilder build(ops, rewriter, op.getLoc());
    Value log2 = base_log2 ? ops.Create<GenericConstantOp>(
                                    x.getLoc(), x.getType(), base_log2)
                                 .getResult()
                           : build.Log2(x);
    auto broadcast =
        llvm::dyn_cast_or_null<RankedTensorType>(BroadcastType(y, log2));
    if (!broadcast) return failure();
    // A stored byte of the integral part is its value plus 127.
    auto biased_exponent = quant::UniformQuantizedType::get(
        /*flags=*/0, IntegerType::get(context, 8), rewriter.getF32Type(),
        /*scale=*/1.0, /*zeroPoint=*/127, /*storageTypeMin=*/0,
        /*storageTypeMax=*/255);
    auto exponent_type =
        RankedTensorType::get(broadcast.getShape(), biased_exponent);

    Value product =
        build.Cwise(broadcast, y, log2, "MULTIPLY", build.Activation("NONE"));
    Value fraction = build.Rescaling(broadcast, product, "FRACTIONAL_PART",
                                     "TWO_TO_FRACTIONAL_X");
    Value integral =
        build.Rescaling(exponent_type, product, "INTEGRAL_PART", "NONE");
    Value power = build.Rescaling(broadcast, integral, "LOAD_EXPONENT", "NONE");
    Value result = build.Cwise(op.getType(), fraction, power, "MULTIPLY",
                               op.getActivationFunctionAttr());
    if (!ops.Verify()) return failure();
    ops.InsertRest(rewriter);
    rewriter.replaceOp(op, result);
    return success();
  }
};

}  // namespace

void AddLogPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeLog>(patterns.getContext());
}

void AddCwisePowPattern(RewritePatternSet& patterns) {
  patterns.add<DecomposeCwisePow>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
