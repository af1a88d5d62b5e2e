#include "mlir/layer/ir/vtl_enums.h"

#include "mlir/layer/ir/vtl_enums.cc.inc"
