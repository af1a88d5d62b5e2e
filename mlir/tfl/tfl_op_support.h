#ifndef KORVEX_MLIR_TFL_TFL_OP_SUPPORT_H_
#define KORVEX_MLIR_TFL_TFL_OP_SUPPORT_H_

// What the generated operation classes of every family need.

#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "mlir/tfl/tfl_dialect.h"
#include "mlir/tfl/tfl_interfaces.h"

#endif  // KORVEX_MLIR_TFL_TFL_OP_SUPPORT_H_
