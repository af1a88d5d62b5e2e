#ifndef KORVEX_MLIR_LAYER_IR_TYPE_LISTS_H_
#define KORVEX_MLIR_LAYER_IR_TYPE_LISTS_H_

// The agreement of the type lists of a loop: its operands, results and the
// inputs and outputs of its cond and body.

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/StringRef.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/TypeRange.h"

namespace mlir::veltran_layer {

enum class TypeListMatch {
  kExact,
  // Also shaped types of one element type whose shapes are compatible.
  kCompatible,
};

struct NamedTypeList {
  llvm::StringRef name;
  TypeRange types;
};

// Compares every list with the first, one list at a time, length first;
// reports the first difference as an error of `op`.
LogicalResult VerifyTypeListsMatch(Operation* op,
                                   llvm::ArrayRef<NamedTypeList> lists,
                                   TypeListMatch mode);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_TYPE_LISTS_H_
