#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_C_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_C_H_

// The native tests and builders of the quantization, cast, power, gather,
// element-wise function and reshape rules.

#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/IR/Value.h"

namespace mlir::veltran_layer {}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_C_H_
