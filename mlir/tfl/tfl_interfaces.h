#ifndef KORVEX_MLIR_TFL_TFL_INTERFACES_H_
#define KORVEX_MLIR_TFL_TFL_INTERFACES_H_

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/tfl/tfl_interfaces.h.inc"

#endif  // KORVEX_MLIR_TFL_TFL_INTERFACES_H_
