// The layer back end runs element-wise operations on operands of one shape.
// A constant that varies at most along the channels becomes a rescaling's
// bias or per-channel scales; any other spatial or channel broadcast is made
// explicit by concatenating copies of the smaller operand.

#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "llvm/ADT/APFloat.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/Dialect/Quant/UniformSupport.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/Transforms/GreedyPatternRewriteDriver.h"
#include "mlir/layer/ir/quantized_type_helpers.h"
#include "mlir/layer/ir/vtl_ops.h"
#include "mlir/layer/transforms/passes.h"
#include "mlir/layer/transforms/vtl_function_pass.h"
#include "mlir/layer/utils/rewrite_config.h"

namespace mlir::veltran_layer {

#define GEN_PASS_DEF_LOWERBROADCASTEDOPERANDS
#include "mlir/layer/transforms/passes.h.inc"

namespace {

// Rewrites element-wise operations on static rank 4 tensors whose operand shapes differ. The
// pattern first tries to fold a constant operand into a rescaling, converting its elements and
// stretching them to one entry per channel. If that fails, it leaves the broadcasts the back end
// takes and grows the operands of the others axis by axis until they differ at most in the batch.
// The constant helpers return nullopt instead of emitting errors, and the rescaling attempt
// creates no operation before its last check, so the fallback starts from unchanged IR. The pass
// applies the pattern greedily to a function and reports whether anything changed.
constexpr int kNormalizedRank = 4;
constexpr int kChannelAxis = 3;

bool IsFloatElement(Type element) {
  return element.isBF16() || element.isF16() || element.isF32() ||
         element.isF64();
}

// Accepts float constants and per-tensor quantized ones stored in fewer than 32 bits; plain
// integers are refused. The callers may rely on a ConstOp defining the value once this returns
// true.
bool IsChannelwiseConstant(Value value) {
  auto type = llvm::dyn_cast<ShapedType>(value.getType());
  if (!type) return false;
  Type element = type.getElementType();
  auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(element);
  if (!IsFloatElement(element) &&
      !(quantized && quantized.getStorageTypeIntegralWidth() < 32))
    return false;
  auto constant = value.getDefiningOp<ConstOp>();
  if (!constant) return false;
  // A splat passes whatever its shape, even [1, 8, 8, 1], because a single number describes it.
  // This is why RewriteAsRescaling must still compare the dimensions.
  if (auto dense = llvm::dyn_cast<DenseElementsAttr>(constant.getValue());
      dense && dense.isSplat())
    return true;
  // At least three dimensions are needed before shape[2] is read. For rank 4, the test leaves
  // shapes such as [1, 1, 1, 16].
  if (!type.hasRank() || type.getRank() < 3) return false;
  llvm::ArrayRef<int64_t> shape = type.getShape();
  return shape[0] == 1 && shape[1] == 1 && shape[2] == 1;
}

// (bias element type, storage element type of its data) for x + k, or none
// when a quantized constant sits beside an operand that is not.
std::optional<std::pair<Type, Type>> BiasTypesFor(Type x, Type k) {
  MLIRContext* context = x.getContext();
  auto x_element = llvm::cast<ShapedType>(x).getElementType();
  auto k_element = llvm::cast<ShapedType>(k).getElementType();
  // A constant that is not quantized gives an f32 bias whatever x holds, so f16 or f64 elements
  // are converted to f32 on the way.
  if (!llvm::isa<quant::QuantizedType>(k_element)) {
    Type f32 = Float32Type::get(context);
    return std::make_pair(f32, f32);
  }
  auto input = llvm::dyn_cast<quant::UniformQuantizedType>(x_element);
  if (!input) return std::nullopt;
  Type i32 = IntegerType::get(context, 32);
  // The bias takes the scale of x and zero point 0, so its stored integers count in steps of x.
  // With an x scale of 0.25, a real bias of 5.0 is stored as 20. The zero point of x plays no part
  // here.
  Type bias = quant::UniformQuantizedType::get(
      quant::QuantizationFlags::Signed, i32, input.getExpressedType(),
      input.getScale(), /*zeroPoint=*/0, INT32_MIN, INT32_MAX);
  return std::make_pair(bias, i32);
}

// The constant's elements in storage order (a splat gives one) as
// attributes of `target`, optionally multiplied by `multiplier` first. None
// when the value does not hold the kind of elements `source` says.
std::optional<llvm::SmallVector<Attribute>> ConvertConstantElements(
    ElementsAttr value, Type source, Type target, double multiplier,
    bool apply_multiplier) {
  auto dense = llvm::dyn_cast<DenseElementsAttr>(value);
  if (!dense) return std::nullopt;
  // A splat is read once, at index 0, however large its shape; PerChannel repeats the element
  // later.
  const int64_t count = dense.isSplat() ? 1 : dense.getNumElements();
  llvm::SmallVector<Attribute> converted;
  converted.reserve(count);
  // The element is taken by value because convert changes it in place. The cast needs a float
  // target, which both paths check before they call this.
  auto to_float_target = [&](llvm::APFloat element) -> Attribute {
    auto float_target = llvm::cast<FloatType>(target);
    bool lost = false;
    element.convert(float_target.getFloatSemantics(),
                    llvm::APFloat::rmNearestTiesToEven, &lost);
    return FloatAttr::get(target, element);
  };

  if (auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(source)) {
    if (!llvm::isa<IntegerType>(dense.getElementType())) return std::nullopt;
    auto target_quantized = llvm::dyn_cast<quant::UniformQuantizedType>(target);
    if (!target_quantized && !llvm::isa<FloatType>(target)) return std::nullopt;
    auto values = dense.getValues<llvm::APInt>();
    for (int64_t i = 0; i < count; ++i) {
      double real =
          DequantizeStoredValue(values[i], quantized.isSigned(),
                                quantized.getZeroPoint(), quantized.getScale());
      // The factor applies to the real value, not the stored one, since the zero point must not be
      // negated. Stored 12 with zero point 2 and scale 0.5 is 5.0, which becomes -5.0; negating
      // the stored 12 would give -7.0.
      if (apply_multiplier) real *= multiplier;
      if (!target_quantized) {
        converted.push_back(to_float_target(llvm::APFloat(real)));
        continue;
      }
      // Requantizes in the target's own scale: -5.0 at scale 0.25 and zero point 0 is stored as
      // -20. The attribute has the storage type, i32 for a bias, which the dense data built from
      // it must share.
      quant::UniformQuantizedValueConverter converter(target_quantized);
      llvm::APInt stored = converter.quantizeFloatToInt(llvm::APFloat(real));
      converted.push_back(
          IntegerAttr::get(target_quantized.getStorageType(), stored));
    }
    return converted;
  }

  auto source_float = llvm::dyn_cast<FloatType>(source);
  if (!source_float || !llvm::isa<FloatType>(dense.getElementType()) ||
      !llvm::isa<FloatType>(target))
    return std::nullopt;
  llvm::APFloat factor(multiplier);
  bool lost = false;
  // APFloat arithmetic needs both numbers in the same semantics, so the factor is brought to the
  // source's format before it multiplies an element.
  factor.convert(source_float.getFloatSemantics(),
                 llvm::APFloat::rmNearestTiesToEven, &lost);
  auto values = dense.getValues<llvm::APFloat>();
  for (int64_t i = 0; i < count; ++i) {
    llvm::APFloat element = values[i];
    if (apply_multiplier)
      element.multiply(factor, llvm::APFloat::rmNearestTiesToEven);
    converted.push_back(to_float_target(element));
  }
  return converted;
}

// `elements` stretched to `channels` entries: C of them, or one repeated.
std::optional<llvm::SmallVector<Attribute>> PerChannel(
    llvm::SmallVector<Attribute> elements, int64_t channels) {
  // Comparing with the channel count first also covers one element for one channel. A count that
  // is neither 1 nor the channel count gives none, and the rescaling is then not made.
  if (static_cast<int64_t>(elements.size()) == channels) return elements;
  if (elements.size() != 1) return std::nullopt;
  return llvm::SmallVector<Attribute>(channels, elements.front());
}

// Each replacement ends in a form the concatenation step does not take up again: a rescaling, or
// operands that are equal or differ only in the batch. The greedy driver can therefore settle.
class MaterializeCwiseBroadcast : public OpRewritePattern<CwiseOp> {
 public:
  using OpRewritePattern::OpRewritePattern;

