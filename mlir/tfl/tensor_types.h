#ifndef KORVEX_MLIR_TFL_TENSOR_TYPES_H_
#define KORVEX_MLIR_TFL_TENSOR_TYPES_H_

// The MLIR types of TensorFlow Lite tensors.

#include <string>

#include "absl/status/statusor.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/MLIRContext.h"
#include "tflite/tensor.h"

namespace korvex::mlir_tfl {

// The element type of `tensor`: the plain type of its schema type, or a
// uniform quantized type (expressed in f32, over the storage's full range)
// when it is affine quantized: per tensor with one scale, per axis along
// `quantized_dimension` otherwise. INVALID_ARGUMENT naming the tensor
// (`index` and name) for string, complex and other types MLIR has no plain
// counterpart for, and for quantization MLIR refuses (its message follows).
absl::StatusOr<mlir::Type> ElementTypeOf(const tflite::Tensor& tensor,
                                         int index, mlir::MLIRContext* context);

// What of ElementTypeOf's refusals needs no MLIR context: string, complex
// and other types without a plain MLIR counterpart, and quantized tensors
// of a non-integer or boolean type. Node selection reads it too, so that
// such a tensor keeps its nodes on the CPU instead of failing the import
// of their whole partition.
absl::Status CheckImportedElementType(const tflite::Tensor& tensor, int index);

// The ranked tensor type of `tensor`, from `dims` (the shape signature is
// not read).
absl::StatusOr<mlir::RankedTensorType> TensorTypeOf(
    const tflite::Tensor& tensor, int index, mlir::MLIRContext* context);

// "tensor 3 (\"name\")", the way refusals name a tensor.
std::string TensorLabel(const tflite::Tensor& tensor, int index);

}  // namespace korvex::mlir_tfl

#endif  // KORVEX_MLIR_TFL_TENSOR_TYPES_H_
