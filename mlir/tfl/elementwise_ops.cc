#include "mlir/tfl/elementwise_ops.h"

#define GET_OP_CLASSES
#include "mlir/tfl/elementwise_ops.cc.inc"
