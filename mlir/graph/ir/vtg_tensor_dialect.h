#ifndef KORVEX_MLIR_GRAPH_IR_VTG_TENSOR_DIALECT_H_
#define KORVEX_MLIR_GRAPH_IR_VTG_TENSOR_DIALECT_H_

// The tensor graph dialect vtg_tensor.

#include "mlir/IR/Dialect.h"
#include "mlir/graph/ir/vtg_dialect.h"
#include "mlir/graph/ir/vtg_tensor_dialect.h.inc"

#endif  // KORVEX_MLIR_GRAPH_IR_VTG_TENSOR_DIALECT_H_
