#include "mlir/tfl/structure_ops.h"

#define GET_OP_CLASSES
#include "mlir/tfl/structure_ops.cc.inc"

namespace mlir::tfl {

// Both constants fold to their "value", so that the rules' constant-operand
// matchers see them; the quantized one's value holds storage integers.
OpFoldResult PseudoConstOp::fold(FoldAdaptor) {
  return (*this)->getAttr("value");
}

OpFoldResult PseudoQConstOp::fold(FoldAdaptor) {
  return (*this)->getAttr("value");
}

}  // namespace mlir::tfl
