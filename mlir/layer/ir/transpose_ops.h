#ifndef KORVEX_MLIR_LAYER_IR_TRANSPOSE_OPS_H_
#define KORVEX_MLIR_LAYER_IR_TRANSPOSE_OPS_H_

#include <optional>

#include "llvm/ADT/SmallVector.h"
#include "mlir/layer/ir/vtl_op_support.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/transpose_ops.h.inc"

namespace mlir::veltran_layer {

// The entries of the op's permutation normalized against their count; none
// when an entry lies outside [-n, n).
std::optional<llvm::SmallVector<int32_t>> GetNormalizedPermutation(
    TransposeOp op);

// The same types, and every normalized entry at its own position.
bool IsIdentityPermutation(TransposeOp op);

// The ranked tensor whose dimension i is the input's dimension entries[i];
// the entries must lie in [0, rank).
RankedTensorType InferTransposedType(ShapedType input,
                                     llvm::ArrayRef<int32_t> entries);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_TRANSPOSE_OPS_H_
