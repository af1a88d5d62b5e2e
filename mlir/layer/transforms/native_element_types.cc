/*
 * Decides which element types are native and converts the rest for a dialect conversion.
 * IsXeloNativeElementType is the test behind both halves: the conversion target applies it to the
 * values of an operation, and ConvertToXeloNativeType applies it first and sends only a ranked
 * tensor that fails it on to MapElementType. The signed narrow quantized types come back with
 * unsigned storage of the same width, so they pass the test and a second conversion leaves them
 * alone.
 */
#include "mlir/layer/transforms/native_element_types.h"

#include <cstdint>
#include <string>

#include "llvm/ADT/SmallVector.h"
#include "llvm/Support/raw_ostream.h"
#include "mlir/Dialect/Func/IR/FuncOps.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/Diagnostics.h"
#include "mlir/IR/Location.h"
#include "mlir/layer/ir/quantized_type_helpers.h"
#include "mlir/layer/ir/vtl_dialect.h"
#include "mlir/layer/ir/vtl_ops.h"

namespace mlir::veltran_layer {
namespace {

bool IsNativeQuantizedType(quant::QuantizedType type) {
  // Other quantized kinds, such as quant.any, are refused whatever their width.
  if (!llvm::isa<quant::UniformQuantizedType,
                 quant::UniformQuantizedPerAxisType>(type))
    return false;
  unsigned width = type.getStorageTypeIntegralWidth();
  if (type.isSigned()) return width == 32;
  return width == 8 || width == 16;
}

// The offset form's zero point, in the 32-bit arithmetic the mapping uses.
int64_t OffsetZeroPoint(int64_t zero_point, unsigned width) {
  // Flipping the top bit adds 2^(w-1) modulo 2^w. For width 8 the mask is 0xFF and msb is 0x80: a
  // zero point of -3 is masked to 0xFD and becomes 0x7D, or 125, while -128 becomes 0 and 127
  // becomes 255.
  uint32_t mask = (uint32_t{1} << width) - 1;
  uint32_t msb = uint32_t{1} << (width - 1);
  return static_cast<int64_t>((static_cast<uint32_t>(zero_point) & mask) ^ msb);
}

// Both quantized branches of MapElementType ask this first, which also keeps the shifts by `width`
// in OffsetZeroPoint within 32 bits.
bool IsSignedNarrowQuantized(quant::QuantizedType type) {
  unsigned width = type.getStorageTypeIntegralWidth();
  return type.isSigned() && (width == 8 || width == 16);
}

// The native element type for `element`, or null when it has none.
Type MapElementType(Type element) {
  MLIRContext* context = element.getContext();
  if (auto integer = llvm::dyn_cast<IntegerType>(element)) {
    unsigned width = integer.getWidth();
    if (integer.isSignless()) {
      if (width == 1)
        return GetUniformQuantizedIntType(8, /*is_signed=*/false, 0, context);
      // The zero point is the middle of the unsigned range: 128 for i8, 32768 for i16.
      if (width == 8 || width == 16)
        return GetUniformQuantizedIntType(width, /*is_signed=*/false,
                                          int64_t{1} << (width - 1), context);
    } else if (integer.isUnsigned() && (width == 8 || width == 16)) {
      return GetUniformQuantizedIntType(width, /*is_signed=*/false, 0, context);
    }
    // Reached by i4, i64 and si8, for example. Signless i32 is native, so ConvertToXeloNativeType
    // returns it before asking here.
    return nullptr;
  }
  if (auto tensor = llvm::dyn_cast<quant::UniformQuantizedType>(element)) {
    if (!IsSignedNarrowQuantized(tensor)) return nullptr;
    unsigned width = tensor.getStorageTypeIntegralWidth();
    // Flags of 0 make the storage unsigned. The scale is kept, but the storage range becomes the
    // full one, 0 to 255 for width 8, even where the signed type had a narrower range.
    return quant::UniformQuantizedType::get(
        /*flags=*/0, tensor.getStorageType(), tensor.getExpressedType(),
        tensor.getScale(), OffsetZeroPoint(tensor.getZeroPoint(), width), 0,
        (int64_t{1} << width) - 1);
  }
  if (auto axis = llvm::dyn_cast<quant::UniformQuantizedPerAxisType>(element)) {
    if (!IsSignedNarrowQuantized(axis)) return nullptr;
    unsigned width = axis.getStorageTypeIntegralWidth();
    llvm::SmallVector<int64_t> zero_points;
    // Each channel has its own zero point, so each is moved separately; scales and quantized
    // dimension stay.
    for (int64_t zero_point : axis.getZeroPoints())
      zero_points.push_back(OffsetZeroPoint(zero_point, width));
    return quant::UniformQuantizedPerAxisType::get(
        /*flags=*/0, axis.getStorageType(), axis.getExpressedType(),
        axis.getScales(), zero_points, axis.getQuantizedDimension(), 0,
        (int64_t{1} << width) - 1);
  }
  return nullptr;
}

bool AllNative(TypeRange types) {
  // An empty range passes, so an operation without operands is judged by its results alone.
  for (Type type : types)
    if (!IsXeloNativeElementType(type)) return false;
  return true;
}

bool IsLegalVtlOp(Operation* op) {
  if (llvm::isa<InputOp, InputShardOp, InterDieInputOp>(op))
    return AllNative(op->getResultTypes());
  if (llvm::isa<OutputOp, OutputShardOp, InterDieOutputOp>(op))
    return AllNative(op->getOperandTypes());
  return HasOnlyNativeTypes(op);
}

}  // namespace

bool IsXeloNativeElementType(Type type) {
  // Ranked tensors first: asking for ShapedType looks up an interface.
  if (auto ranked = llvm::dyn_cast<RankedTensorType>(type))
    return IsXeloNativeElementType(ranked.getElementType());
  // Catches the remaining shaped types, such as unranked tensors and vectors.
  if (auto shaped = llvm::dyn_cast<ShapedType>(type))
    return IsXeloNativeElementType(shaped.getElementType());
  if (type.isF32() || type.isF16() || type.isBF16()) return true;
  if (llvm::isa<NoneType>(type)) return true;
  if (type.isSignlessInteger(32)) return true;
  if (auto quantized = llvm::dyn_cast<quant::QuantizedType>(type))
    return IsNativeQuantizedType(quantized);
  return false;
}

bool HasOnlyNativeTypes(Operation* op) {
  return AllNative(op->getResultTypes()) && AllNative(op->getOperandTypes());
}

std::optional<Type> ConvertToXeloNativeType(Type type) {
  if (!type) return std::nullopt;
  if (IsXeloNativeElementType(type)) return type;
  auto tensor = llvm::dyn_cast<RankedTensorType>(type);
  Type element = tensor ? tensor.getElementType() : type;
  // Only ranked tensors are mapped: a bare i8 gets the error below, although tensor<4xi8>
  // converts.
  Type mapped = tensor ? MapElementType(element) : Type();
  if (!mapped) {
    std::string printed;
    // The temporary stream ends with this statement, so `printed` is complete when the error reads
    // it.
    llvm::raw_string_ostream(printed) << element;
    emitError(UnknownLoc::get(type.getContext()))
        << "unsupported type " << printed;
    return type;
  }
  return RankedTensorType::get(tensor.getShape(), mapped);
}

IntAndQuantTypesConversionTarget::IntAndQuantTypesConversionTarget(
    MLIRContext& context)
    : ConversionTarget(context) {
  addDynamicallyLegalDialect<VtlDialect>(
      [](Operation* op) -> std::optional<bool> { return IsLegalVtlOp(op); });
  // vtl.yield is judged like the rest: a legal one would keep reading the
  // unconverted values of a converted region, which the driver refuses.
  addLegalOp<func::FuncOp, func::ReturnOp>();
}

}  // namespace mlir::veltran_layer
