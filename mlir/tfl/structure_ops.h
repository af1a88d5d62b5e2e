#ifndef KORVEX_MLIR_TFL_STRUCTURE_OPS_H_
#define KORVEX_MLIR_TFL_STRUCTURE_OPS_H_

#include "mlir/tfl/tfl_op_support.h"

#define GET_OP_CLASSES
#include "mlir/tfl/structure_ops.h.inc"

#endif  // KORVEX_MLIR_TFL_STRUCTURE_OPS_H_
