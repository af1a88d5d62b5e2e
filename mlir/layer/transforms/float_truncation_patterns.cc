// The per-operation rewrites of float truncation: computing and
// data-movement operations get their operands converted and are rebuilt
// with truncated types; constants have their data rounded.

#include <cstdint>

#include "llvm/ADT/APFloat.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/layer/ir/shape_helpers.h"
#include "mlir/layer/transforms/float_truncation.h"
#include "mlir/layer/transforms/op_type_conversion_pattern.h"

namespace mlir::veltran_layer {
namespace {

// Converts the operands, then rebuilds the operation with converted result
// and region types.
class TruncateOperandsPattern : public ConversionPattern {
 public:
  TruncateOperandsPattern(llvm::StringRef root, MLIRContext* context,
                          const TypeConverter& converter)
      : ConversionPattern(root, /*benefit=*/1, context),
        converter_(converter) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override {
    bool touches_floats =
        llvm::any_of(op->getResultTypes(), IsFloatTensorType) ||
        llvm::any_of(op->getOperandTypes(), IsFloatTensorType);
    if (!touches_floats)
      return RewriteWithConvertedTypes(op, operands, converter_, rewriter);
    FailureOr<llvm::SmallVector<Value>> converted =
        CastOperandsToConvertedTypes(operands, converter_, rewriter);
    if (failed(converted)) return failure();
    return RewriteWithConvertedTypes(op, *converted, converter_, rewriter);
  }

 private:
  const TypeConverter& converter_;
};

// Dense float data of `elements` rounded once, to nearest even, to
// `element`, from its double value.
DenseElementsAttr RoundElements(DenseFPElementsAttr elements, Type element) {
  const llvm::fltSemantics& semantics =
      llvm::cast<FloatType>(element).getFloatSemantics();
  llvm::SmallVector<llvm::APFloat> rounded;
  rounded.reserve(elements.getNumElements());
  for (llvm::APFloat value : elements.getValues<llvm::APFloat>()) {
    bool lost = false;
    value.convert(llvm::APFloat::IEEEdouble(),
                  llvm::APFloat::rmNearestTiesToEven, &lost);
    value.convert(semantics, llvm::APFloat::rmNearestTiesToEven, &lost);
    rounded.push_back(value);
  }
  return DenseElementsAttr::get(elements.getType().clone(element), rounded);
}

// Rounds a constant's float data to the truncated element type; bias data
// is brought to f32 instead. `legality` is given for bias data only.
class TruncateConstantValuePattern : public ConversionPattern {
 public:
  TruncateConstantValuePattern(llvm::StringRef root, MLIRContext* context,
                               const TypeConverter& converter,
                               const ConversionTarget* legality)
      : ConversionPattern(root, /*benefit=*/1, context),
        converter_(converter),
        legality_(legality),
        is_bias_(legality != nullptr) {}

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value>,
      ConversionPatternRewriter& rewriter) const override {
    auto value = op->getAttrOfType<DenseFPElementsAttr>("value");
    if (!value) return failure();
    Type data = value.getElementType();
    Type result_type = op->getResult(0).getType();
    Type new_type;
    if (is_bias_) {
      // f32 bias data is already what the bias keeps.
      if (data.isF32()) return failure();
      new_type =
          CloneTensorTypeWithElementType(result_type, rewriter.getF32Type());
    } else {
      if (!data.isF32() && !data.isF64()) return failure();
      new_type = converter_.convertType(result_type);
      if (!new_type) return failure();
    }
    OperationState state(op->getLoc(), op->getName());
    state.addTypes(new_type);
    state.addAttribute("value",
                       RoundElements(value, getElementTypeOrSelf(new_type)));
    Operation* rounded = rewriter.create(state);
    if (is_bias_) {
      // A reader that stays as it is (an int8 convolution, say) takes the
      // f32 bias itself: the conversion has no cast back to the old type.
      // Readers still to be rewritten get it through their operands.
      rewriter.replaceUsesWithIf(
          op->getResult(0), rounded->getResult(0), [&](OpOperand& use) {
            return legality_->isLegal(use.getOwner()).has_value();
          });
    }
    rewriter.replaceOp(op, rounded->getResults());
    return success();
  }

 private:
  const TypeConverter& converter_;
  const ConversionTarget* legality_;
  bool is_bias_;
};

}  // namespace

void PopulateTruncateFloatsPatterns(RewritePatternSet& patterns,
                                    MLIRContext* context,
                                    const TypeConverter& converter,
                                    const ConversionTarget& legality) {
  auto operands = [&](llvm::StringRef root) {
    patterns.add<TruncateOperandsPattern>(root, context, converter);
  };
  auto constant = [&](llvm::StringRef root, bool is_bias) {
    patterns.add<TruncateConstantValuePattern>(root, context, converter,
                                               is_bias ? &legality : nullptr);
  };
  operands("vtl.batch_to_space");
  constant("vtl.bias_parameter", /*is_bias=*/true);
  operands("vtl.classifier");
  operands("vtl.concatenation");
  constant("vtl.const", /*is_bias=*/false);
  operands("vtl.convolution");
  operands("vtl.cwise");
  operands("vtl.depthwise_convolution");
  operands("vtl.depth_to_space");
  operands("vtl.dynamic_slice");
  operands("vtl.dynamic_update_slice");
  operands("vtl.fully_connected");
  constant("vtl.generic_constant", /*is_bias=*/false);
  operands("vtl.index_unpool");
  operands("vtl.if");
  operands("vtl.image_interpolation");
  operands("vtl.matrix_multiply");
  operands("vtl.normalization");
  operands("vtl.one_hot_xelo");
  constant("vtl.parameter", /*is_bias=*/false);
  operands("vtl.pooling");
  operands("vtl.reduction");
  operands("vtl.rescaling");
  operands("vtl.reshape");
  operands("vtl.reverse");
  operands("vtl.select");
  operands("vtl.slice");
  operands("vtl.space_to_batch");
  operands("vtl.space_to_depth");
  operands("vtl.sparse_fully_connected");
  operands("vtl.transpose");
  operands("vtl.transposed_convolution");
  operands("vtl.while");
  operands("vtl.zero_padding");
}

}  // namespace mlir::veltran_layer
