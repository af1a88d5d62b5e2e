#include "mlir/tfl/tfl_interfaces.h"

#include "mlir/tfl/tfl_interfaces.cc.inc"
