#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_B_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_B_H_

// The native tests and builders of the space and depth, convolution,
// pooling and padding rules. Every test refuses what its builder could not
// build: the builders run after the match and cannot fail.

#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/IR/Value.h"
#include "mlir/layer/ir/constant_ops.h"

namespace mlir::veltran_layer {

// The vtl.generic_constant that defines `value`, or null.
GenericConstantOp GetGenericConstant(Value value);

// A convolution bias: the none value, or a vtl.generic_constant of dense
// data whose element type is the constant's own (or its storage type).
bool IsNoneOrDenseGenericConstant(Value value);

// True unless `value`'s element type is quantized per axis along another
// dimension than `dimension`.
bool QuantizedDimensionMatches(Value value, int dimension);

// The bias as a rank-1 constant of plain element type, or the none value
// itself. `value` passes IsNoneOrDenseGenericConstant.
Value MaterializeGenericConstant(PatternRewriter& rewriter, Value value);

// A depthwise filter: a vtl.generic_constant of four-dimensional dense
// data whose leading dimension is 1.
bool IsDepthwiseFilter(Value value);

// The filter [1, kernel_y, kernel_x, z_out] rebuilt as [z_out, kernel_y,
// kernel_x, 1], a per-axis quantization moved to dimension 0. `filter`
// passes IsDepthwiseFilter.
GenericConstantOp TransposeDepthwiseFilter(PatternRewriter& rewriter,
                                           Value filter);

// The batch and space operations on a three-dimensional input: a ranked
// [n, w, c] input and result, a block constant [b] and a second constant
// [[before, after]], both dense integers.
bool IsBatchSpace3D(Value root, Value input, Attribute block,
                    Attribute amounts);

// Both wrap the four-dimensional operation between two reshapes that add
// and remove a unit height, at the root's location.
Value RewriteBatchToSpace3D(PatternRewriter& rewriter, Value root, Value input,
                            Attribute block, Attribute crops);
Value RewriteSpaceToBatch3D(PatternRewriter& rewriter, Value root, Value input,
                            Attribute block, Attribute paddings);

// Constant padding amounts that a chain of zero paddings can carry out:
// i32 [N, 2], nothing padded before the last three dimensions, and each
// padding's type inferable (else the inference message is reported at the
// root), the chain ending at the root's type.
bool IsZeroPaddingChain(Value root, Value input, Attribute amounts);

// One vtl.zero_padding per padded dimension, the innermost first.
Value BuildZeroPaddingChain(PatternRewriter& rewriter, Value root, Value input,
                            Attribute amounts);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_B_H_
