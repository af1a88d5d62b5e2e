#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_H_

// The native tests and builders of the element-wise, constant, shape,
// activation and reduction rules. The tests judge values that come from the
// model, so that the builders never meet a rank, width or kind they cannot
// handle.

#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/Operation.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/IR/Value.h"

namespace mlir::veltran_layer {

// Whether every operand and result of the operation defining `result` is a
// tensor.
bool OperandsAndResultsAreTensors(Value result);

// Whether `value` is a tensor of static shape and rank 0 to 4.
bool IsStaticTensorOfRankAtMost4(Value value);

// Whether `axes` is a dense tensor of signless integers of rank 0 or 1: the
// axes constant of a reduction or an expand_dims.
bool IsIntegerAxes(Attribute axes);

// `axes` as 32-bit integers: narrower values sign-extended, wider ones
// truncated to their low 32 bits, 32-bit ones returned unchanged. `axes`
// must pass IsIntegerAxes.
DenseIntElementsAttr AxesToI32(Builder& builder, Attribute axes);

// Whether every entry of tfl.squeeze's "squeeze_dims" is an integer; any
// attribute that is not an array stands for the empty default.
bool IsIntegerArrayOrDefault(Attribute squeeze_dims);

// tfl.squeeze's "squeeze_dims" as a rank-1 tensor of 32-bit integers.
DenseIntElementsAttr SqueezeDimsToI32(Builder& builder, Attribute squeeze_dims);

// Whether the squeeze's dimensions name dimensions of size 1 of `input`,
// each once: the model's values decide, so an axis out of range leaves the
// op as it is rather than building a pseudo squeeze that cannot verify.
// True when the input's shape is not static (the verifier waits too).
bool SqueezeDimsFit(Value input, Attribute squeeze_dims);

// Whether the expand_dims axes (passing IsIntegerAxes) lie in
// [-(r+1), r] for the input's rank r, each position once. True when the
// input's shape is not static.
bool ExpandDimsAxesFit(Value input, Attribute axes);

// The broadcast of the types of `lhs` and `rhs`, or null when they have none.
Type BroadcastType(Value lhs, Value rhs);

// Whether `lhs` and `rhs` broadcast; when not, reports "non-broadcastable
// operands" at `root`'s operation.
bool BroadcastsOrReports(Value root, Value lhs, Value rhs);

// Whether a rewrite that hands the broadcast of `lhs` and `rhs` to `root`'s
// readers keeps them valid: a terminator (a function's return) must keep the
// declared type, so a root it reads must already have the broadcast type.
bool TerminatorsTakeBroadcastType(Value root, Value lhs, Value rhs);

// tfl.reduce_any's "keep_dims": true only for a boolean true attribute.
bool KeepDimsOrFalse(Attribute keep_dims);

// Whether a reduction of `input` over `axes` can be built: when the input
// has a rank, every axis lies in [-rank, rank), whether the dimensions are
// kept or dropped, since vtl.reduction refuses any other.
bool ReductionAxesFitInput(Value input, Attribute axes);

// A vtl.reduction of `input` over `axes` with `op_type`, followed by a
// vtl.pseudo_squeeze when `keep_dims` is false, at the location of `root`
// and of its type. Returns the value that replaces `root`.
Value CreateReduction(PatternRewriter& rewriter, Value input, Attribute axes,
                      Attribute keep_dims, StringAttr op_type, Value root);

// tfl.reduce_min as -max(-input): two vtl.rescaling negations around the
// maximum reduction, sharing one vtl.const_none.
Value CreateMinimumReduction(PatternRewriter& rewriter, Value input,
                             Attribute axes, Attribute keep_dims, Value root);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_H_
