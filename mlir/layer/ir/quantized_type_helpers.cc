/*
 * Builds, adapts and queries quantized types, and tests constants for zero in the real-number
 * sense. The type functions do not modify their argument: they return it or build a new type from
 * its parts, in separate branches for per-tensor and per-axis types where both are handled. Types
 * outside the handled kinds end in korvex::Fatal rather than an error result, so callers must sort
 * them out beforehand. AllElementsSatisfy applies IsZeroValue across a whole constant.
 */
#include "mlir/layer/ir/quantized_type_helpers.h"

#include "absl/strings/str_cat.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/layer/ir/shape_helpers.h"
#include "model/numeric/scaling_factors.h"
#include "support/check.h"

namespace mlir::veltran_layer {
namespace {

using quant::QuantizedType;
using quant::UniformQuantizedPerAxisType;
using quant::UniformQuantizedType;

}  // namespace

// Widens the storage integer and keeps everything else, the storage bounds included: an i8 type
// bounded by [-128, 127] becomes an i16 type with the same bounds, so stored values keep their
// meaning. It does not narrow; a type already at least as wide comes back unchanged, whatever its
// kind.
QuantizedType WidenQuantizedStorageType(QuantizedType type, unsigned width) {
  if (type.getStorageTypeIntegralWidth() >= width) return type;
  Type storage = IntegerType::get(type.getContext(), width);
  if (auto tensor = llvm::dyn_cast<UniformQuantizedType>(type))
    return UniformQuantizedType::get(
        tensor.getFlags(), storage, tensor.getExpressedType(),
        tensor.getScale(), tensor.getZeroPoint(), tensor.getStorageTypeMin(),
        tensor.getStorageTypeMax());
  if (auto axis = llvm::dyn_cast<UniformQuantizedPerAxisType>(type))
    return UniformQuantizedPerAxisType::get(
        axis.getFlags(), storage, axis.getExpressedType(), axis.getScales(),
        axis.getZeroPoints(), axis.getQuantizedDimension(),
        axis.getStorageTypeMin(), axis.getStorageTypeMax());
  korvex::Fatal("WidenQuantizedStorageType: not a uniform quantized type");
}

// Looks through shaped types to their elements. When either side is not quantized the answer is
// false, so false does not mean that the widths are equal.
bool HaveDifferentStorageWidths(Type a, Type b) {
  auto qa = llvm::dyn_cast<QuantizedType>(GetElementTypeOrSelf(a));
  auto qb = llvm::dyn_cast<QuantizedType>(GetElementTypeOrSelf(b));
  return qa && qb &&
         qa.getStorageTypeIntegralWidth() != qb.getStorageTypeIntegralWidth();
}

// Uses the full range of the width with scale 1.0: for 8 bits, [-128, 127] signed and [0, 255]
// unsigned. The shifts are done in 64 bits because the unsigned 32-bit maximum, 4294967295, does
// not fit an int32_t.
UniformQuantizedType GetUniformQuantizedIntType(unsigned width, bool is_signed,
                                                int64_t zero_point,
                                                MLIRContext* context) {
  int64_t min = is_signed ? -(int64_t{1} << (width - 1)) : 0;
  int64_t max =
      is_signed ? (int64_t{1} << (width - 1)) - 1 : (int64_t{1} << width) - 1;
  return UniformQuantizedType::get(
      is_signed ? quant::QuantizationFlags::Signed : 0,
      IntegerType::get(context, width), Float32Type::get(context), 1.0,
      zero_point, min, max);
}

// Maps the storage bounds to real numbers, lowest first. With scale 0.5, zero point -128 and
// bounds [-128, 127] the result is {0, 127.5}. Narrowed bounds give a correspondingly narrower
// range.
std::pair<double, double> GetQuantizedRealRange(UniformQuantizedType type) {
  double scale = type.getScale();
  double zero_point = static_cast<double>(type.getZeroPoint());
  return {scale * (static_cast<double>(type.getStorageTypeMin()) - zero_point),
          (static_cast<double>(type.getStorageTypeMax()) - zero_point) * scale};
}

UniformQuantizedType RequantizeForRealRange(UniformQuantizedType type,
                                            double minimum, double maximum) {
  unsigned width = type.getStorageTypeIntegralWidth();
  // The factor computation below is selected by an index that exists here for just these two
  // widths, so other widths are fatal.
  if (width != 8 && width != 16)
    korvex::Fatal(
        absl::StrCat("RequantizeForRealRange: ", width, "-bit storage"));
  // The factors are those of single-precision bounds.
  korvex::model::QuantizationParams params =
      korvex::model::ComputeScalingFactorsForIndex(width == 8 ? 0 : 1,
                                                   static_cast<float>(minimum),
                                                   static_cast<float>(maximum));
  int64_t zero_point = params.zero_point;
  if (type.isSigned()) zero_point = params.zero_point ^ (1u << (width - 1));
  // Flags, storage type, expressed type and storage bounds carry over from the given type.
  return UniformQuantizedType::get(type.getFlags(), type.getStorageType(),
                                   type.getExpressedType(), params.scale,
                                   zero_point, type.getStorageTypeMin(),
                                   type.getStorageTypeMax());
}

// Both types must be of the same kind. A per-tensor type with a per-axis source, or the reverse,
// is fatal, because one scale and a list of scales cannot stand in for each other.
QuantizedType CloneQuantizedTypeWithParams(QuantizedType type,
                                           QuantizedType source) {
  if (auto tensor = llvm::dyn_cast<UniformQuantizedType>(type)) {
    auto from = llvm::dyn_cast<UniformQuantizedType>(source);
    if (!from)
      korvex::Fatal("CloneQuantizedTypeWithParams: source is not per tensor");
    return UniformQuantizedType::get(
        tensor.getFlags(), tensor.getStorageType(), tensor.getExpressedType(),
        from.getScale(), tensor.getZeroPoint(), tensor.getStorageTypeMin(),
        tensor.getStorageTypeMax());
  }
  if (auto axis = llvm::dyn_cast<UniformQuantizedPerAxisType>(type)) {
    auto from = llvm::dyn_cast<UniformQuantizedPerAxisType>(source);
    if (!from)
      korvex::Fatal("CloneQuantizedTypeWithParams: source is not per axis");
    return UniformQuantizedPerAxisType::get(
        axis.getFlags(), axis.getStorageType(), axis.getExpressedType(),
        from.getScales(), axis.getZeroPoints(), axis.getQuantizedDimension(),
        axis.getStorageTypeMin(), axis.getStorageTypeMax());
  }
  korvex::Fatal("CloneQuantizedTypeWithParams: not a uniform quantized type");
}

// An APInt carries no sign, so the caller has to say how to read the bits. The 8-bit pattern 0xFF
// is -1 signed and 255 unsigned; with scale 0.5 and zero points -128 and 128 respectively, both
// come to 63.5.
double DequantizeStoredValue(const llvm::APInt& stored, bool is_signed,
                             int64_t zero_point, double scale) {
  double value = stored.roundToDouble(is_signed);
  return (value - static_cast<double>(zero_point)) * scale;
}

// Decides by the element type, with the attribute expected to match it: a value of the wrong
// attribute class is simply not zero, while an unsupported element type is fatal. Negative
// floating point zero counts as zero.
bool IsZeroValue(Attribute value, Type element) {
  if (llvm::isa<FloatType>(element)) {
    auto number = llvm::dyn_cast<FloatAttr>(value);
    return number && number.getValue().isZero();
  }
  if (llvm::isa<IntegerType>(element)) {
    auto number = llvm::dyn_cast<IntegerAttr>(value);
    return number && number.getValue().isZero();
  }
  if (auto quantized = llvm::dyn_cast<UniformQuantizedType>(element)) {
    auto number = llvm::dyn_cast<IntegerAttr>(value);
    if (!number) return false;
    // The zero point is signed, so the stored bits must be extended to match. Signed 8-bit 0x80
    // has to become -128 to equal a zero point of -128; zero extension would give 128.
    int64_t stored = quantized.isSigned() ? number.getValue().getSExtValue()
                                          : number.getValue().getZExtValue();
    return stored == quantized.getZeroPoint();
  }
  korvex::Fatal(
      "IsZeroValue: element type is neither float, integer nor "
      "per-tensor quantized");
}

// True when each element is zero by IsZeroValue. The element type is passed separately because
// quantized constants are stored as plain integers, whose own type does not reveal the zero point.
bool AllElementsSatisfy(ElementsAttr values, Type element) {
  // An empty constant is true without looking at the element type, so an unsupported type is not
  // fatal here.
  if (values.empty()) return true;
  // A splat repeats one value, so a single test answers for all elements.
  if (values.isSplat())
    return IsZeroValue(values.getSplatValue<Attribute>(), element);
  for (Attribute value : values.getValues<Attribute>())
    if (!IsZeroValue(value, element)) return false;
  return true;
}

}  // namespace mlir::veltran_layer
