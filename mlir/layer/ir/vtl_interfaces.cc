/*
 * Type tests that look at an operation's operands and results to tell whether it suits the
 * accelerator. Types that are not tensors never stand in the way.
 */
#include "mlir/layer/ir/vtl_interfaces.h"

#include "llvm/ADT/STLExtras.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Operation.h"
#include "mlir/layer/ir/vtl_interfaces.cc.inc"

namespace mlir::veltran_layer {

bool IsXeloSupportedType(Type type) {
  auto tensor = llvm::dyn_cast<TensorType>(type);
  if (!tensor) return true;
  Type element = tensor.getElementType();
  // Per-axis quantized elements pass, being a separate class from UniformQuantizedType.
  return !element.isF16() && !element.isBF16() &&
         !llvm::isa<quant::UniformQuantizedType>(element);
}

bool HasXeloSupportedTypes(Operation* op) {
  return llvm::all_of(op->getOperandTypes(), IsXeloSupportedType) &&
         llvm::all_of(op->getResultTypes(), IsXeloSupportedType);
}

bool HasI32TensorOperandOrResult(Operation* op) {
  auto is_i32_tensor = [](Type type) {
    auto tensor = llvm::dyn_cast<TensorType>(type);
    // Signless only: si32 and ui32 elements do not count.
    return tensor && tensor.getElementType().isSignlessInteger(32);
  };
  return llvm::any_of(op->getOperandTypes(), is_i32_tensor) ||
         llvm::any_of(op->getResultTypes(), is_i32_tensor);
}

}  // namespace mlir::veltran_layer
