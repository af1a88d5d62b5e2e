/*
 * Computes a tensor's size in bytes by starting from the size of one element and multiplying in
 * the dimensions one at a time. A type without a fixed size starts at 0 and so yields 0, not an
 * error.
 */
#include "tflite/tensor.h"

#include <limits>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {

static_assert(schema::TensorType{} == schema::TensorType::FLOAT32,
              "Tensor::type defaults to FLOAT32");

size_t TensorTypeSize(schema::TensorType type) {
  using schema::TensorType;
  switch (type) {
    case TensorType::BOOL:
    case TensorType::INT8:
    case TensorType::UINT8:
      return 1;
    case TensorType::FLOAT16:
    case TensorType::INT16:
    case TensorType::UINT16:
      return 2;
    case TensorType::FLOAT32:
    case TensorType::INT32:
    case TensorType::UINT32:
      return 4;
    case TensorType::INT64:
    case TensorType::UINT64:
    case TensorType::FLOAT64:
    case TensorType::COMPLEX64:
      return 8;
    case TensorType::COMPLEX128:
      return 16;
    default:
      return 0;
  }
}

absl::StatusOr<size_t> BytesRequired(schema::TensorType type,
                                     absl::Span<const int32_t> dims) {
  size_t count = TensorTypeSize(type);
  for (int32_t dim : dims) {
    if (dim < 0) {
      return absl::InvalidArgumentError(
          absl::StrFormat("negative dimension %d", dim));
    }
    const size_t extent = static_cast<size_t>(dim);
    // Dividing beforehand catches the overflow, as an unsigned product would silently wrap; the
    // zero test prevents a division by zero. INT16 with {2, 3} goes 2, 4, 12, and empty `dims`
    // give one element.
    if (extent != 0 && count > std::numeric_limits<size_t>::max() / extent) {
      return absl::InvalidArgumentError("the tensor size overflows");
    }
    count *= extent;
  }
  return count;
}

}  // namespace korvex::tflite
