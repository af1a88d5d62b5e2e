// The vtl-optimize patterns that remove or merge rescalings, and fold an
// addition of per-channel constants into a transposed convolution's bias.

#include <cstdint>

#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/optimize_patterns.h"
#include "mlir/layer/transforms/trivial_rescaling.h"
#include "mlir/layer/utils/element_type_rescaling.h"

namespace mlir::veltran_layer {
namespace {

// Greedy rewrite patterns that cut the number of rescalings in a graph, matching from a later
// operation back through its operands to the operations that define them. One pattern starts from
// an element-wise addition, the others from a rescaling, and the small predicates ahead of them
// decide which parts of a rescaling are idle. The hoist and the producer fold change an existing
// operation in place, its result type included, so both require that result to have a single use;
// the others build a replacement. The driver weighs benefit before the order in which
// AddRescalingFusionPatterns adds them.
FlexibleActivationFunctionAttr NoneActivation(MLIRContext* context) {
  return FlexibleActivationFunctionAttr::get(context,
                                             StringAttr::get(context, "NONE"));
}

// A rescaling that applies nothing but an element type change: no bias,
// scales or padding, and the identity as its activation.
bool IsPlainConversion(RescalingOp op) {
  // The activation function is not looked at here. Callers test it themselves: the hoist requires
  // the identity, the producer fold goes through CanFoldActivation.
  return op.getBias().getDefiningOp<ConstNoneOp>() &&
         op.getOutputActivationPerZOutScales().empty() &&
         op.getPerZOutScalesPadding() == "NONE";
}

// These move elements and do no arithmetic of their own, which lets a conversion trade places with
// them. DynamicSliceOp is not listed: the hoist passes on all operands of a listed operation, and
// a dynamic slice's begin is a position, not data.
bool IsDataMovementOp(Operation* op) {
  return llvm::isa<BatchToSpaceOp, ConcatenationOp, DepthToSpaceOp,
                   PseudoExpandDimsOp, InterleaveOp, ReshapeOp, SliceOp,
                   SpaceToBatchOp, SpaceToDepthOp, PseudoSqueezeOp,
                   TransposeOp>(op);
}

// Quantized and integer elements give false, so the producer fold leaves operations with such
// results alone.
bool IsFloatElement(Type element) {
  return element.isBF16() || element.isF16() || element.isF32() ||
         element.isF64();
}

// The producer fold may have to store the activation as a bare name. A dictionary with any entry
// besides the name would lose it that way, so only a size of 1 passes.
bool IsPlainNamedActivation(FlexibleActivationFunctionAttr activation) {
  DictionaryAttr value = activation.getValue();
  if (value.size() != 1) return false;
  auto name = value.getAs<StringAttr>("name");
  return name && IsKnownActivationFunctionName(name.getValue());
}

// A producer holds one activation, so at most one side may bring a real one. An identity rescaling
// fits any producer; otherwise the producer must hold NONE, as a dictionary or as a string. With
// RELU as a known name, RELU then identity passes, NONE then RELU passes, and RELU then RELU
// fails. `producer` must not be null, since dyn_cast does not accept that.
bool CanFoldActivation(Attribute producer,
                       FlexibleActivationFunctionAttr rescaling) {
  if (rescaling.IsIdentity()) return true;
  bool producer_has_none = false;
  if (auto flexible = llvm::dyn_cast<FlexibleActivationFunctionAttr>(producer))
    producer_has_none = flexible.IsIdentity();
  else if (auto name = llvm::dyn_cast<StringAttr>(producer))
    producer_has_none = name.getValue() == "NONE";
  return producer_has_none && IsPlainNamedActivation(rescaling);
}

// rescaling(rescaling(x, b), none) becomes one rescaling of x with bias b,
// when the inner one adds the bias and nothing else.
class FuseBiasRescalingIntoRescaling : public OpRewritePattern<RescalingOp> {
 public:
  // Benefit 3 puts this ahead of the other rescaling patterns here, which keep the default of 1.
  FuseBiasRescalingIntoRescaling(MLIRContext* context)
      : OpRewritePattern(context, /*benefit=*/3) {}

