/*
 * Builds the tensor table of one graph and resolves MLIR values to entries in it. A tensor is made
 * once per value: its element type is converted, its placement is copied from the buffer metadata,
 * and its position in the graph's list is stored in the caller's index map. Operations later look
 * their operands up in that map, so a value's tensor must exist before a reference to it is
 * requested. Map and graph belong together, since the indices count within a single graph.
 */
#include "mlir/vts/graph_tensors.h"

#include <utility>

#include "absl/status/status.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"

namespace mlir::veltran_graph {
namespace {

std::string Printed(Type type) {
  std::string text;
  llvm::raw_string_ostream stream(text);
  type.print(stream);
  return text;
}

// A per-tensor type gives one scale and one zero point, a per-axis type one of each per slice plus
// the axis. For another type the result is an empty table, not null.
std::unique_ptr<vts::VtsQuantizationT> Quantization(Type type) {
  auto quantization = std::make_unique<vts::VtsQuantizationT>();
  if (auto uniform = llvm::dyn_cast<quant::UniformQuantizedType>(type)) {
    quantization->scale.push_back(static_cast<float>(uniform.getScale()));
    quantization->zero_point.push_back(uniform.getZeroPoint());
  } else if (auto per_axis =
                 llvm::dyn_cast<quant::UniformQuantizedPerAxisType>(type)) {
    // Scales and zero points are parallel lists: entry i of both belongs to slice i along the
    // quantized dimension.
    for (double scale : per_axis.getScales())
      quantization->scale.push_back(static_cast<float>(scale));
    for (int64_t zero_point : per_axis.getZeroPoints())
      quantization->zero_point.push_back(zero_point);
    quantization->quantized_dimension = per_axis.getQuantizedDimension();
  }
  return quantization;
}

}  // namespace

absl::StatusOr<vts::VtsElementType> ConvertElementType(Type type) {
  using vts::VtsElementType;
  // Quantized types are coded by their storage: a uniform type stored as i8 gives INT8, stored as
  // u8 UINT8. Scale and zero point do not matter here; they travel in the tensor's quantization.
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(type)) {
    unsigned width = quantized.getStorageTypeIntegralWidth();
    if (quantized.isSigned()) {
      if (width == 8) return VtsElementType::INT8;
      if (width == 16) return VtsElementType::INT16;
      if (width == 32) return VtsElementType::INT32;
    } else {
      if (width == 8) return VtsElementType::UINT8;
      if (width == 16) return VtsElementType::UINT16;
    }
    return absl::InvalidArgumentError("Unsupported type: " + Printed(type));
  }
  if (type.isBF16()) return VtsElementType::BFLOAT16;
  if (type.isF16()) return VtsElementType::FLOAT16;
  if (type.isF32()) return VtsElementType::FLOAT32;
  if (auto integer = llvm::dyn_cast<IntegerType>(type)) {
    // Signless integers count as signed: i8 and si8 both give INT8, and only ui8 gives UINT8.
    bool is_unsigned = integer.isUnsigned();
    switch (integer.getWidth()) {
      // Width 1 is a boolean whatever its signedness.
      case 1:
        return VtsElementType::BOOL;
      case 8:
        return is_unsigned ? VtsElementType::UINT8 : VtsElementType::INT8;
      case 16:
        return is_unsigned ? VtsElementType::UINT16 : VtsElementType::INT16;
      case 32:
        return is_unsigned ? VtsElementType::UINT32 : VtsElementType::INT32;
      default:
        return absl::InvalidArgumentError("Unsupported integer type: " +
                                          Printed(type));
    }
  }
  return absl::InvalidArgumentError("Unsupported type: " + Printed(type));
}

// Appends without looking for an existing entry and without touching an index map, so a caller
// that wants the tensor found again must record the returned index.
int32_t AddTensor(vts::VtsGraphT& graph, std::vector<int32_t> shape,
                  std::vector<int32_t> max_shape, std::string name,
                  vts::VtsElementType type, BufferMetaAttr meta,
                  int32_t buffer) {
  auto tensor = std::make_unique<vts::VtsTensorT>();
  tensor->shape = std::move(shape);
  tensor->type = type;
  tensor->name = std::move(name);
  tensor->buffer = buffer;
  tensor->controller_addressable = meta.getControllerAddressable();
  tensor->buffer_type = static_cast<uint8_t>(meta.getType());
  tensor->die_index = meta.getDieIndex();
  tensor->tensor_source = static_cast<uint8_t>(meta.getTensorSource());
  tensor->max_shape = std::move(max_shape);
  // The quantization comes from the metadata, not from the memref's element type, and stays null
  // when the metadata names no quantized type.
  if (meta.hasQuantElementType())
    tensor->quantization = Quantization(meta.getQuantElementType());
  graph.tensors.push_back(std::move(tensor));
  return static_cast<int32_t>(graph.tensors.size() - 1);
}

absl::StatusOr<int32_t> GetOrCreateTensor(VtgTranslationContext& context,
                                          Value value, BufferMetaAttr meta,
                                          vts::VtsGraphT& graph,
                                          TensorIndexMap& tensors) {
  // Later requests return the first tensor; their `meta` is not looked at, so the first caller
  // decides the placement.
  if (auto found = tensors.find(value); found != tensors.end())
    return found->second;
  std::string name = context.mapper.GetUniqueName(value).str();
  // The cast asserts on other types, so callers must pass a memref value.
  auto memref = llvm::cast<MemRefType>(value.getType());
  std::vector<int32_t> shape;
  for (int64_t extent : memref.getShape())
    shape.push_back(
        ShapedType::isDynamic(extent) ? -1 : static_cast<int32_t>(extent));
  std::vector<int32_t> max_shape;
  // Upper bounds are only stored for dynamic shapes. For memref<?x4xf32> with a maximum of [8, 4],
  // the shape is {-1, 4} and the maximum {8, 4}.
  if (!memref.hasStaticShape()) {
    if (ArrayAttr max = meta.getMaxShape()) {
      for (Attribute extent : max)
        if (auto integer = llvm::dyn_cast<IntegerAttr>(extent))
          max_shape.push_back(static_cast<int32_t>(integer.getInt()));
    }
  }
  absl::StatusOr<vts::VtsElementType> type =
      ConvertElementType(memref.getElementType());
  if (!type.ok()) return type.status();
  int32_t index = AddTensor(graph, std::move(shape), std::move(max_shape),
                            std::move(name), *type, meta, -1);
  // Recorded only after the element type converted, so a failure leaves neither a tensor nor a map
  // entry.
  tensors[value] = index;
  return index;
}

// Only looks up and never creates, which makes a use before its tensor's creation an error instead
// of an unplaced tensor.
absl::StatusOr<std::unique_ptr<vts::VtsTensorRefT>> FindTensorRef(
    Value value, const TensorIndexMap& tensors) {
  auto found = tensors.find(value);
  if (found == tensors.end())
    return absl::InvalidArgumentError("cannot find tensor reference.");
  auto reference = std::make_unique<vts::VtsTensorRefT>();
  reference->index = static_cast<uint32_t>(found->second);
  return reference;
}

}  // namespace mlir::veltran_graph
