#ifndef KORVEX_MLIR_LAYER_IR_VTL_INTERFACES_H_
#define KORVEX_MLIR_LAYER_IR_VTL_INTERFACES_H_

#include <cstdint>

#include "llvm/ADT/StringRef.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/Types.h"

namespace mlir::veltran_layer {

// A tensor whose elements are 16-bit floats, bfloat16 or per-tensor
// quantized cannot go to the accelerator; every other type can.
bool IsXeloSupportedType(Type type);
// Every operand and result type of `op` passes IsXeloSupportedType.
bool HasXeloSupportedTypes(Operation* op);
// Some operand or result of `op` is a tensor of 32-bit signless integers,
// which several operations cannot take to the accelerator.
bool HasI32TensorOperandOrResult(Operation* op);

}  // namespace mlir::veltran_layer

#include "mlir/layer/ir/vtl_interfaces.h.inc"

#endif  // KORVEX_MLIR_LAYER_IR_VTL_INTERFACES_H_
