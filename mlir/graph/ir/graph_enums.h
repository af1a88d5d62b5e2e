#ifndef KORVEX_MLIR_GRAPH_IR_GRAPH_ENUMS_H_
#define KORVEX_MLIR_GRAPH_IR_GRAPH_ENUMS_H_

// BufferType, TensorSource and ReductionType with their generated
// stringify (empty for a value outside the enumeration) and symbolize
// (exact, case-sensitive) functions.

#include <cstdint>
#include <optional>

#include "llvm/ADT/StringRef.h"
#include "mlir/graph/ir/graph_enums.h.inc"

#endif  // KORVEX_MLIR_GRAPH_IR_GRAPH_ENUMS_H_
