/*
 * Compares the three shape lists dimension by dimension and gives a yes or no, building and
 * reporting nothing.
 */
#include "mlir/layer/legalize_tfl/matrix_multiply_shapes.h"

#include <cstddef>

namespace mlir::veltran_layer {

bool MatrixMultiplyShapesFit(llvm::ArrayRef<int64_t> lhs,
                             llvm::ArrayRef<int64_t> rhs,
                             llvm::ArrayRef<int64_t> output,
                             bool transpose_rhs) {
  const size_t rank = lhs.size();
  if (rank < 2 || rhs.size() != rank || output.size() != rank) return false;
  for (size_t i = 0; i + 2 < rank; ++i) {
    if (lhs[i] != rhs[i] || lhs[i] != output[i]) return false;
  }
  const int64_t rhs_rows = rhs[rank - 2];
  const int64_t rhs_columns = rhs[rank - 1];
  // With lhs [5, 2, 3] and a transposed rhs [5, 4, 3], 3 meets 3 and the output must be [5, 2, 4].
  return lhs[rank - 1] == (transpose_rhs ? rhs_columns : rhs_rows) &&
         output[rank - 2] == lhs[rank - 2] &&
         output[rank - 1] == (transpose_rhs ? rhs_rows : rhs_columns);
}

}  // namespace mlir::veltran_layer
