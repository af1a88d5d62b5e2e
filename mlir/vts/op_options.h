#ifndef KORVEX_MLIR_VTS_OP_OPTIONS_H_
#define KORVEX_MLIR_VTS_OP_OPTIONS_H_

// The kind and options of the vtg operations whose options come from their
// own attributes alone (everything but calls, branches, loops and offloads).

#include "absl/status/statusor.h"
#include "executable/vts_graph_generated.h"
#include "mlir/IR/Operation.h"

namespace mlir::veltran_graph {

// An empty union (kind NONE) when the operation is not one of these kinds.
// INVALID_ARGUMENT for a relayout piece that lacks a field.
absl::StatusOr<korvex::executable::vts::VtsOpOptionsUnion>
TranslateAttributeOptions(Operation* op);

}  // namespace mlir::veltran_graph

#endif  // KORVEX_MLIR_VTS_OP_OPTIONS_H_
