#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_CONSTANT_TYPE_CONVERSION_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_CONSTANT_TYPE_CONVERSION_H_

// Constants change their stored values with their type: signed 8- and
// 16-bit data gets its top bit flipped into the offset form, unsigned data
// keeps its bits under a signless element type.

#include "llvm/ADT/StringRef.h"
#include "mlir/Transforms/DialectConversion.h"

namespace mlir::veltran_layer {

// Rooted at one constant-like kind ("vtl.const", "vtl.generic_constant",
// "vtl.parameter"), whose data is its "value".
class ConstantTypeConversionPattern : public ConversionPattern {
 public:
  ConstantTypeConversionPattern(llvm::StringRef root, MLIRContext* context,
                                const TypeConverter& converter);

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_CONSTANT_TYPE_CONVERSION_H_
