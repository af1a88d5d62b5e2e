#ifndef KORVEX_FRONTEND_RESIZE_SUPPORT_H_
#define KORVEX_FRONTEND_RESIZE_SUPPORT_H_

// Whether the Korvex's image-interpolation layer can take a resize: not
// too large, not enlarging a graph output, precise enough with its
// fixed-point step of 7 fraction bits, and with a step its unit walks.

#include <cstdint>

#include "frontend/converter_state.h"
#include "tflite/node.h"

namespace korvex::frontend {

// RESIZE_BILINEAR and RESIZE_NEAREST_NEIGHBOR (4-D [batch, height, width,
// channels] tensors), with the operator's version and align-corners
// option. Reads the state's boundary tensors.
int32_t CheckResizeSupport(const ConverterState& state,
                           const tflite::Node& node, int version,
                           bool align_corners);

// The resize's size input and options, which selection checks before
// CheckResizeSupport: TensorFlow Lite resizes to an int32 size of two
// values only (malformed otherwise); the MLIR road converts a constant
// size only, and centres pixels only on a bilinear resize without aligned
// corners.
int32_t CheckResizeOperands(const ConverterState& state,
                            const tflite::Node& node, bool nearest,
                            bool align_corners, bool half_pixel_centers);

// Whether stepping through the input with the step held in 7 fraction
// bits stays within half an input pixel of every exact position, with both
// dimensions shrinking or both growing (or the size unchanged).
bool IsInterpolationPreciseEnough(int32_t input_height, int32_t input_width,
                                  int32_t output_height, int32_t output_width,
                                  bool align_corners);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_RESIZE_SUPPORT_H_
