#ifndef KORVEX_MLIR_TFL_TFL_DIALECT_H_
#define KORVEX_MLIR_TFL_TFL_DIALECT_H_

#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/IR/Dialect.h"
#include "mlir/tfl/tfl_dialect.h.inc"

#endif  // KORVEX_MLIR_TFL_TFL_DIALECT_H_
