#include "mlir/translate/constant_data.h"

#include <cstdint>
#include <optional>
#include <string>

#include "absl/status/status.h"
#include "llvm/Support/Endian.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/DialectResourceBlobManager.h"

namespace mlir::veltran_layer {
namespace {

// Raw attribute storage is copied as it is: it must already be little
// endian.
static_assert(llvm::endianness::native == llvm::endianness::little);

constexpr absl::string_view kNotPacked =
    "Constant data was not packed correctly.";

// The bit width of one packed element, or nothing when the result's element
// type has no packed form. `attr_element` is the attribute's own element
// type, which holds the storage integers of a quantized result.
std::optional<unsigned> PackedWidth(Type element, Type attr_element) {
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(attr_element))
    attr_element = quantized.getStorageType();
  unsigned width = 0;
  if (auto floating = llvm::dyn_cast<FloatType>(element)) {
    width = floating.getWidth();
  } else if (llvm::isa<quant::UniformQuantizedType,
                       quant::UniformQuantizedPerAxisType>(element) ||
             llvm::isa<IntegerType>(element)) {
    if (!attr_element.isIntOrFloat()) return std::nullopt;
    width = attr_element.getIntOrFloatBitWidth();
    // Booleans take one byte each.
    if (width == 1) width = 8;
  } else {
    return std::nullopt;
  }
  if (width % 8 != 0) return std::nullopt;
  return width;
}

absl::StatusOr<std::string> PackDense(DenseElementsAttr dense,
                                      int64_t expected_bytes) {
  const unsigned attr_width = dense.getElementType().getIntOrFloatBitWidth();
  if (attr_width == 1) {
    if (dense.getNumElements() != expected_bytes)
      return absl::InternalError(kNotPacked);
    std::string bytes;
    bytes.reserve(expected_bytes);
    for (bool value : dense.getValues<bool>()) bytes.push_back(value ? 1 : 0);
    return bytes;
  }
  const int64_t element_bytes = attr_width / 8;
  if (attr_width % 8 != 0 ||
      dense.getNumElements() * element_bytes != expected_bytes)
    return absl::InternalError(kNotPacked);
  ArrayRef<char> raw = dense.getRawData();
  if (!dense.isSplat()) return std::string(raw.data(), raw.size());
  std::string bytes;
  bytes.reserve(expected_bytes);
  for (int64_t i = 0; i < dense.getNumElements(); ++i)
    bytes.append(raw.data(), element_bytes);
  return bytes;
}

}  // namespace

absl::StatusOr<std::string> TranslateConstantValue(Operation* op) {
  Attribute value = op->getAttr("value");
  auto dense = llvm::dyn_cast_or_null<DenseElementsAttr>(value);
  auto resource = llvm::dyn_cast_or_null<DenseResourceElementsAttr>(value);
  if (!dense && !resource)
    return absl::InvalidArgumentError(
        "Only DenseElementsAttr and OpaqueElementsAttr are supported");
  auto type = llvm::dyn_cast<ShapedType>(op->getResult(0).getType());
  Type attr_element =
      dense ? dense.getElementType() : resource.getType().getElementType();
  std::optional<unsigned> width;
  if (type) width = PackedWidth(type.getElementType(), attr_element);
  if (!width) {
    // Printed by hand: a diagnostic quotes the types streamed into it.
    std::string printed;
    llvm::raw_string_ostream(printed) << op->getResult(0).getType();
    op->emitOpError("output type ") << printed << " is invalid.";
    return absl::InvalidArgumentError("bad element type");
  }
  // A result of unknown size cannot match any data.
  if (!type.hasStaticShape()) return absl::InternalError(kNotPacked);
  const int64_t expected_bytes = type.getNumElements() * (*width / 8);
  if (dense) return PackDense(dense, expected_bytes);
  // A resource blob is taken as dense data of its type; its length is
  // checked before any byte is read.
  ArrayRef<char> blob;
  if (AsmResourceBlob* handle = resource.getRawHandle().getBlob())
    blob = handle->getData();
  if (static_cast<int64_t>(blob.size()) != expected_bytes)
    return absl::InternalError(kNotPacked);
  return std::string(blob.data(), blob.size());
}

}  // namespace mlir::veltran_layer
