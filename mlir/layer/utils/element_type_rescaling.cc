/*
 * Goes through a list of values once, rescaling the tensors of another element type and passing
 * the rest through, so the result can replace the operand list position by position.
 */
#include "mlir/layer/utils/element_type_rescaling.h"

#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/constant_ops.h"
#include "mlir/layer/ir/rescaling_ops.h"
#include "mlir/layer/ir/shape_helpers.h"

namespace mlir::veltran_layer {

llvm::SmallVector<Value> InsertRescalingToElementType(OpBuilder& builder,
                                                      Type element_type,
                                                      Location location,
                                                      ValueRange values) {
  Value none = builder.create<ConstNoneOp>(location);
  llvm::SmallVector<Value> outputs;
  outputs.reserve(values.size());
  for (Value value : values) {
    auto type = llvm::dyn_cast<TensorType>(value.getType());
    // The null test comes first: for a non-tensor type the cast gives null, which has no element
    // type to ask for.
    if (!type || type.getElementType() == element_type) {
      outputs.push_back(value);
      continue;
    }
    outputs.push_back(builder.create<RescalingOp>(
        location, CloneTensorTypeWithElementType(type, element_type), value,
        none));
  }
  return outputs;
}

}  // namespace mlir::veltran_layer
