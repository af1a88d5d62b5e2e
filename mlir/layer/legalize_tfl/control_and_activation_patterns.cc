// The while loop, add_n, PReLU and leaky ReLU, and the quantized
// log-softmax, which runs in floating point.

#include "llvm/ADT/STLExtras.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/layer/ir/quantized_type_helpers.h"
#include "mlir/layer/ir/shape_helpers.h"
#include "mlir/layer/legalize_tfl/detached_ops.h"
#include "mlir/layer/legalize_tfl/hand_written_patterns.h"
#include "mlir/layer/legalize_tfl/native_helpers_b.h"
#include "mlir/layer/legalize_tfl/rules_support.h"

namespace mlir::veltran_layer {
namespace {

// The block count and the emptiness test must come first, since front() and back() need a block
// and an operation to exist.
bool EndsInVtlYield(Region& region) {
  return region.hasOneBlock() && !region.front().empty() &&
         llvm::isa<YieldOp>(region.front().back());
}

// True for an empty list, so a loop that carries no values passes.
bool AllTensors(TypeRange types) {
  return llvm::all_of(types, [](Type type) { return isa<TensorType>(type); });
}

bool IsStaticTensor(Type type) {
  auto ranked = llvm::dyn_cast<RankedTensorType>(type);
  return ranked && ranked.hasStaticShape();
}

// Expects an element type, not a tensor: callers unwrap the tensor first.
bool IsFloat16To64(Type type) {
  return type.isBF16() || type.isF16() || type.isF32() || type.isF64();
}

FlexibleActivationFunctionAttr Activation(Builder& builder,
                                          llvm::StringRef name) {
  return FlexibleActivationFunctionAttr::get(builder.getContext(),
                                             builder.getStringAttr(name));
}

// A tfl.while whose regions already end in vtl.yield: its regions move
// into a vtl.while.
struct LegalizeWhile : OpRewritePattern<tfl::WhileOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::WhileOp op,
                                PatternRewriter& rewriter) const override {
    // A region still ending in another terminator leaves the loop untouched. Every check in this
    // method precedes the first create, because a pattern that returns failure must not have
    // changed the IR.
    if (!EndsInVtlYield(op.getBody()) || !EndsInVtlYield(op.getCond())) {
      return failure();
    }
    // The loop carries tensors of one type list through operands, results,
    // both regions' arguments and the body's yield.
    TypeRange types = op->getOperandTypes();
    // The condition's yield is not compared, since it yields the loop's test rather than the
    // carried values.
    if (!AllTensors(types) || op->getResultTypes() != types ||
        op.getCond().getArgumentTypes() != types ||
        op.getBody().getArgumentTypes() != types ||
        op.getBody().front().back().getOperandTypes() != types) {
      return failure();
    }
    auto loop = rewriter.create<WhileOp>(op.getLoc(), op->getResultTypes(),
                                         op->getOperands());
    // This moves the blocks instead of cloning them, so the operations and block arguments inside
    // keep their identity and their uses stay valid.
    rewriter.inlineRegionBefore(op.getCond(), loop.getCond(),
                                loop.getCond().end());
    rewriter.inlineRegionBefore(op.getBody(), loop.getBody(),
                                loop.getBody().end());
    // Comes last: replacing the old loop erases it with whatever its regions still hold, and by
    // now both bodies have moved out.
    rewriter.replaceOp(op, loop->getResults());
    return success();
  }
};

// A float tfl.add_n: a left-leaning chain of additions.
struct LegalizeAddN : OpRewritePattern<tfl::AddNOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::AddNOp op,
                                PatternRewriter& rewriter) const override {
    auto inputs = op.getInputs();
    // A sum of one input needs no addition and is not handled here.
    if (inputs.size() <= 1) return failure();
    Type type = inputs[0].getType();
    if (!IsFloat16To64(GetElementTypeOrSelf(type))) return failure();
    // The inputs must agree exactly, as `type` becomes the result type of each addition. The sum
    // need only be compatible: inputs of tensor<2x3xf32> with a sum of tensor<?x3xf32> are
    // accepted.
    if (!isa<TensorType>(type) ||
        !llvm::all_of(inputs.getTypes(),
                      [type](Type input) { return input == type; }) ||
        GetElementTypeOrSelf(op.getSum().getType()) !=
            GetElementTypeOrSelf(type) ||
        failed(verifyCompatibleShape(type, op.getSum().getType()))) {
      return failure();
    }
    // Inputs a, b, c become (a + b) + c, so n inputs give n - 1 additions. The order matters
    // because floating-point addition is not associative.
    Value sum = inputs[0];
    for (Value input : inputs.drop_front()) {
      sum = rewriter.create<CwiseOp>(op.getLoc(), type, sum, input, "ADD",
                                     Activation(rewriter, "NONE"));
    }
    rewriter.replaceOp(op, sum);
    return success();
  }
};

