// The generated vtg operations and the fold of vtg.const.

#include "mlir/graph/ir/vtg_ops.h"

#define GET_OP_CLASSES
#include "mlir/graph/ir/vtg_ops.cc.inc"

namespace mlir::veltran_graph {

OpFoldResult ConstOp::fold(FoldAdaptor) { return getValueAttr(); }

}  // namespace mlir::veltran_graph
