#ifndef KORVEX_MLIR_LAYER_UTILS_TRANSLATABILITY_H_
#define KORVEX_MLIR_LAYER_UTILS_TRANSLATABILITY_H_

// What the translation to a layer model asks of a lowered device function
// before and after it converts the operations.

#include "absl/status/statusor.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/IR/Value.h"
#include "mlir/Support/LogicalResult.h"

namespace mlir::veltran_layer {

// Fails, with one error diagnostic, at the first thing a layer model cannot
// hold: an argument used by anything but a host input, an operation outside
// the layer dialect, one the accelerator cannot run, or a result whose type
// the layers cannot carry.
LogicalResult CheckTranslatable(func::FuncOp function);

// The function's edges that carry no virtual traffic id: the model's input
// and output layers.
struct ValuesWithoutVtid {
  // Per argument without a vtid: the results of its host inputs when only
  // host inputs use it, else the argument itself.
  llvm::SmallVector<Value> arguments;
  // The returned values without a vtid.
  llvm::SmallVector<Value> results;
};

// INTERNAL "ReturnOp is missing." when the body does not end in a return.
absl::StatusOr<ValuesWithoutVtid> CollectValuesWithoutVtid(
    func::FuncOp function);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_UTILS_TRANSLATABILITY_H_