  LogicalResult matchAndRewrite(CwiseOp op,
                                PatternRewriter& rewriter) const override {
    auto lhs_type = llvm::dyn_cast<RankedTensorType>(op.getLhs().getType());
    auto rhs_type = llvm::dyn_cast<RankedTensorType>(op.getRhs().getType());
    if (!lhs_type || !rhs_type || !lhs_type.hasStaticShape() ||
        !rhs_type.hasStaticShape())
      return failure();
    if (lhs_type.getRank() != kNormalizedRank ||
        rhs_type.getRank() != kNormalizedRank) {
      op.emitOpError("does not have normalized rank.");
      return failure();
    }
    llvm::ArrayRef<int64_t> lhs = lhs_type.getShape();
    llvm::ArrayRef<int64_t> rhs = rhs_type.getShape();
    // Operands of one shape need nothing materialised.
    if (lhs == rhs) return failure();
    // This must come before IsKeptBroadcast: a constant of shape [1, 1, 1, C] also counts as a
    // kept form and would otherwise stay an element-wise operation.
    if (succeeded(RewriteAsRescaling(op, rewriter))) return success();
    if (IsKeptBroadcast(lhs, rhs)) return failure();

    std::pair<Value, Value> operands{op.getLhs(), op.getRhs()};
    // The pair is passed on from axis to axis, so later copies start from the grown operands, and
    // either side may grow. For [1, 8, 1, 4] and [1, 1, 8, 4], axis 2 copies the first operand 8
    // times and axis 1 the second, making both [1, 8, 8, 4]. Axis 0 is left out because a batch
    // difference is a kept form.
    for (int axis : {3, 2, 1})
      operands = BroadcastAlongAxis(operands, axis, op.getLoc(), rewriter);
    rewriter.replaceOpWithNewOp<CwiseOp>(
        op, op.getType(), operands.first, operands.second,
        rewriter.getStringAttr(op.getOpType()), op.getActivationFunction());
    return success();
  }

