#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_NATIVE_ELEMENT_TYPES_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_NATIVE_ELEMENT_TYPES_H_

// The element types the accelerator computes on, and the mapping of the
// others onto them: signed 8- and 16-bit data moves to the offset form
// (unsigned storage, zero point raised by 2^(w-1)), unsigned data and
// booleans to unsigned quantized types of zero point 0.

#include <optional>

#include "mlir/IR/Operation.h"
#include "mlir/IR/Types.h"
#include "mlir/Transforms/DialectConversion.h"

namespace mlir::veltran_layer {

// f32, f16, bf16, none, signless i32, unsigned 8/16-bit or signed 32-bit
// uniform quantized; shaped types by their element type.
bool IsXeloNativeElementType(Type type);

// Every result and operand type of `op` is native.
bool HasOnlyNativeTypes(Operation* op);

// `type` with a native element type. A non-native element type without a
// mapping reports "unsupported type ..." and leaves `type` as it is; a null
// type does not apply.
std::optional<Type> ConvertToXeloNativeType(Type type);

// Input-like operations are judged by their results, output-like ones by
// their operands, every other vtl operation by both. func and return are
// legal.
class IntAndQuantTypesConversionTarget : public ConversionTarget {
 public:
  explicit IntAndQuantTypesConversionTarget(MLIRContext& context);
};

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_NATIVE_ELEMENT_TYPES_H_
