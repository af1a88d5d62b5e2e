#ifndef KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_SLICING_H_
#define KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_SLICING_H_

// The native tests and builders of the slice, split, fill, pack and tile
// rules. Every value read from the model (ranks, vector lengths, masks,
// counts) is judged by a test first, so that the builders never meet one
// they cannot handle.

#include <cstdint>

#include "llvm/ADT/ArrayRef.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/PatternMatch.h"
#include "mlir/IR/Value.h"

namespace mlir::veltran_layer {

// Whether `values` is an elements attribute of signless integers of rank 1.
bool IsSignlessIntegerVector(Attribute values);

// Whether every element of `values`, read as an integer, is 1; true for no
// elements. Dense and sparse attributes both count.
bool IsAllOnes(Attribute values);

// Whether some element of `values`, read as a signed integer, is negative.
bool HasNegativeElement(Attribute values);

// The bounds of one axis of a unit-stride strided slice.
struct SliceAxisBounds {
  int32_t axis;
  int32_t begin;
  int32_t size;
};

// The bounds of `axis` (of dimension `dimension`) for begin and end elements
// `begin` and `end`, with the masks' bits of that axis; the size may come
// out below 1 for an empty axis.
SliceAxisBounds ComputeSliceAxisBounds(int32_t axis, int32_t dimension,
                                       int32_t begin, int32_t end,
                                       int32_t begin_mask, int32_t end_mask,
                                       int32_t shrink_axis_mask);

// The slices of a unit-stride strided slice exist: begin, end and strides of
// one length no greater than the input's rank, every axis keeping an
// element, as many elements as the root's static result, and the batch
// axis taken whole. The input and masks are the root's.
bool StridedSliceToSlicesFits(Value root, Attribute begin, Attribute end,
                              Attribute strides);

// Reports " cannot legalize because it has slice on batch dim." at each
// strided slice under `function` that was refused only for cutting the
// batch axis. Run once after the rules, so that each gets one report
// however often the driver revisited it.
void ReportBatchSlices(Operation* function);

// One vtl.slice per sliced axis but the batch one, then a vtl.reshape to the
// root's type, all at the root's location.
Value ConvertStridedSliceToSlices(PatternRewriter& rewriter, Value root,
                                  Value input, Attribute begin, Attribute end,
                                  Attribute begin_mask, Attribute end_mask,
                                  Attribute shrink_axis_mask);

// A strided slice with negative strides whose reversal can be built: no
// ellipsis or new axis, vectors of one length no greater than the input's
// rank, every reversed axis keeping an element, and a ranked result that
// holds each reversed axis.
bool NegativeStridesReversible(Value root, Attribute begin, Attribute end,
                               Attribute strides);

// The root as a strided slice with positive strides followed by a
// vtl.reverse of the axes whose stride was negative.
Value ReverseNegativeStrides(PatternRewriter& rewriter, Value root,
                             Attribute begin, Attribute end, Attribute strides);

// Whether a tfl.slice of `input` by `begin` and `size` stays inside the
// input: one element per axis, and 0 <= begin, 0 <= size (-1 for up to the
// end), begin + size <= dimension.
bool SliceFitsInput(Value input, Attribute begin, Attribute size);

// The rank-1 i32 ends of that slice, and its unit strides, as new
// vtl.generic_constant operations at the root's location.
Value CreateSliceEnds(PatternRewriter& rewriter, Value root, Value input,
                      Attribute begin, Attribute size);
Value CreateUnitStrides(PatternRewriter& rewriter, Value root, Value input);

// Whether the split of `results` would verify as vtl.pseudo_split: a positive
// 32-bit "num_splits" equal to the result count, a single-element i32
// split_dim, and, when that is a constant and the input static, an axis in
// range that the count divides evenly, with results of the pieces' shape.
bool SplitFits(ValueRange results, Value split_dim, Value value,
               Attribute num_splits);

// The element types whose single-piece splits are removed: f32, i16, i32,
// i64 and quantized types of 8-bit storage.
bool IsSplitElementType(Value value);

// Whether the fill's constant can be built: non-negative dims of a
// representable element count, a dense rank-0 value, and the root's type
// holding that shape and element type (or a quantized type stored in it).
bool FillFits(Value root, Attribute dims, Attribute value);

// The splat constant of the fill, at the root's location.
Value CreateFill(PatternRewriter& rewriter, Value root, Attribute dims,
                 Attribute value);

// Whether the pack can be built: ranked inputs all of the first one's type
// and an axis in [-(rank + 1), rank].
bool PackFits(Value root, Attribute axis);

// The inputs reshaped to the packed type and, for several, concatenated
// along the axis.
Value CreatePack(PatternRewriter& rewriter, Value root, Attribute axis);

// Whether the tile can be built: a ranked input with one multiple per axis,
// repetition only on the last three axes, something to build (a 0 or a
// multiple of at least 2), a 0 only on an integer or float input, and the
// chain ending at the root's type.
bool TileFits(Value root, Value input, Attribute multiples);

// A rank-0 zero for a 0 multiple; else one vtl.concatenation per repeated
// axis.
Value CreateTile(PatternRewriter& rewriter, Value root, Value input,
                 Attribute multiples);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_LEGALIZE_TFL_NATIVE_HELPERS_SLICING_H_
