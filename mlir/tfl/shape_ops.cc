#include "mlir/tfl/shape_ops.h"

#define GET_OP_CLASSES
#include "mlir/tfl/shape_ops.cc.inc"
