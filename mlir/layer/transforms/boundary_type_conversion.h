#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_BOUNDARY_TYPE_CONVERSION_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_BOUNDARY_TYPE_CONVERSION_H_

// The host edges keep signed data in two's complement while the function
// body holds it in the offset form. Each converted vtl.input or vtl.output
// either names the host's signed type in "host_data_type" or, when asked,
// flips the top bits itself through a vtl.rescaling with "flip_msb".

#include <cstdint>

#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/Transforms/DialectConversion.h"
#include "mlir/layer/ir/flexible_activation_function_attr.h"
#include "mlir/layer/ir/vtl_ops.h"

namespace mlir::veltran_layer {

// The host-side element type of signed 8- or 16-bit data: a signed
// quantized type itself, a signless integer as signed quantized of scale 1
// and zero point 0; null otherwise.
TypeAttr GetHostDataType(Type element);

// The piecewise function that maps each stored value u of `width` bits to
// u XOR 2^(width-1), for the offset type of `zero_point` and `scale`.
FlexibleActivationFunctionAttr BuildFlipMsbFunction(int64_t width,
                                                    int64_t zero_point,
                                                    double scale,
                                                    Builder& builder);

// Built without the converter as the base's: the host operand keeps its
// type, so the driver must not cast it to the converted one.
class InputOpTypeConversionPattern : public OpConversionPattern<InputOp> {
 public:
  InputOpTypeConversionPattern(MLIRContext* context,
                               const TypeConverter& converter,
                               bool convert_signed_int);

  LogicalResult matchAndRewrite(
      InputOp op, OpAdaptor adaptor,
      ConversionPatternRewriter& rewriter) const override;

 private:
  const TypeConverter& converter_;
  bool convert_signed_int_;
};

class OutputOpTypeConversionPattern : public OpConversionPattern<OutputOp> {
 public:
  OutputOpTypeConversionPattern(MLIRContext* context,
                                const TypeConverter& converter,
                                bool convert_signed_int);

  LogicalResult matchAndRewrite(
      OutputOp op, OpAdaptor adaptor,
      ConversionPatternRewriter& rewriter) const override;

 private:
  bool convert_signed_int_;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_BOUNDARY_TYPE_CONVERSION_H_