 private:
  // Forms the back end broadcasts itself: a per-channel or single value per
  // batch on either side, or shapes differing only in the batch.
  static bool IsKeptBroadcast(llvm::ArrayRef<int64_t> lhs,
                              llvm::ArrayRef<int64_t> rhs) {
    auto is_channel_vector = [](llvm::ArrayRef<int64_t> small,
                                llvm::ArrayRef<int64_t> other) {
      // The batch size is not compared. Against [2, 8, 8, 16], both [1, 1, 1, 16] and [2, 1, 1, 1]
      // pass, while [1, 8, 1, 16] does not.
      return small[1] == 1 && small[2] == 1 &&
             (small[3] == 1 || small[3] == other[3]);
    };
    return is_channel_vector(rhs, lhs) || is_channel_vector(lhs, rhs) ||
           lhs.drop_front() == rhs.drop_front();
  }

  static LogicalResult RewriteAsRescaling(CwiseOp op,
                                          PatternRewriter& rewriter) {
    llvm::StringRef kind = op.getOpType();
    if (kind != "ADD" && kind != "SUBTRACT" && kind != "MULTIPLY")
      return failure();
    // When both operands qualify, the left one becomes the constant and the right one is the
    // rescaling's input.
    bool constant_is_lhs = IsChannelwiseConstant(op.getLhs());
    if (!constant_is_lhs && !IsChannelwiseConstant(op.getRhs()))
      return failure();
    Value k = constant_is_lhs ? op.getLhs() : op.getRhs();
    Value x = constant_is_lhs ? op.getRhs() : op.getLhs();
    auto k_type = llvm::cast<RankedTensorType>(k.getType());
    auto x_type = llvm::cast<RankedTensorType>(x.getType());
    // A rescaling does not enlarge its input, so the constant may not exceed x along any axis. A
    // splat of [1, 8, 8, 1] beside an x of [1, 1, 1, 16] is refused here and handled by the
    // fallback.
    for (int axis = 0; axis < kNormalizedRank; ++axis)
      if (k_type.getDimSize(axis) > x_type.getDimSize(axis)) return failure();
    auto result = llvm::cast<ShapedType>(op.getType());
    const int64_t channels = result.getDimSize(kChannelAxis);
    ElementsAttr value = k.getDefiningOp<ConstOp>().getValue();
    Type k_element = k_type.getElementType();
    MLIRContext* context = rewriter.getContext();

    Value bias;
    ArrayAttr scales = rewriter.getArrayAttr({});
    StringAttr padding = rewriter.getStringAttr("NONE");
    if (kind == "MULTIPLY") {
      // The factors are f32 real values even for a quantized constant, so its scale and zero point
      // are already folded in.
      auto elements = ConvertConstantElements(
          value, k_element, Float32Type::get(context), 1.0, false);
      if (!elements) return failure();
      auto per_channel = PerChannel(std::move(*elements), channels);
      if (!per_channel) return failure();
      scales = rewriter.getArrayAttr(*per_channel);
      padding = rewriter.getStringAttr("FLOAT_ZERO");
      bias = rewriter.create<ConstNoneOp>(x.getLoc());
    } else {
      std::optional<std::pair<Type, Type>> types = BiasTypesFor(x_type, k_type);
      if (!types) return failure();
      bool subtract = kind == "SUBTRACT";
      // A subtraction negates the constant while converting it, so x - c becomes x + (-c). With c
      // = 3 and x = 5, the bias is -3 and the sum 2; for c - x the extra scale of -1 turns that
      // into -2.
      auto elements = ConvertConstantElements(value, k_element, types->first,
                                              -1.0, subtract);
      if (!elements) return failure();
      auto per_channel = PerChannel(std::move(*elements), channels);
      if (!per_channel) return failure();
      // The data has the storage type while the operation's result has the bias type. For a
      // quantized bias these are i32 and the quantized type over it; for a float bias both are
      // f32.
      auto data = DenseElementsAttr::get(
          RankedTensorType::get({channels}, types->second), *per_channel);
      bias = rewriter.create<BiasParameterOp>(
          k.getLoc(), RankedTensorType::get({channels}, types->first), data);
      // c - x is -1 * (x + (-c)).
      if (subtract && constant_is_lhs)
        scales = rewriter.getArrayAttr({rewriter.getF32FloatAttr(-1.0f)});
    }
    rewriter.replaceOpWithNewOp<RescalingOp>(op, op.getType(), x, bias,
                                             Attribute(), scales, padding,
                                             op.getActivationFunction());
    return success();
  }

