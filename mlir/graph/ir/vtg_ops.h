#ifndef KORVEX_MLIR_GRAPH_IR_VTG_OPS_H_
#define KORVEX_MLIR_GRAPH_IR_VTG_OPS_H_

// The operations of the buffer graph dialect.

#include "mlir/IR/Builders.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinOps.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/OpDefinition.h"
#include "mlir/IR/OpImplementation.h"
#include "mlir/IR/SymbolTable.h"
#include "mlir/Interfaces/SideEffectInterfaces.h"
#include "mlir/graph/ir/graph_interfaces.h"
#include "mlir/graph/ir/graph_traits.h"
#include "mlir/graph/ir/vtg_attributes.h"
#include "mlir/graph/ir/vtg_dialect.h"

#define GET_OP_CLASSES
#include "mlir/graph/ir/vtg_ops.h.inc"

#endif  // KORVEX_MLIR_GRAPH_IR_VTG_OPS_H_