// The slopes of a PReLU as floats: float data as it is, quantized data
// dequantized in double precision.
llvm::SmallVector<Attribute> SlopeValues(Builder& builder,
                                         DenseElementsAttr data, Type element) {
  llvm::SmallVector<Attribute> slopes;
  if (auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(element)) {
    // An APInt carries bits without a sign, so the signedness comes from the quantized type: the 8
    // bits 0xF0 mean -16 when signed and 240 when unsigned. Narrowing to float happens once, at
    // the end.
    for (const APInt& stored : data.getValues<APInt>()) {
      slopes.push_back(
          builder.getF32FloatAttr(static_cast<float>(DequantizeStoredValue(
              stored, quantized.isSigned(), quantized.getZeroPoint(),
              quantized.getScale()))));
    }
    return slopes;
  }
  // convertToFloat relies on the caller having checked that the data is f32.
  for (const APFloat& value : data.getValues<APFloat>()) {
    slopes.push_back(builder.getF32FloatAttr(value.convertToFloat()));
  }
  return slopes;
}

// A tfl.prelu with a constant slope: a rescaling that multiplies negative
// inputs by their channel's slope.
struct LegalizePRelu : OpRewritePattern<tfl::PReluOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::PReluOp op,
                                PatternRewriter& rewriter) const override {
    GenericConstantOp alpha = GetGenericConstant(op.getAlpha());
    if (!alpha) return failure();
    auto alpha_type = llvm::dyn_cast<ShapedType>(alpha.getType());
    if (!alpha_type) return failure();
    Type element = alpha_type.getElementType();
    auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(element);
    // Per-axis quantized slopes are turned away here: they are neither f32 nor
    // UniformQuantizedType, and SlopeValues knows a single scale and zero point.
    if (!element.isF32() && !quantized) return failure();
    // Slopes may vary along the last dimension alone. A shape of 1x1x8 passes; 2x1x8 does not, as
    // the flat slope list below could not express it.
    if (alpha_type.hasRank() && alpha_type.getRank() > 1 &&
        llvm::any_of(alpha_type.getShape().drop_back(),
                     [](int64_t extent) { return extent != 1; })) {
      return failure();
    }
    Type input_type = op.getInput().getType();
    Type output_type = op.getOutput().getType();
    // Besides fixing the channel count, this guarantees that the cast of the input type to
    // RankedTensorType below succeeds.
    if (!IsStaticTensor(input_type) || !IsStaticTensor(output_type) ||
        !IsStaticTensor(alpha_type)) {
      return failure();
    }
    // The data must be what the type says: stored integers of the quantized
    // type, or floats; one slope, or one per channel of the input.
    auto data = llvm::dyn_cast<DenseElementsAttr>(alpha.getValue());
    auto channels = llvm::cast<RankedTensorType>(input_type).getShape();
    // For an input of 1x8x8x16 the slope must hold 1 or 16 elements. The empty() test guards
    // back() against an input of rank 0, which can then take a single slope only. For quantized
    // data the stored integers must also have the storage type's width, or SlopeValues would
    // misread them.
    if (!data ||
        (quantized ? !llvm::isa<IntegerType>(data.getElementType()) ||
                         data.getElementType().getIntOrFloatBitWidth() !=
                             quantized.getStorageTypeIntegralWidth()
                   : !data.getElementType().isF32()) ||
        (data.getNumElements() != 1 &&
         (channels.empty() || data.getNumElements() != channels.back()))) {
      return failure();
    }

    llvm::SmallVector<Attribute> slopes = SlopeValues(rewriter, data, element);
    // The new operations are built apart from the rewriter and verified before it changes
    // anything, so a combination the verifier rejects ends in a plain failure with the tfl.prelu
    // still in place.
    DetachedOps ops(rewriter.getContext());
    // Fills an operand of the rescaling for which a PReLU has no value.
    auto none = ops.Create<ConstNoneOp>(op.getLoc());
    // LT_ZERO limits the slopes to negative inputs. With slopes 0.25 and 0.5, a pixel (-4, -4)
    // becomes (-1, -2), while (3, 3) stays as it is.
    auto activation = FlexibleActivationFunctionAttr::get(
        rewriter.getContext(), rewriter.getStringAttr("NONE"),
        rewriter.getStringAttr("LT_ZERO"), rewriter.getArrayAttr(slopes));
    auto rescaling = ops.Create<RescalingOp>(
        op.getLoc(), output_type, op.getInput(), none.getResult(), Attribute(),
        rewriter.getArrayAttr({}), rewriter.getStringAttr("NONE"), activation);
    if (!ops.Verify()) return failure();
    // The remaining operations must be in the function before the replacement makes the old
    // result's users refer to them.
    ops.InsertRest(rewriter);
    rewriter.replaceOp(op, rescaling.getResult());
    return success();
  }
};

