/*
 * Turns the type, shape and quantization of a TensorFlow Lite tensor into an MLIR ranked tensor
 * type, or into an INVALID_ARGUMENT status that names the tensor. TensorTypeOf asks ElementTypeOf
 * for the element type and adds the extents. ElementTypeOf runs CheckImportedElementType first,
 * then picks the plain type and, for affine tensors, builds a quantized type from it. That order
 * matters: the later steps count on the check having turned away types without a plain counterpart
 * and quantized non-integers. MLIR's own refusals are caught as diagnostics and copied into the
 * status.
 */
#include "mlir/tfl/tensor_types.h"

#include <cstdint>
#include <limits>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "tflite/schema_generated.h"

namespace korvex::mlir_tfl {
namespace {

using tflite::schema::TensorType;

// The plain MLIR type of a schema type, or null when MLIR has none.
mlir::Type PlainElementType(TensorType type, mlir::MLIRContext* context) {
  mlir::Builder builder(context);
  // Signed integers come out signless (i8) and unsigned ones as ui8, ui16 or ui32;
  // QuantizedElementType reads the sign back from this difference through isUnsigned.
  auto unsigned_type = [&](unsigned width) {
    return mlir::IntegerType::get(context, width, mlir::IntegerType::Unsigned);
  };
  switch (type) {
    case TensorType::FLOAT32:
      return builder.getF32Type();
    case TensorType::FLOAT16:
      return builder.getF16Type();
    case TensorType::FLOAT64:
      return builder.getF64Type();
    case TensorType::INT8:
      return builder.getIntegerType(8);
    case TensorType::UINT8:
      return unsigned_type(8);
    case TensorType::INT16:
      return builder.getIntegerType(16);
    case TensorType::UINT16:
      return unsigned_type(16);
    case TensorType::INT32:
      return builder.getIntegerType(32);
    case TensorType::UINT32:
      return unsigned_type(32);
    case TensorType::INT64:
      return builder.getIntegerType(64);
    case TensorType::BOOL:
      return builder.getI1Type();
    // CheckImportedElementType has to refuse whatever lands here. A type accepted there but
    // without a case in this switch would come back from ElementTypeOf as a null type under an OK
    // status.
    default:
      return nullptr;
  }
}

// Collects the message of every diagnostic MLIR reports while it lives.
class DiagnosticCollector {
 public:
  explicit DiagnosticCollector(mlir::MLIRContext* context)
      : handler_(context, [this](mlir::Diagnostic& diagnostic) {
          if (!text_.empty()) text_ += "; ";
          text_ += diagnostic.str();
          // Success marks the diagnostic as handled, so it does not travel on to handlers
          // registered earlier.
          return mlir::success();
        }) {}
  const std::string& text() const { return text_; }

