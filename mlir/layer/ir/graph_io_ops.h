#ifndef KORVEX_MLIR_LAYER_IR_GRAPH_IO_OPS_H_
#define KORVEX_MLIR_LAYER_IR_GRAPH_IO_OPS_H_

#include <string>

#include "mlir/layer/ir/vtl_op_support.h"

namespace mlir::veltran_layer {

// The name the enclosing function's "tf.entry_function" gives the argument
// `op`'s operand 0 is; reports on `op` and gives "" when there is none.
std::string GetEntryFunctionInputName(Operation* op);

}  // namespace mlir::veltran_layer

#define GET_OP_CLASSES
#include "mlir/layer/ir/graph_io_ops.h.inc"

#endif  // KORVEX_MLIR_LAYER_IR_GRAPH_IO_OPS_H_
