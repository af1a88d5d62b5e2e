#ifndef KORVEX_MLIR_TFL_CONSTANT_VALUES_H_
#define KORVEX_MLIR_TFL_CONSTANT_VALUES_H_

#include "absl/status/statusor.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "tflite/tensor.h"

namespace korvex::mlir_tfl {

// The data of constant `tensor` as elements of `type`, whose element type
// is the tensor's plain type or, when it is quantized, its storage integer.
// INVALID_ARGUMENT naming the tensor when the data does not hold exactly
// the elements of `type`.
absl::StatusOr<mlir::DenseElementsAttr> ConstantValue(
    const tflite::Tensor& tensor, int index, mlir::RankedTensorType type);

}  // namespace korvex::mlir_tfl

#endif  // KORVEX_MLIR_TFL_CONSTANT_VALUES_H_
