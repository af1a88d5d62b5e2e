#ifndef KORVEX_MLIR_LAYER_IR_INFERRED_SHAPES_H_
#define KORVEX_MLIR_LAYER_IR_INFERRED_SHAPES_H_

#include <optional>

#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/Operation.h"
#include "mlir/Interfaces/InferTypeOpInterface.h"

namespace mlir::veltran_layer {

// Checks each statically shaped result of `op` against the op's own shape
// inference (run without a location, so it reports nothing): a differing
// shape is "result type <type> mismatches from the inferred shape [...]".
// A failed inference passes.
LogicalResult VerifyInferredResultShapes(Operation* op);

// The inference of InferTypeFromFirstOperand (index 0) and
// InferTypeFromSecondOperand (index 1): one result of the shape and element
// type of that operand, which must be statically shaped.
LogicalResult InferTypeFromOperand(
    unsigned index, std::optional<Location> location, ValueShapeRange operands,
    llvm::SmallVectorImpl<ShapedTypeComponents>& inferred);

// Succeeds with `shape` as the one result's components (no element type).
LogicalResult InferShape(llvm::ArrayRef<int64_t> shape,
                         llvm::SmallVectorImpl<ShapedTypeComponents>& inferred);

// Fails, reporting `message` at `location` when one is given.
LogicalResult FailInference(std::optional<Location> location,
                            const llvm::Twine& message);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_INFERRED_SHAPES_H_
