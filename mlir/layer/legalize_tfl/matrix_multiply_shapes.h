#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_MATRIX_MULTIPLY_SHAPES_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_MATRIX_MULTIPLY_SHAPES_H_

// The shapes a batch matrix multiply needs before the rewrite turns it into
// a matrix multiply layer, shared with node selection, so that one the
// rewrite would leave stays on the CPU alone instead of failing its whole
// partition.

#include <cstdint>

#include "llvm/ADT/ArrayRef.h"

namespace mlir::veltran_layer {

// Operands and result of one rank of at least 2, equal batch dimensions,
// the left operand's columns meeting the right one's rows (its columns
// when `transpose_rhs`) and the result [left rows, right columns].
bool MatrixMultiplyShapesFit(llvm::ArrayRef<int64_t> lhs,
                             llvm::ArrayRef<int64_t> rhs,
                             llvm::ArrayRef<int64_t> output,
                             bool transpose_rhs);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_MATRIX_MULTIPLY_SHAPES_H_
