#ifndef KORVEX_MLIR_TFL_RESHAPE_SHAPE_H_
#define KORVEX_MLIR_TFL_RESHAPE_SHAPE_H_

// A RESHAPE's declared output says the shape it reshapes to; a constant
// shape input only restates it (the direct translation never reads one,
// and the layer dialect drops it once both shapes are static). So a shape
// constant the import cannot type, a string or a resource tensor, say,
// is not imported: an i32 constant of the declared output's extents
// stands in for it, and node selection does not judge its type.

#include <cstddef>
#include <cstdint>

#include "tflite/tensor.h"

namespace korvex::mlir_tfl {

// Whether input `input_index` of a node of `builtin_code`, `tensor`, is a
// RESHAPE's constant shape input, which the import may leave out.
bool IsReshapeShapeConstant(int32_t builtin_code, size_t input_index,
                            const tflite::Tensor& tensor);

}  // namespace korvex::mlir_tfl

#endif  // KORVEX_MLIR_TFL_RESHAPE_SHAPE_H_
