#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_C_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_C_H_

// The native tests and builders of the quantization, cast, power, gather,
// element-wise function, reverse, matrix multiply and reshape rules. The
// tests judge values taken from the model, so that no rule builds an
// operation its verifier would reject for them.

#include <cstdint>

#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/IR/Types.h"
#include "mlir/IR/Value.h"

namespace mlir::veltran_layer {

// Whether `type` is a tensor of quantized elements whose storage integer
// has `width` bits, whatever its signedness and quantization kind.
bool IsQuantizedTensorOfWidth(Type type, unsigned width);

// A tfl.cast of `value` to f32 elements of the same shape, at the location
// of the operation defining `value` or, for a block argument, of the
// operation owning its block.
Value CastToF32(PatternRewriter& rewriter, Value value);

// Whether `value` is exactly dense<1.0> : tensor<f32>.
bool IsF32ScalarOne(Attribute value);

// A rank-0 f32 tensor holding the float of bit pattern `bits`.
DenseElementsAttr F32ScalarOfBits(Builder& builder, uint32_t bits);

// A one-entry f32 array holding the float of bit pattern `bits`.
ArrayAttr F32ArrayOfBits(Builder& builder, uint32_t bits);

// Whether an optional integer attribute is absent or zero.
bool IsAbsentOrZero(Attribute value);

// Whether `flag` is a boolean attribute holding true; anything else reads
// as false.
bool IsTrueFlag(Attribute flag);

// Whether `value` is dense signless integers of more than one bit, each of
// which a 32-bit signed integer holds.
bool FitsInt32(Attribute value);

// `value` (passing FitsInt32) as i32 elements of its own shape, or of
// rank 1 when `flatten` is set.
DenseIntElementsAttr ToInt32Elements(Builder& builder, Attribute value,
                                     bool flatten);

// Whether a reshape to `root` takes its constant shape `shape`: values
// passing FitsInt32, or a statically shaped `root`.
bool ReshapeTakesShapeConstant(Attribute shape, Value root);

// The rank-1 i32 shape a reshape to `root` takes from its constant `shape`
// (passing ReshapeTakesShapeConstant): the constant's values, row-major,
// when they pass FitsInt32, else `root`'s extents. A constant of floats,
// booleans or integers past 32 bits only restates the declared result,
// which the reshape keeps either way.
DenseIntElementsAttr ReshapeShapeElements(Builder& builder, Attribute shape,
                                          Value root);

// Whether vtl.matrix_multiply of `x` and `y`, transposing `y` when
// `adj_y` is true, has the type of `root`: all three static of one rank of
// at least 2, with equal batch dimensions and matching rows and columns.
bool MatrixMultiplyFits(Value root, Value x, Value y, Attribute adj_y);

// A tfl.softmax of `x` with beta 1.0, at the location and of the type of
// `root`.
Value CreateUnitSoftmax(PatternRewriter& rewriter, Value root, Value x);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_C_H_
