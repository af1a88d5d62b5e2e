#ifndef KORVEX_MLIR_GRAPH_IR_VTG_ATTRIBUTES_H_
#define KORVEX_MLIR_GRAPH_IR_VTG_ATTRIBUTES_H_

// The buffer metadata and range attributes and the virtual-traffic type of
// the vtg dialect, and the two dictionary views both graph dialects use.

#include <cstdint>
#include <optional>

#include "mlir/IR/Attributes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/DialectImplementation.h"
#include "mlir/IR/Types.h"
#include "mlir/graph/ir/graph_enums.h"

#define GET_ATTRDEF_CLASSES
#include "mlir/graph/ir/vtg_attributes.h.inc"
#define GET_TYPEDEF_CLASSES
namespace mlir::veltran_graph {

// The value of `attr` by its type's signedness, if it fits 64 signed bits.
std::optional<int64_t> ReadInteger(IntegerAttr attr);

}  // namespace mlir::veltran_graph

#include "mlir/graph/ir/sub_tensor_layout.h"
#include "mlir/graph/ir/vtg_types.h.inc"
#include "mlir/graph/ir/xelo_executable_attr.h"

#endif  // KORVEX_MLIR_GRAPH_IR_VTG_ATTRIBUTES_H_
