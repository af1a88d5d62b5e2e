#ifndef KORVEX_MLIR_LAYER_IR_AXIS_HELPERS_H_
#define KORVEX_MLIR_LAYER_IR_AXIS_HELPERS_H_

#include <cstdint>

namespace mlir::veltran_layer {

// Axes count from 0 (outermost); a negative axis counts from the end, so
// the valid range is [-rank, rank). The helpers other than IsValidAxis
// require a valid axis: callers check first, and a broken one is fatal.

bool IsValidAxis(int32_t axis, int32_t rank);
// The axis in [0, rank).
int32_t NormalizeAxis(int32_t axis, int32_t rank);
// The axis in [-rank, 0).
int32_t ToNegativeAxis(int32_t axis, int32_t rank);
// Whether the axis lies outside the last three dimensions (rank > 3).
bool IsOuterAxis(int32_t axis, int32_t rank);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_AXIS_HELPERS_H_
