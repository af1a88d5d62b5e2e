#ifndef KORVEX_MLIR_GRAPH_IR_VTG_DIALECT_H_
#define KORVEX_MLIR_GRAPH_IR_VTG_DIALECT_H_

// The buffer graph dialect vtg.

#include "mlir/IR/Dialect.h"
#include "mlir/graph/ir/vtg_dialect.h.inc"

#endif  // KORVEX_MLIR_GRAPH_IR_VTG_DIALECT_H_