  // (a, b) with the operand of size 1 along `axis` copied to the other's.
  static std::pair<Value, Value> BroadcastAlongAxis(
      std::pair<Value, Value> operands, int axis, Location location,
      PatternRewriter& rewriter) {
    auto a = llvm::cast<RankedTensorType>(operands.first.getType());
    auto b = llvm::cast<RankedTensorType>(operands.second.getType());
    int64_t sa = a.getDimSize(axis);
    int64_t sb = b.getDimSize(axis);
    if (sa == sb) return operands;
    // Where the sizes differ, one of them has to be 1. If the first is not, the second is taken to
    // be the one to copy.
    bool copy_first = sa == 1;
    Value small = copy_first ? operands.first : operands.second;
    auto small_type = copy_first ? a : b;
    int64_t copies = copy_first ? sb : sa;
    llvm::SmallVector<int64_t> shape(small_type.getShape());
    shape[axis] *= copies;
    llvm::SmallVector<Value> inputs(copies, small);
    // The copy keeps the small operand's own element type, so operands with different quantization
    // stay as they were.
    Value copied = rewriter.create<ConcatenationOp>(
        location, RankedTensorType::get(shape, small_type.getElementType()),
        inputs, rewriter.getI32IntegerAttr(axis));
    if (copy_first) return {copied, operands.second};
    return {operands.first, copied};
  }
};

class LowerBroadcastedOperands
    : public VtlFunctionPass<
          impl::LowerBroadcastedOperandsBase<LowerBroadcastedOperands>> {
 public:
  void runOnFunction(func::FuncOp function) override {
    RewritePatternSet patterns(&getContext());
    patterns.add<MaterializeCwiseBroadcast>(&getContext());
    // The result of the rewrite goes to Changed, which is the report that ReportsChanges
    // announces; the two belong together.
    Changed(ApplyLayerPatterns(function, std::move(patterns),
                               getAnalysisManager()));
    // The rewrite is all the pass changes.
    markAnalysesPreserved<ConvergedGreedyRewrite>();
  }

 protected:
  bool ReportsChanges() const override { return true; }
};

}  // namespace

std::unique_ptr<Pass> CreateLowerBroadcastedOperandsPass() {
  return std::make_unique<LowerBroadcastedOperands>();
}

}  // namespace mlir::veltran_layer
