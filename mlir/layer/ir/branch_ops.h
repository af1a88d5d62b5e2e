#ifndef KORVEX_MLIR_LAYER_IR_BRANCH_OPS_H_
#define KORVEX_MLIR_LAYER_IR_BRANCH_OPS_H_

#include "mlir/Interfaces/ControlFlowInterfaces.h"
#include "mlir/layer/ir/vtl_op_support.h"

namespace mlir::veltran_layer {

// Each element is "UNDEFINED", "FORWARD" or "BACKWARD".
bool AreLoopInfoEdgeAttributes(ArrayAttr attributes);

}  // namespace mlir::veltran_layer

#define GET_OP_CLASSES
#include "mlir/layer/ir/branch_ops.h.inc"

#endif  // KORVEX_MLIR_LAYER_IR_BRANCH_OPS_H_
