#ifndef KORVEX_MLIR_LAYER_DIES_DIE_ASSIGNMENT_CHECK_H_
#define KORVEX_MLIR_LAYER_DIES_DIE_ASSIGNMENT_CHECK_H_

// The consistency check both die allocations run before they build die
// launches.

#include "mlir/IR/BuiltinOps.h"
#include "mlir/Support/LogicalResult.h"
#include "mlir/layer/dies/operation_info.h"

namespace mlir::veltran_layer {

// Whether some enclosing operation is a `vtl.if` or a `vtl.while`.
bool IsInsideIfOrWhile(Operation* op);

// Every top-level operation of "main" with an entry has a die; operations
// elsewhere (other functions, inside `vtl.if` or `vtl.while`) have none; no
// operand comes from an operation without an entry or on a later die.
// Entries are checked in module order; the first violation is emitted as an
// op error and fails the check.
LogicalResult VerifyDieAssignment(ModuleOp module, const OperationInfoMap& map);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_DIES_DIE_ASSIGNMENT_CHECK_H_
