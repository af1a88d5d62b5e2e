#ifndef KORVEX_MLIR_TRANSLATE_TENSOR_TYPES_H_
#define KORVEX_MLIR_TRANSLATE_TENSOR_TYPES_H_

#include <cstdint>

#include "absl/status/statusor.h"
#include "mlir/IR/Types.h"
#include "mlir/IR/Value.h"
#include "model/schema/tensor_type.pb.h"

namespace mlir::veltran_layer {

// The layer model's DataType of an element type: quantized types by their
// storage (u8 0, u16 1, i32 2, i8 8, i16 9), i32 2, bf16 3, f16 4, f32 5.
// INVALID_ARGUMENT "Unsupported type: <type>" or "Integer type is not
// supported: <type>" otherwise.
absl::StatusOr<int> ConvertElementType(Type element);

// The tensor type of a value: data type, shape (a dynamic dimension as -1)
// and quantization entries. A shape of rank other than 1 or 4 and a
// quantization the layer model cannot hold (signed 8- or 16-bit storage, a
// zero point outside the storage range) are errors on the value's
// operation.
absl::StatusOr<korvex::model::TensorTypeProto> ConvertTensorType(Value value);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_TRANSLATE_TENSOR_TYPES_H_
