#include "mlir/translate/tensor_types.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/translate/contract_errors.h"
#include "model/builders/tensor_type_builders.h"

namespace mlir::veltran_layer {
namespace {

using korvex::model::TensorTypeProto;

std::string Printed(Type type) {
  std::string text;
  llvm::raw_string_ostream(text) << type;
  return text;
}

// The operation a value's errors are reported on: its producer, or for a
// block argument the operation that owns the block.
Operation* ReportingOp(Value value) {
  if (Operation* op = value.getDefiningOp()) return op;
  return value.getParentBlock()->getParentOp();
}

// The zero point range the layer model's quantization entries admit.
bool ZeroPointFits(int data_type, int64_t zero_point) {
  switch (data_type) {
    case korvex::model::UFIXED_INT8:
      return zero_point >= 0 && zero_point <= 255;
    case korvex::model::UFIXED_INT16:
      return zero_point >= 0 && zero_point <= 65535;
    default:
      return zero_point == 0;
  }
}

absl::StatusOr<TensorTypeProto> QuantizedTensorType(
    Value value, quant::QuantizedType quantized, int data_type) {
  const Type element = quantized;
  if (data_type != korvex::model::UFIXED_INT8 &&
      data_type != korvex::model::UFIXED_INT16 &&
      data_type != korvex::model::SFIXED_INT32)
    return ContractError(ReportingOp(value),
                         absl::StrCat("element type ", Printed(element),
                                      " has signed storage the layer model "
                                      "does not hold"));
  const int64_t value_count =
      quantized.getStorageTypeMax() - quantized.getStorageTypeMin() + 1;
  auto zero_point_error = [&](int64_t zero_point) {
    return ContractError(
        ReportingOp(value),
        absl::StrCat("element type ", Printed(element), " has zero point ",
                     zero_point, " outside its storage range"));
  };
  if (auto uniform = llvm::dyn_cast<quant::UniformQuantizedType>(quantized)) {
    if (!ZeroPointFits(data_type, uniform.getZeroPoint()))
      return zero_point_error(uniform.getZeroPoint());
    return korvex::model::MakeQuantizedTensorType(
        data_type, static_cast<int32_t>(uniform.getZeroPoint()), value_count,
        uniform.getScale());
  }
  if (auto per_axis =
          llvm::dyn_cast<quant::UniformQuantizedPerAxisType>(quantized)) {
    std::vector<double> scales(per_axis.getScales().begin(),
                               per_axis.getScales().end());
    std::vector<int64_t> zero_points(per_axis.getZeroPoints().begin(),
                                     per_axis.getZeroPoints().end());
    for (int64_t zero_point : zero_points)
      if (!ZeroPointFits(data_type, zero_point))
        return zero_point_error(zero_point);
    if (scales.size() != zero_points.size())
      return ContractError(ReportingOp(value),
                           absl::StrCat("element type ", Printed(element),
                                        " has unpaired scales"));
    return korvex::model::MakeTensorTypeFromScales(data_type, scales,
                                                   zero_points, value_count);
  }
  ReportingOp(value)->emitOpError(
      absl::StrCat("element type ", Printed(element), " is invalid."));
  return absl::InvalidArgumentError("Quant type is not supported.");
}

}  // namespace

absl::StatusOr<int> ConvertElementType(Type element) {
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element)) {
    const unsigned width = quantized.getStorageTypeIntegralWidth();
    if (quantized.isSigned()) {
      if (width == 32) return korvex::model::SFIXED_INT32;
      if (width == 16) return korvex::model::SFIXED_INT16;
      if (width == 8) return korvex::model::SFIXED_INT8;
    } else {
      if (width == 16) return korvex::model::UFIXED_INT16;
      if (width == 8) return korvex::model::UFIXED_INT8;
    }
    return absl::InvalidArgumentError(
        absl::StrCat("Unsupported type: ", Printed(element)));
  }
  if (element.isBF16()) return korvex::model::BFLOAT16;
  if (element.isF16()) return korvex::model::FLOAT16;
  if (element.isF32()) return korvex::model::FLOAT32;
  if (llvm::isa<IntegerType>(element)) {
    if (element.isSignlessInteger(32)) return korvex::model::SFIXED_INT32;
    return absl::InvalidArgumentError(
        absl::StrCat("Integer type is not supported: ", Printed(element)));
  }
  return absl::InvalidArgumentError(
      absl::StrCat("Unsupported type: ", Printed(element)));
}

absl::StatusOr<TensorTypeProto> ConvertTensorType(Value value) {
  auto shaped = llvm::dyn_cast<ShapedType>(value.getType());
  if (!shaped)
    return ContractError(
        ReportingOp(value),
        absl::StrCat("value of type ", Printed(value.getType()),
                     " is not a tensor"));
  const Type element = shaped.getElementType();
  absl::StatusOr<int> data_type = ConvertElementType(element);
  if (!data_type.ok()) return data_type.status();
  if (!shaped.hasRank() || (shaped.getRank() != 1 && shaped.getRank() != 4))
    return ContractError(
        ReportingOp(value),
        absl::StrCat("value of type ", Printed(shaped),
                     " has a shape of neither rank 1 nor rank 4"));
  TensorTypeProto type;
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(element)) {
    absl::StatusOr<TensorTypeProto> quantized_type =
        QuantizedTensorType(value, quantized, *data_type);
    if (!quantized_type.ok()) return quantized_type.status();
    type = *std::move(quantized_type);
  } else {
    type = korvex::model::MakeDefaultTensorType(*data_type);
  }
  for (int64_t dimension : shaped.getShape())
    type.add_shape(ShapedType::isDynamic(dimension)
                       ? -1
                       : static_cast<int32_t>(dimension));
  return type;
}

}  // namespace mlir::veltran_layer