 private:
  // Declared before the handler that writes to it, so it is built first and destroyed last.
  std::string text_;
  mlir::ScopedDiagnosticHandler handler_;
};

absl::StatusOr<mlir::Type> QuantizedElementType(const tflite::Tensor& tensor,
                                                int index,
                                                mlir::IntegerType plain,
                                                mlir::MLIRContext* context) {
  const unsigned width = plain.getWidth();
  const bool is_signed = !plain.isUnsigned();
  // The storage's full range; widths past 64 bits do not occur.
  int64_t storage_min = 0;
  int64_t storage_max = std::numeric_limits<int64_t>::max();
  // Eight bits give -128 to 127 signed and 0 to 255 unsigned, so a zero point of 200 passes for
  // UINT8 and is refused for INT8. At 64 bits the shifts would overflow, which is why that width
  // takes the int64_t limits instead.
  if (width < 64) {
    storage_min = is_signed ? -(int64_t{1} << (width - 1)) : 0;
    storage_max =
        is_signed ? (int64_t{1} << (width - 1)) - 1 : (int64_t{1} << width) - 1;
  } else if (is_signed) {
    storage_min = std::numeric_limits<int64_t>::min();
  }
  mlir::Builder builder(context);
  // The storage type is signless even for an unsigned tensor; the sign travels in `flags` alone.
  const mlir::Type storage = builder.getIntegerType(width);
  const mlir::Type expressed = builder.getF32Type();
  const unsigned flags = is_signed ? mlir::quant::QuantizationFlags::Signed : 0;
  const tflite::AffineQuantization& q = tensor.quantization;

  // MLIR's types leave zero points unchecked.
  for (int64_t zero_point : q.zero_point) {
    if (zero_point < storage_min || zero_point > storage_max) {
      return absl::InvalidArgumentError(absl::StrCat(
          TensorLabel(tensor, index), ": zero point ", zero_point,
          " outside the storage range [", storage_min, ", ", storage_max, "]"));
    }
  }
  // Has to be in place before getChecked runs: MLIR reports the reason for a refusal through the
  // context and returns only a null type.
  DiagnosticCollector diagnostics(context);
  auto emit_error = [&] {
    return mlir::emitError(mlir::UnknownLoc::get(context));
  };
  mlir::Type type;
  // With a single scale `quantized_dimension` is not read.
  if (q.scale.size() == 1) {
    type = mlir::quant::UniformQuantizedType::getChecked(
        emit_error, flags, storage, expressed, q.scale[0], q.zero_point[0],
        storage_min, storage_max);
  } else {
    const std::vector<double> scales(q.scale.begin(), q.scale.end());
    type = mlir::quant::UniformQuantizedPerAxisType::getChecked(
        emit_error, flags, storage, expressed, scales, q.zero_point,
        q.quantized_dimension, storage_min, storage_max);
  }
  if (!type) {
    return absl::InvalidArgumentError(
        absl::StrCat(TensorLabel(tensor, index),
                     ": quantization MLIR refuses: ", diagnostics.text()));
  }
  return type;
}

}  // namespace

std::string TensorLabel(const tflite::Tensor& tensor, int index) {
  return absl::StrCat("tensor ", index, " (\"", tensor.name, "\")");
}

absl::Status CheckImportedElementType(const tflite::Tensor& tensor, int index) {
  switch (tensor.type) {
    case TensorType::STRING:
      return absl::InvalidArgumentError(absl::StrCat(
          TensorLabel(tensor, index), ": string tensors are not imported"));
    case TensorType::COMPLEX64:
    case TensorType::COMPLEX128:
      return absl::InvalidArgumentError(absl::StrCat(
          TensorLabel(tensor, index), ": complex tensors are not imported"));
    case TensorType::FLOAT32:
    case TensorType::FLOAT16:
    case TensorType::FLOAT64:
    case TensorType::BOOL:
      // Past this point affine quantization means an integer cast in ElementTypeOf. A float type
      // would fail it, and BOOL would slip through as a 1-bit integer.
      if (tensor.quantization_type != tflite::QuantizationType::kAffine) {
        return absl::OkStatus();
      }
      return absl::InvalidArgumentError(
          absl::StrCat(TensorLabel(tensor, index), ": quantized ",
                       tflite::schema::EnumNameTensorType(tensor.type),
                       " tensors are not imported"));
    case TensorType::INT8:
    case TensorType::UINT8:
    case TensorType::INT16:
    case TensorType::UINT16:
    case TensorType::INT32:
    case TensorType::UINT32:
    case TensorType::INT64:
      // The quantization parameters are not judged here; a zero point out of range shows only in
      // ElementTypeOf, once there is a context.
      return absl::OkStatus();
    default:
      return absl::InvalidArgumentError(
          absl::StrCat(TensorLabel(tensor, index), ": tensors of type ",
                       tflite::schema::EnumNameTensorType(tensor.type),
                       " are not imported"));
  }
}

absl::StatusOr<mlir::Type> ElementTypeOf(const tflite::Tensor& tensor,
                                         int index,
                                         mlir::MLIRContext* context) {
  if (absl::Status status = CheckImportedElementType(tensor, index);
      !status.ok()) {
    return status;
  }
  const mlir::Type plain = PlainElementType(tensor.type, context);
  if (tensor.quantization_type != tflite::QuantizationType::kAffine) {
    return plain;
  }
  // The cast holds because the check above lets affine quantization through for integer types
  // only.
  return QuantizedElementType(tensor, index,
                              llvm::cast<mlir::IntegerType>(plain), context);
}

absl::StatusOr<mlir::RankedTensorType> TensorTypeOf(
    const tflite::Tensor& tensor, int index, mlir::MLIRContext* context) {
  mlir::Type element;
  {
    absl::StatusOr<mlir::Type> type = ElementTypeOf(tensor, index, context);
    if (!type.ok()) return type.status();
    element = *type;
  }
  for (int32_t dim : tensor.dims) {
    // Zero extents pass, and a tensor without dims becomes a rank 0 type.
    if (dim < 0) {
      return absl::InvalidArgumentError(absl::StrCat(
          TensorLabel(tensor, index), ": a negative extent in its shape"));
    }
  }
  const std::vector<int64_t> shape(tensor.dims.begin(), tensor.dims.end());
  return mlir::RankedTensorType::get(shape, element);
}

}  // namespace korvex::mlir_tfl
