#ifndef KORVEX_MLIR_TFL_TFL_OPS_H_
#define KORVEX_MLIR_TFL_TFL_OPS_H_

// Every operation of the TensorFlow Lite dialect subset.

#include "mlir/tfl/elementwise_ops.h"
#include "mlir/tfl/nn_ops.h"
#include "mlir/tfl/shape_ops.h"
#include "mlir/tfl/structure_ops.h"

#endif  // KORVEX_MLIR_TFL_TFL_OPS_H_
