#ifndef KORVEX_MLIR_LAYER_IR_QUANTIZED_TYPE_HELPERS_H_
#define KORVEX_MLIR_LAYER_IR_QUANTIZED_TYPE_HELPERS_H_

#include <cstdint>
#include <utility>

#include "llvm/ADT/APInt.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/MLIRContext.h"
#include "mlir/IR/Types.h"

namespace mlir::veltran_layer {

// Helpers on the quantization dialect's uniform types (per tensor and per
// axis). Types of other kinds, where the helper names its kinds, are fatal.

// The type with a signless storage of `width` bits when its storage is
// narrower; everything else, storage range included, unchanged.
quant::QuantizedType WidenQuantizedStorageType(quant::QuantizedType type,
                                               unsigned width);

// Both element types (or the types) are quantized with differing storage
// widths.
bool HaveDifferentStorageWidths(Type a, Type b);

// Per tensor, `width`-bit signless storage over its full range, f32
// expressed, scale 1.
quant::UniformQuantizedType GetUniformQuantizedIntType(unsigned width,
                                                       bool is_signed,
                                                       int64_t zero_point,
                                                       MLIRContext* context);

// The real values of the lowest and highest stored integers.
std::pair<double, double> GetQuantizedRealRange(
    quant::UniformQuantizedType type);

// The type requantized for [minimum, maximum], which must hold 0 and be
// increasing (callers check); 8- or 16-bit storage only.
quant::UniformQuantizedType RequantizeForRealRange(
    quant::UniformQuantizedType type, double minimum, double maximum);

// `type` with the scale or scales of `source`, which is of the same kind.
quant::QuantizedType CloneQuantizedTypeWithParams(quant::QuantizedType type,
                                                  quant::QuantizedType source);

// (stored - zero_point) * scale, the stored bits read per `is_signed`.
double DequantizeStoredValue(const llvm::APInt& stored, bool is_signed,
                             int64_t zero_point, double scale);

// Whether a scalar attribute stands for zero of `element` (float, integer or
// per-tensor quantized; others are fatal).
bool IsZeroValue(Attribute value, Type element);
// Every element of `values` is zero of `element`; empty gives true.
bool AllElementsSatisfy(ElementsAttr values, Type element);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_QUANTIZED_TYPE_HELPERS_H_
