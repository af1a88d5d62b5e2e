#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_OP_TYPE_CONVERSION_PATTERN_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_OP_TYPE_CONVERSION_PATTERN_H_

// Recreates an operation with its result types and region block types
// converted by whatever one-to-one type converter it is given; type
// legalization and float truncation share it.

#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/ValueRange.h"
#include "mlir/Transforms/DialectConversion.h"

namespace mlir::veltran_layer {

// The rewrite: a new operation of `op`'s kind with the converted result
// types, `operands`, `op`'s attributes and its regions moved over with
// converted block types, replacing `op`. Fails, changing nothing, when a
// result type has no conversion.
LogicalResult RewriteWithConvertedTypes(Operation* op, ValueRange operands,
                                        const TypeConverter& converter,
                                        ConversionPatternRewriter& rewriter);

// The rewrite as a pattern rooted at the operations named `root`.
class OpTypeConversionPattern : public ConversionPattern {
 public:
  OpTypeConversionPattern(llvm::StringRef root, MLIRContext* context,
                          const TypeConverter& converter);

  LogicalResult matchAndRewrite(
      Operation* op, ArrayRef<Value> operands,
      ConversionPatternRewriter& rewriter) const override;
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_OP_TYPE_CONVERSION_PATTERN_H_
