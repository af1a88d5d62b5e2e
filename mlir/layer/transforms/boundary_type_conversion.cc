#include "mlir/layer/transforms/boundary_type_conversion.h"

#include <cmath>
#include <limits>

#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/quantized_type_helpers.h"
#include "mlir/layer/transforms/native_element_types.h"
#include "model/numeric/float_bits.h"

namespace mlir::veltran_layer {
namespace {

Type ElementOf(Type type) {
  if (auto shaped = llvm::dyn_cast<ShapedType>(type))
    return shaped.getElementType();
  return type;
}

// The flip function for the offset type `type`; per-axis types have one
// zero point per channel and so no single function: an error on `op`.
FailureOr<FlexibleActivationFunctionAttr> FlipFunctionFor(Operation* op,
                                                          Type type,
                                                          Builder& builder) {
  auto quantized = llvm::dyn_cast<quant::UniformQuantizedType>(ElementOf(type));
  if (!quantized || quantized.isSigned()) {
    op->emitOpError("cannot flip the sign bits of ")
        << type << ": only per-tensor quantized types have one flip function";
    return failure();
  }
  return BuildFlipMsbFunction(quantized.getStorageTypeIntegralWidth(),
                              quantized.getZeroPoint(), quantized.getScale(),
                              builder);
}

// A plain rescaling of `input` to `type` that applies `function`.
Value CreateRescaling(Location loc, Type type, Value input,
                      FlexibleActivationFunctionAttr function,
                      ConversionPatternRewriter& rewriter) {
  Value none = rewriter.create<ConstNoneOp>(rewriter.getUnknownLoc());
  return rewriter.create<RescalingOp>(
      loc, type, input, none, /*preprocessing_function=*/Attribute(),
      rewriter.getF32ArrayAttr({}), rewriter.getStringAttr("NONE"), function);
}

}  // namespace

TypeAttr GetHostDataType(Type element) {
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element)) {
    unsigned width = quantized.getStorageTypeIntegralWidth();
    if (llvm::isa<quant::UniformQuantizedType,
                  quant::UniformQuantizedPerAxisType>(quantized) &&
        quantized.isSigned() && (width == 8 || width == 16))
      return TypeAttr::get(element);
    return nullptr;
  }
  if (element.isSignlessInteger(8) || element.isSignlessInteger(16))
    return TypeAttr::get(GetUniformQuantizedIntType(
        element.getIntOrFloatBitWidth(), /*is_signed=*/true, 0,
        element.getContext()));
  return nullptr;
}

FlexibleActivationFunctionAttr BuildFlipMsbFunction(int64_t width,
                                                    int64_t zero_point,
                                                    double scale,
                                                    Builder& builder) {
  double half = std::ldexp(1.0, static_cast<int>(width - 1));
  double full = std::ldexp(1.0, static_cast<int>(width));
  double z = static_cast<double>(zero_point);
  float a = static_cast<float>(-z * scale);
  float b = static_cast<float>((half - z) * scale);
  float c = static_cast<float>((full - 1 - z) * scale);
  float h = static_cast<float>(half * scale);
  float b_below = korvex::model::NextAfterFlushDenormal(
      b, -std::numeric_limits<float>::infinity());

  auto f64 = [&](float value) { return builder.getF64FloatAttr(value); };
  auto pair = [&](Attribute x, Attribute y) {
    return builder.getArrayAttr({x, y});
  };
  ArrayAttr intervals =
      builder.getArrayAttr({pair(f64(a), f64(b_below)), pair(f64(b), f64(c))});
  ArrayAttr polynomials =
      builder.getArrayAttr({pair(f64(h), f64(1.0f)), pair(f64(-h), f64(1.0f))});
  return FlexibleActivationFunctionAttr::GetPiecewisePolynomial(
      intervals, polynomials, builder.getStringAttr("flip_msb"),
      builder.getF64FloatAttr(0.0), /*scale_pred=*/nullptr,
      /*per_z_out_scales=*/nullptr, builder.getContext());
}

InputOpTypeConversionPattern::InputOpTypeConversionPattern(
    MLIRContext* context, const TypeConverter& converter,
    bool convert_signed_int)
    : OpConversionPattern<InputOp>(context),
      converter_(converter),
      convert_signed_int_(convert_signed_int) {}

LogicalResult InputOpTypeConversionPattern::matchAndRewrite(
    InputOp op, OpAdaptor /*adaptor*/,
    ConversionPatternRewriter& rewriter) const {
  if (HasOnlyNativeTypes(op)) return failure();
  Type type = op.getOutput().getType();
  TypeAttr host = GetHostDataType(ElementOf(type));
  Type converted = converter_.convertType(type);
  if (!converted) return failure();

  if (convert_signed_int_ && host) {
    FailureOr<FlexibleActivationFunctionAttr> flip =
        FlipFunctionFor(op, converted, rewriter);
    if (failed(flip)) return failure();
    auto input = rewriter.create<InputOp>(op.getLoc(), converted, op.getInput(),
                                          Attribute());
    rewriter.replaceOp(
        op, CreateRescaling(op.getLoc(), converted, input, *flip, rewriter));
    return success();
  }
  rewriter.replaceOpWithNewOp<InputOp>(op, converted, op.getInput(), host);
  return success();
}

OutputOpTypeConversionPattern::OutputOpTypeConversionPattern(
    MLIRContext* context, const TypeConverter& converter,
    bool convert_signed_int)
    : OpConversionPattern<OutputOp>(converter, context),
      convert_signed_int_(convert_signed_int) {}

LogicalResult OutputOpTypeConversionPattern::matchAndRewrite(
    OutputOp op, OpAdaptor adaptor, ConversionPatternRewriter& rewriter) const {
  if (HasOnlyNativeTypes(op)) return failure();
  Type type = op.getOutput().getType();
  TypeAttr host = GetHostDataType(ElementOf(type));
  Value input = adaptor.getInput();

  if (convert_signed_int_ && host) {
    FailureOr<FlexibleActivationFunctionAttr> flip =
        FlipFunctionFor(op, input.getType(), rewriter);
    if (failed(flip)) return failure();
    Value flipped =
        CreateRescaling(op.getLoc(), input.getType(), input, *flip, rewriter);
    rewriter.replaceOpWithNewOp<OutputOp>(op, type, flipped, Attribute());
    return success();
  }
  rewriter.replaceOpWithNewOp<OutputOp>(op, type, input, host);
  return success();
}

}  // namespace mlir::veltran_layer
