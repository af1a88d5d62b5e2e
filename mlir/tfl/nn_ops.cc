#include "mlir/tfl/nn_ops.h"

#define GET_OP_CLASSES
#include "mlir/tfl/nn_ops.cc.inc"

namespace mlir::tfl {

// The input activation state and the input cell state.
llvm::SmallVector<int, 4> LstmOp::GetStatefulOperands() { return {18, 19}; }

}  // namespace mlir::tfl