  LogicalResult matchAndRewrite(RescalingOp outer,
                                PatternRewriter& rewriter) const override {
    auto inner = outer.getInput().getDefiningOp<RescalingOp>();
    // Nothing may happen between the inner bias and the outer rescaling, because the inner result
    // disappears from this path. The scales attribute has to be present and empty; an absent one
    // is refused. Other readers of the inner rescaling do not block the match, as it is not
    // changed.
    if (!inner || !IsIdentityPreprocessing(inner) ||
        !inner->hasAttr("output_activation_per_z_out_scales") ||
        !inner.getOutputActivationPerZOutScales().empty() ||
        inner.getPerZOutScalesPadding() != "NONE" ||
        inner.getActivationFunction() != NoneActivation(getContext()))
      return failure();
    auto none = outer.getBias().getDefiningOp<ConstNoneOp>();
    if (!none) return failure();
    auto type = llvm::dyn_cast<TensorType>(inner.getType());
    if (!type) return failure();
    // The intermediate element type vanishes along with the inner rescaling. With an integer or
    // quantized one, the rounding into it would vanish too and results could change, so only f32,
    // f16 and bf16 pass.
    Type element = type.getElementType();
    if (!element.isF32() && !element.isF16() && !element.isBF16())
      return failure();
    Location location =
        rewriter.getFusedLoc({outer.getLoc(), inner.getLoc(), none.getLoc()});
    Value fused = rewriter.create<RescalingOp>(
        location, outer.getType(), inner.getInput(), inner.getBias(),
        outer.getPreprocessingFunctionAttr(),
        outer.getOutputActivationPerZOutScalesAttr(),
        outer.getPerZOutScalesPaddingAttr(), outer.getActivationFunction());
    rewriter.replaceOp(outer, fused);
    return success();
  }
};

// transposed_convolution(x, w, none) + b, b one f32 value per output
// channel, becomes transposed_convolution(x, w, b).
class FuseAddIntoTransposedConvolution : public OpRewritePattern<CwiseOp> {
 public:
  // The listed names tell the driver which operations the rewrite can create.
  FuseAddIntoTransposedConvolution(MLIRContext* context)
      : OpRewritePattern(context, /*benefit=*/4,
                         {GenericConstantOp::getOperationName(),
                          TransposedConvolutionOp::getOperationName()}) {}

  LogicalResult matchAndRewrite(CwiseOp add,
                                PatternRewriter& rewriter) const override {
    auto convolution = add.getLhs().getDefiningOp<TransposedConvolutionOp>();
    if (!convolution) return failure();
    auto none = convolution.getBias().getDefiningOp<ConstNoneOp>();
    FlexibleActivationFunctionAttr none_activation =
        NoneActivation(getContext());
    // A bias is added ahead of the activation, and relu(conv) + b differs from relu(conv + b), so
    // the convolution must have no activation. MAC is demanded here because the fused operation is
    // built with that literal.
    if (!none || convolution.getActivationFunction() != none_activation ||
        convolution.getCellOperation() != "MAC")
      return failure();
    auto constant = add.getRhs().getDefiningOp<GenericConstantOp>();
    if (!constant) return failure();
    auto values = llvm::dyn_cast<DenseFPElementsAttr>(constant.getValue());
    if (!values || !values.getElementType().isF32()) return failure();
    // The addition must have no activation either, as the fused convolution is given none. If the
    // convolution had another reader, it would have to stay and the work would be done twice.
    if (add.getOpType() != "ADD" ||
        add.getActivationFunction() != none_activation ||
        !convolution->hasOneUse())
      return failure();
    // Only one value per output channel is a bias.
    auto result = llvm::dyn_cast<RankedTensorType>(add.getType());
    if (!result || !result.hasStaticShape() || result.getRank() == 0)
      return failure();
    int64_t channels = result.getShape().back();
    llvm::ArrayRef<int64_t> addend = values.getType().getShape();
    // For a result of shape [1, 16, 16, 8], constants shaped [8] and [1, 1, 1, 8] pass. [8, 1]
    // fails on its last extent, and [16, 8] on its 128 elements against 8 channels. A rank 0
    // constant is refused first, since back() needs an extent.
    if (addend.empty() || addend.back() != channels ||
        values.getNumElements() != channels)
      return failure();

    Location location = rewriter.getFusedLoc(
        {add.getLoc(), none.getLoc(), convolution.getLoc(), constant.getLoc()});
    auto bias_type = RankedTensorType::get({channels}, rewriter.getF32Type());
    // The reshape needs equal element counts, which the check above ensures: [1, 1, 1, 8] becomes
    // [8].
    Value bias = rewriter.create<GenericConstantOp>(location, bias_type,
                                                    values.reshape(bias_type));
    Value fused = rewriter.create<TransposedConvolutionOp>(
        location, add.getType(), convolution.getInput(),
        convolution.getParameter(), bias, convolution.getXStrideAttr(),
        convolution.getYStrideAttr(), convolution.getXDilationRateAttr(),
        convolution.getYDilationRateAttr(), none_activation,
        convolution.getPadAttr(), rewriter.getStringAttr("MAC"));
    rewriter.replaceOp(add, fused);
    return success();
  }
};

// rescaling(dynamic_slice(rescaling(x))) where the outer rescaling undoes
// the inner one becomes dynamic_slice(x).
class RemoveRescalingsAroundDynamicSlice
    : public OpRewritePattern<RescalingOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(RescalingOp outer,
                                PatternRewriter& rewriter) const override {
    if (!IsTrivialRescaling(outer)) return failure();
    auto slice = outer.getInput().getDefiningOp<DynamicSliceOp>();
    // With a second reader the old slice would remain and the rewrite would add a slice instead of
    // replacing one. The inner rescaling may have other readers.
    if (!slice || !slice->hasOneUse()) return failure();
    auto inner = slice.getInput().getDefiningOp<RescalingOp>();
    if (!inner || !IsTrivialRescaling(inner)) return failure();
    // Both ends must agree on the element type, or a conversion would still be needed. f32 to bf16
    // and back to f32 matches; f32 to bf16 to f16 does not.
    if (getElementTypeOrSelf(inner.getInput().getType()) !=
        getElementTypeOrSelf(outer.getType()))
      return failure();
    Value sliced = rewriter.create<DynamicSliceOp>(
        slice.getLoc(), outer.getType(), inner.getInput(), slice.getBegin(),
        slice.getModeAttr(), slice.getSliceSizeAttr());
    rewriter.replaceOp(outer, sliced);
    return success();
  }
};

// A quantized rescaling below a single-use data movement moves above it,
// onto each operand whose element type differs.
class HoistRescalingAboveDataMovement : public OpRewritePattern<RescalingOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(RescalingOp op,
                                PatternRewriter& rewriter) const override {
    Type target = getElementTypeOrSelf(op.getType());
    if (!llvm::isa<quant::UniformQuantizedType>(
            getElementTypeOrSelf(op.getInput().getType())) ||
        !llvm::isa<quant::UniformQuantizedType>(target))
      return failure();
    Operation* movement = op.getInput().getDefiningOp();
    // Retyping the movement affects all readers of its result, so this rescaling has to be the
    // only one. The shared block keeps conversions from crossing into or out of a region.
    if (!movement || movement->getBlock() != op->getBlock() ||
        !IsDataMovementOp(movement) || movement->getNumResults() != 1 ||
        !movement->getResult(0).hasOneUse())
      return failure();
    if (!IsPlainConversion(op) || !op.getActivationFunction().IsIdentity())
      return failure();
    // The new rescalings feed the movement, so they must be created before it and not at the
    // matched rescaling, which comes after.
    rewriter.setInsertionPoint(movement);
    llvm::SmallVector<Value> operands = InsertRescalingToElementType(
        rewriter, target, op.getLoc(), movement->getOperands());
    // Operands and result type change inside one in-place update, so the driver is told of both
    // together. Taking the rescaling's type lets the movement's result stand in for it directly.
    rewriter.modifyOpInPlace(movement, [&] {
      movement->setOperands(operands);
      movement->getResult(0).setType(op.getType());
    });
    rewriter.replaceOp(op, movement->getResult(0));
    return success();
  }
};

