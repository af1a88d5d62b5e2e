/*
 * Gives the die-boundary, spill and fetch operations one shared rule for their result shape, which
 * InferTypeFromOperand derives from operand 0.
 */
#include "mlir/layer/ir/die_boundary_ops.h"

#include "mlir/layer/ir/inferred_shapes.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/die_boundary_ops.cc.inc"

namespace mlir::veltran_layer {

// The argument is pasted as the class name, so it must be an operation class that declares
// inferReturnTypeComponents with this signature. Attributes, properties and regions are unnamed
// because they play no part.
#define VTL_INFER_FROM_FIRST_OPERAND(Op)                                       \
  LogicalResult Op::inferReturnTypeComponents(                                 \
      MLIRContext*, std::optional<Location> location,                          \
      ValueShapeRange operands, DictionaryAttr, OpaqueProperties, RegionRange, \
      llvm::SmallVectorImpl<ShapedTypeComponents>& inferred) {                 \
    return InferTypeFromOperand(0, location, operands, inferred);              \
  }

VTL_INFER_FROM_FIRST_OPERAND(InterDieInputOp)
VTL_INFER_FROM_FIRST_OPERAND(InterDieOutputOp)
VTL_INFER_FROM_FIRST_OPERAND(SpillOp)
VTL_INFER_FROM_FIRST_OPERAND(FetchOp)

#undef VTL_INFER_FROM_FIRST_OPERAND

}  // namespace mlir::veltran_layer
