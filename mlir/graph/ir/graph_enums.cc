#include "mlir/graph/ir/graph_enums.h"

#include "mlir/graph/ir/graph_enums.cc.inc"