// A rescaling that only converts (and perhaps activates) the single-use
// float result of its producer is folded into the producer.
class FoldRescalingIntoProducer : public OpRewritePattern<RescalingOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(RescalingOp op,
                                PatternRewriter& rewriter) const override {
    Operation* producer = op.getInput().getDefiningOp();
    if (!producer || producer->getBlock() != op->getBlock()) return failure();
    // A maximum taken in another element type orders differently.
    if (auto pooling = llvm::dyn_cast<PoolingOp>(producer);
        pooling && pooling.getPool() == "MAX" &&
        getElementTypeOrSelf(pooling.getType()) !=
            getElementTypeOrSelf(op.getType()))
      return failure();
    Attribute producer_activation = producer->getAttr("activation_function");
    // The null test has to precede CanFoldActivation. Only the producer's present result must be
    // float; the target type is not limited, so an f32 producer can end up giving a quantized
    // result itself.
    if (!producer_activation || producer->getNumResults() != 1 ||
        !producer->getResult(0).hasOneUse() ||
        !IsFloatElement(getElementTypeOrSelf(producer->getResult(0))))
      return failure();
    if (!IsPlainConversion(op) || !IsIdentityPreprocessing(op))
      return failure();
    FlexibleActivationFunctionAttr activation = op.getActivationFunction();
    if (!CanFoldActivation(producer_activation, activation)) return failure();
    rewriter.modifyOpInPlace(producer, [&] {
      // An identity leaves the producer's own activation in place. Any other is written in the
      // form the producer already uses, a dictionary or a bare name.
      if (!activation.IsIdentity()) {
        if (llvm::isa<FlexibleActivationFunctionAttr>(producer_activation))
          producer->setAttr("activation_function", activation);
        else
          producer->setAttr("activation_function",
                            activation.getValue().get("name"));
      }
      producer->getResult(0).setType(op.getType());
    });
    rewriter.replaceOp(op, producer->getResult(0));
    return success();
  }
};

}  // namespace

// The hoist and the producer fold never compete for one rescaling, as the first needs a quantized
// input and the second a float one. The addition fusion has a different root, so its benefit of 4
// does not rank it against the rescaling patterns.
void AddRescalingFusionPatterns(RewritePatternSet& patterns) {
  MLIRContext* context = patterns.getContext();
  patterns.add<FuseBiasRescalingIntoRescaling>(context);
  patterns.add<FuseAddIntoTransposedConvolution>(context);
  patterns.add<RemoveRescalingsAroundDynamicSlice>(context);
  patterns.add<HoistRescalingAboveDataMovement>(context);
  patterns.add<FoldRescalingIntoProducer>(context);
}

}  // namespace mlir::veltran_layer
