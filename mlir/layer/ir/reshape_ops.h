#ifndef KORVEX_MLIR_LAYER_IR_RESHAPE_OPS_H_
#define KORVEX_MLIR_LAYER_IR_RESHAPE_OPS_H_

#include <optional>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/layer/ir/vtl_op_support.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/reshape_ops.h.inc"

namespace mlir::veltran_layer {

// Completes the one -1 of `dims` from the element count. Fails (reporting
// at `location` when given) on a second -1, on entries below -1, and on a
// -1 beside a zero-sized known part.
LogicalResult InferDynamicReshapeShape(std::optional<Location> location,
                                       int64_t total_elements,
                                       llvm::SmallVectorImpl<int64_t>& dims);

// The shape with 1s inserted at `dims` (positions against the input rank).
// Fails on an entry outside [-(r+1), r] or a position given twice.
LogicalResult InferExpandDimsShape(std::optional<Location> location,
                                   llvm::ArrayRef<int64_t> input,
                                   llvm::ArrayRef<int32_t> dims,
                                   llvm::SmallVectorImpl<int64_t>& output);

// The shape without the dimensions `squeeze_dims` names, which must be 1;
// without entries, without every dimension of size 1.
LogicalResult InferSqueezeShape(std::optional<Location> location,
                                llvm::ArrayRef<int64_t> input,
                                llvm::ArrayRef<int32_t> squeeze_dims,
                                llvm::SmallVectorImpl<int64_t>& output);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_RESHAPE_OPS_H_
