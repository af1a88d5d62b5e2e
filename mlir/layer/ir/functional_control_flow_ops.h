#ifndef KORVEX_MLIR_LAYER_IR_FUNCTIONAL_CONTROL_FLOW_OPS_H_
#define KORVEX_MLIR_LAYER_IR_FUNCTIONAL_CONTROL_FLOW_OPS_H_

#include "mlir/IR/SymbolTable.h"
#include "mlir/layer/ir/vtl_op_support.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/functional_control_flow_ops.h.inc"

#endif  // KORVEX_MLIR_LAYER_IR_FUNCTIONAL_CONTROL_FLOW_OPS_H_
