#ifndef KORVEX_MLIR_LAYER_UTILS_VTID_ATTRIBUTES_H_
#define KORVEX_MLIR_LAYER_UTILS_VTID_ATTRIBUTES_H_

// The virtual traffic ids of a device function's arguments and results: the
// id of a tensor that crosses between dies, -1 when it crosses none.

#include <cstdint>
#include <optional>
#include <vector>

#include "llvm/ADT/StringRef.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"

namespace mlir::veltran_layer {

inline constexpr llvm::StringLiteral kInputVtidsAttr = "input_vtids";
inline constexpr llvm::StringLiteral kOutputVtidsAttr = "output_vtids";

// The elements of the integer array `attribute_name` of `function`,
// truncated to 32 bits, whatever their number; `count` entries of -1 when
// the function has no such array. An element that is not an integer reads
// as -1.
std::vector<int32_t> GetVtidList(func::FuncOp function,
                                 llvm::StringRef attribute_name, int count);

// One entry per input (per result) when the attribute is absent.
std::vector<int32_t> GetInputVtids(func::FuncOp function);
std::vector<int32_t> GetOutputVtids(func::FuncOp function);

// Element `index` of the array `attribute_name` when it is a vtid (0 or
// more). A negative element, an index past the array's end and a missing
// array all mean no vtid: nothing checks the arrays' length.
std::optional<int32_t> GetVtidAt(func::FuncOp function, int index,
                                 llvm::StringRef attribute_name);
std::optional<int32_t> GetOutputVtidAt(func::FuncOp function, int index);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_UTILS_VTID_ATTRIBUTES_H_
