#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_TRIVIAL_RESCALING_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_TRIVIAL_RESCALING_H_

// The rescalings that only convert element types, which float truncation
// inserts and vtl-optimize removes.

#include "mlir/layer/ir/rescaling_ops.h"

namespace mlir::veltran_layer {

// No preprocessing function, or IDENTITY.
bool IsIdentityPreprocessing(RescalingOp op);

// No bias, scales or padding, identity preprocessing and activation.
bool IsTrivialRescaling(RescalingOp op);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_TRIVIAL_RESCALING_H_
