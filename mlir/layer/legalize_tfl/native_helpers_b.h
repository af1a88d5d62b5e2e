#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_B_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_B_H_

// The native tests and builders of the space and depth, convolution,
// pooling and padding rules.

#include "mlir/IR/PatternMatch.h"
#include "mlir/IR/Value.h"

namespace mlir::veltran_layer {}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_B_H_
