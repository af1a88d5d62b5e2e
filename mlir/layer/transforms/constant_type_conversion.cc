#include "mlir/layer/transforms/constant_type_conversion.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/string_view.h"
#include "llvm/ADT/APInt.h"
#include "llvm/Support/SwapByteOrder.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/DialectResourceBlobManager.h"
#include "mlir/IR/OperationSupport.h"
#include "mlir/layer/transforms/native_element_types.h"
#include "mlir/layer/utils/weight_views.h"

namespace mlir::veltran_layer {
namespace {

bool IsSignedNarrowQuantized(Type element) {
  auto quantized = llvm::dyn_cast<quant::QuantizedType>(element);
  if (!quantized ||
      !llvm::isa<quant::UniformQuantizedType,
                 quant::UniformQuantizedPerAxisType>(quantized) ||
      !quantized.isSigned())
    return false;
  unsigned width = quantized.getStorageTypeIntegralWidth();
  return width == 8 || width == 16;
}

// `raw`, little-endian elements of `width` bits (8 or 16), with each
// element's top bit flipped, written to `out`. A word at a time in place of
// one APInt per element: parameters hold millions of elements. The top bit
// of an element lies in its last byte: one mask flips it in the eight
// bytes of a word, which copy and flip at once.
void FlipTopBits(llvm::ArrayRef<char> raw, unsigned width, char* out) {
  const uint64_t mask = width == 8 ? 0x8080808080808080u : 0x8000800080008000u;
  size_t i = 0;
  for (; i + 8 <= raw.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, raw.data() + i, 8);
    word ^= mask;
    std::memcpy(out + i, &word, 8);
  }
  const size_t step = width / 8;
  for (; i < raw.size(); ++i) {
    out[i] = static_cast<char>(raw[i] ^ (i % step == step - 1 ? 0x80 : 0));
  }
}

// `value` under `element` (of the same width, 8 or 16 bits), each
// element's top bit flipped when `flip`. Weights (`weights`: a parameter,
// read only by its layers) and views of them take the flipped form as a
// view: their flipped bytes are written once, into a blob of their own,
// without a dense attribute's hashing and copying of them.
ElementsAttr Remap(ElementsAttr value, Type element, bool flip, bool weights) {
  const unsigned width = element.getIntOrFloatBitWidth();
  auto type = llvm::cast<ShapedType>(value.getType()).clone(element);
  auto flipped_view = [&](llvm::ArrayRef<char> raw, llvm::StringRef source) {
    return RewrittenView(
        value.getContext(),
        absl::StrCat(absl::string_view(source.data(), source.size()),
                     "_offset"),
        type, raw.size(), width / 8, [&](llvm::MutableArrayRef<char> out) {
          FlipTopBits(raw, width, out.data());
        });
  };
  if (auto view = llvm::dyn_cast<DenseResourceElementsAttr>(value)) {
    AsmResourceBlob* blob = view.getRawHandle().getBlob();
    if (!blob || (width != 8 && width != 16)) return {};
    if (!flip) return DenseResourceElementsAttr::get(type, view.getRawHandle());
    return flipped_view(blob->getData(), view.getRawHandle().getKey());
  }
  auto dense = llvm::cast<DenseIntElementsAttr>(value);
  if (!llvm::sys::IsLittleEndianHost || (width != 8 && width != 16)) {
    return dense.mapValues(element, [&](const llvm::APInt& bits) {
      llvm::APInt result = bits;
      if (flip) result.flipBit(bits.getBitWidth() - 1);
      return result;
    });
  }
  const llvm::ArrayRef<char> raw = dense.getRawData();
  if (!flip) return DenseElementsAttr::getFromRawBuffer(type, raw);
  if (weights && !dense.isSplat()) return flipped_view(raw, ViewName(dense));
  // Every byte is written: no zeroing first.
  std::unique_ptr<char[]> bytes(new char[raw.size()]);
  FlipTopBits(raw, width, bytes.get());
  return DenseElementsAttr::getFromRawBuffer(
      type, llvm::ArrayRef<char>(bytes.get(), raw.size()));
}

}  // namespace

ConstantTypeConversionPattern::ConstantTypeConversionPattern(
    llvm::StringRef root, MLIRContext* context, const TypeConverter& converter)
    : ConversionPattern(converter, root, /*benefit=*/1, context) {}

LogicalResult ConstantTypeConversionPattern::matchAndRewrite(
    Operation* op, ArrayRef<Value> /*operands*/,
    ConversionPatternRewriter& rewriter) const {
  if (HasOnlyNativeTypes(op) || op->getNumResults() != 1) return failure();
  auto type = llvm::dyn_cast<ShapedType>(op->getResult(0).getType());
  Type element = type ? type.getElementType() : op->getResult(0).getType();
  // Integer data, dense or a view of weights.
  ElementsAttr value;
  Type stored;
  if (auto dense =
          llvm::dyn_cast_or_null<DenseIntElementsAttr>(op->getAttr("value"))) {
    value = dense;
    stored = dense.getElementType();
  } else if (auto view = llvm::dyn_cast_or_null<DenseResourceElementsAttr>(
                 op->getAttr("value"));
             view && view.getType().getElementType().isSignlessInteger()) {
    value = view;
    stored = view.getType().getElementType();
  }

  ElementsAttr converted;
  const bool weights = op->getName().getStringRef() == "vtl.parameter";
  auto integer = llvm::dyn_cast<IntegerType>(element);
  unsigned width = integer ? integer.getWidth() : 0;
  bool narrow = width == 8 || width == 16;
  if (integer && integer.isSignless() && width == 1) {
    return op->emitError("'i1' constant tensor is not supported yet");
  } else if (type && value && integer && !integer.isSigned() && narrow) {
    // Signed data moves to the offset form like the signed quantized
    // constants and the host edges; unsigned data keeps its bits.
    converted = Remap(value, rewriter.getIntegerType(width),
                      /*flip=*/integer.isSignless(), weights);
  } else if (type && value && IsSignedNarrowQuantized(element) &&
             stored.isInteger(llvm::cast<quant::QuantizedType>(element)
                                  .getStorageTypeIntegralWidth())) {
    converted = Remap(value, stored, /*flip=*/true, weights);
  }
  if (!converted) {
    std::string printed;
    llvm::raw_string_ostream(printed) << element;
    return op->emitOpError("has an unsupported constant value element type: ")
           << printed;
  }

  Type result_type = getTypeConverter()->convertType(type);
  if (!result_type) return failure();
  OperationState state(op->getLoc(), op->getName());
  state.addTypes(result_type);
  state.addAttribute("value", converted);
  rewriter.replaceOp(op, rewriter.create(state)->getResults());
  return success();
}

}  // namespace mlir::veltran_layer
