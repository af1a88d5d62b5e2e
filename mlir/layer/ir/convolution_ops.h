#ifndef KORVEX_MLIR_LAYER_IR_CONVOLUTION_OPS_H_
#define KORVEX_MLIR_LAYER_IR_CONVOLUTION_OPS_H_

#include <array>
#include <optional>

#include "mlir/layer/ir/vtl_op_support.h"

#define GET_OP_CLASSES
#include "mlir/layer/ir/convolution_ops.h.inc"

namespace mlir::veltran_layer {

// z_out, kernel_y and kernel_x of a static rank-4 convolution parameter;
// fails otherwise, reporting at `location` when given.
FailureOr<std::array<int64_t, 3>> GetConvolutionParameterDims(
    std::optional<Location> location, Value parameter);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_CONVOLUTION_OPS_H_
