// The generated vtg_tensor operations and the fold of vtg_tensor.const.

#include "mlir/graph/ir/vtg_tensor_ops.h"

#define GET_OP_CLASSES
#include "mlir/graph/ir/vtg_tensor_ops.cc.inc"

namespace mlir::veltran_graph_tensor {

OpFoldResult ConstOp::fold(FoldAdaptor) { return getValueAttr(); }

}  // namespace mlir::veltran_graph_tensor
