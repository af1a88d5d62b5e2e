#ifndef KORVEX_MLIR_LAYER_IR_ONE_HOT_OPS_H_
#define KORVEX_MLIR_LAYER_IR_ONE_HOT_OPS_H_

#include "mlir/layer/ir/vtl_op_support.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/one_hot_ops.h.inc"

#endif  // KORVEX_MLIR_LAYER_IR_ONE_HOT_OPS_H_