// A tfl.leaky_relu is a PReLU with one slope.
struct ConvertLeakyReluToPRelu : OpRewritePattern<tfl::LeakyReluOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::LeakyReluOp op,
                                PatternRewriter& rewriter) const override {
    auto alpha = llvm::dyn_cast_or_null<FloatAttr>(op.getAlphaAttr());
    // LegalizePRelu accepts f32 or quantized slopes, so an alpha of another float type would yield
    // a tfl.prelu it refuses.
    if (!alpha || !alpha.getType().isF32()) return failure();
    // A tensor<1xf32> passes LegalizePRelu's checks for any channel count: it has rank 1, and one
    // element serves every channel.
    auto value = DenseElementsAttr::get(
        RankedTensorType::get({1}, alpha.getType()), alpha.getValue());
    // The slope is a GenericConstantOp because LegalizePRelu looks for exactly that behind its
    // alpha operand.
    auto slope =
        rewriter.create<GenericConstantOp>(op.getLoc(), value.getType(), value);
    rewriter.replaceOpWithNewOp<tfl::PReluOp>(op, op.getOutput().getType(),
                                              op.getInput(), slope);
    return success();
  }
};

// A quantized tfl.log_softmax runs in float between a dequantize and a
// quantize.
struct ConvertQuantizedLogSoftmax : OpRewritePattern<tfl::LogSoftmaxOp> {
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(tfl::LogSoftmaxOp op,
                                PatternRewriter& rewriter) const override {
    Type output_type = op.getOutput().getType();
    // The output type alone decides. The float tfl.log_softmax created below has an f32 result, so
    // this pattern does not match its own product and cannot repeat forever.
    if (!llvm::isa<quant::UniformQuantizedType>(
            GetElementTypeOrSelf(output_type)) ||
        !isa<TensorType>(output_type) ||
        !isa<TensorType>(op.getInput().getType())) {
      return failure();
    }
    // One type serves both the dequantized input and the float result, which works because a
    // log-softmax keeps its input's shape.
    Type float_type =
        CloneTensorTypeWithElementType(output_type, rewriter.getF32Type());
    Location location = op.getLoc();
    Value input =
        rewriter.create<tfl::DequantizeOp>(location, float_type, op.getInput());
    Value log_softmax =
        rewriter.create<tfl::LogSoftmaxOp>(location, float_type, input);
    // The quantized type is given twice, as the result type and as the operation's type attribute,
    // and the two must agree. Users of the old result see the same type as before.
    rewriter.replaceOpWithNewOp<tfl::QuantizeOp>(op, output_type, log_softmax,
                                                 TypeAttr::get(output_type));
    return success();
  }
};

}  // namespace

// The pattern classes are local to this file, so these functions are how other code adds them, one
// pattern at a time.
void AddPReluPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizePRelu>(patterns.getContext());
}

void AddWhilePattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeWhile>(patterns.getContext());
}

void AddAddNPattern(RewritePatternSet& patterns) {
  patterns.add<LegalizeAddN>(patterns.getContext());
}

// This pattern stops at tfl.prelu; it relies on the one from AddPReluPattern, in the same set or a
// later one, to reach the layer dialect.
void AddLeakyReluPattern(RewritePatternSet& patterns) {
  patterns.add<ConvertLeakyReluToPRelu>(patterns.getContext());
}

// The rewrite stays within tfl operations, so the dequantize, log-softmax and quantize it leaves
// still need patterns of their own.
void AddQuantizedLogSoftmaxPattern(RewritePatternSet& patterns) {
  patterns.add<ConvertQuantizedLogSoftmax>(patterns.getContext());
}

}  // namespace mlir::veltran_layer
