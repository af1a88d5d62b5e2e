/*
 * Turns a constant tensor's raw bytes into an MLIR dense attribute. Booleans are unpacked one by
 * one, while other element types hand their bytes over unchanged. The size check comes first, as
 * both paths rely on it.
 */
#include "mlir/tfl/constant_values.h"

#include <cstdint>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/tfl/tensor_types.h"

namespace korvex::mlir_tfl {

absl::StatusOr<mlir::DenseElementsAttr> ConstantValue(
    const tflite::Tensor& tensor, int index, mlir::RankedTensorType type) {
  const mlir::Type element = type.getElementType();
  const uint64_t count = static_cast<uint64_t>(type.getNumElements());
  // Booleans are one byte each in the model, one bit each in MLIR's
  // buffers.
  const uint64_t element_bytes =
      element.isInteger(1) ? 1 : (element.getIntOrFloatBitWidth() + 7) / 8;
  // Three 32-bit elements need 3 * 4 = 12 bytes; 11 or 13 are refused.
  if (tensor.data.size() != count * element_bytes) {
    return absl::InvalidArgumentError(
        absl::StrCat(TensorLabel(tensor, index), ": ", tensor.data.size(),
                     " bytes of constant data for ", count, " elements of ",
                     element_bytes, count == 1 ? " byte" : " bytes"));
  }
  if (element.isInteger(1)) {
    llvm::SmallVector<bool> values;
    values.reserve(count);
    // Any nonzero byte counts as true, so 1, 0, 7 gives true, false, true.
    for (uint8_t byte : tensor.data) values.push_back(byte != 0);
    return mlir::DenseElementsAttr::get(type, llvm::ArrayRef<bool>(values));
  }
  // The bytes are taken as they lie, without converting them per element.
  return mlir::DenseElementsAttr::getFromRawBuffer(
      type,
      llvm::ArrayRef<char>(reinterpret_cast<const char*>(tensor.data.data()),
                           tensor.data.size()));
}

}  // namespace korvex::mlir_tfl
