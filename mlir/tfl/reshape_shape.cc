/*
 * Matches the shape operand of a RESHAPE: input 1 of the builtin node, and only when held as a
 * constant.
 */
#include "mlir/tfl/reshape_shape.h"

#include "tflite/schema_generated.h"

namespace korvex::mlir_tfl {

bool IsReshapeShapeConstant(int32_t builtin_code, size_t input_index,
                            const tflite::Tensor& tensor) {
  return builtin_code ==
             static_cast<int32_t>(tflite::schema::BuiltinOperator::RESHAPE) &&
         input_index == 1 && tensor.is_constant();
}

}  // namespace korvex::mlir_tfl
