/*
 * Registers the four operation families with the dialect.
 */
#include "mlir/tfl/tfl_dialect.h"

#include "mlir/tfl/tfl_dialect.cc.inc"
#include "mlir/tfl/tfl_ops.h"

namespace mlir::tfl {

void TflDialect::initialize() {
  // Each list undefines GET_OP_LIST, so it is defined anew; the bare commas join the lists.
  addOperations<
#define GET_OP_LIST
#include "mlir/tfl/elementwise_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/tfl/nn_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/tfl/shape_ops.cc.inc"
      ,
#define GET_OP_LIST
#include "mlir/tfl/structure_ops.cc.inc"
      >();
}

}  // namespace mlir::tfl
