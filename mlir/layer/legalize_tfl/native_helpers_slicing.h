#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_SLICING_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_SLICING_H_

// The native tests and builders of the slice, pack, tile and fill rules.
// Every value read from the model is judged by a test first, so that the
// builders never meet a count, rank or mask they cannot handle.

#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/IR/Value.h"

namespace mlir::veltran_layer {}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_SLICING_H_
