#ifndef KORVEX_MLIR_LAYER_IR_SHAPE_HELPERS_H_
#define KORVEX_MLIR_LAYER_IR_SHAPE_HELPERS_H_

#include <cstdint>
#include <optional>

#include "llvm/ADT/ArrayRef.h"
#include "llvm/ADT/SmallVector.h"
#include "mlir/IR/BuiltinAttributes.h"
#include "mlir/IR/Location.h"
#include "mlir/IR/Types.h"
#include "mlir/IR/Value.h"

namespace mlir::veltran_layer {

// The shapes and types the operations and passes share. Preconditions
// named here are the caller's to check; a broken one is fatal.

// The shape of a shaped type of rank 4 or 1.
llvm::ArrayRef<int64_t> GetShapeOfRank1Or4(Type type);

// Dimension `index` of a ranked shaped type, else `fallback`: derived
// attributes of malformed operations must not read out of range.
int64_t DimensionOr(Type type, int64_t index, int64_t fallback);
// Dimension rank - `back`, else `fallback`.
int64_t DimensionFromBackOr(Type type, int64_t back, int64_t fallback);

// The static shape of `value`; fails otherwise, with "operand doesn't have
// a static shape: <type>" at `location` when one is given.
FailureOr<llvm::SmallVector<int64_t>> GetStaticOperandShape(
    std::optional<Location> location, Value value);

// The element type of a shaped type, else the type itself.
Type GetElementTypeOrSelf(Type type);

// The tensor type (ranked or unranked) with `element` in place of its
// element type; other types are fatal.
Type CloneTensorTypeWithElementType(Type type, Type element);

// A copy of `shape` whose dimension `axis` (in [-rank, rank)) is `size`.
llvm::SmallVector<int64_t> ReplaceShapeDimension(llvm::ArrayRef<int64_t> shape,
                                                 int32_t axis, int64_t size);

// A copy of `shape` with every dimension `axes` names set to 1: the shape of
// a reduction that keeps its reduced dimensions.
llvm::SmallVector<int64_t> ShapeWithAxesSetToOne(llvm::ArrayRef<int64_t> shape,
                                                 DenseIntElementsAttr axes);

// The coordinates of row-major element `index` of `shape`.
llvm::SmallVector<int64_t> DelinearizeIndex(int64_t index,
                                            llvm::ArrayRef<int64_t> shape);

// The begin index of one axis of a strided slice: masked, the first element
// the stride walks from; else a negative begin counts from the end, clamped
// to [0, size - 1]. A stride of 0 counts as negative.
int32_t CanonicalizeStridedSliceBegin(int32_t begin_mask, int32_t begin,
                                      int32_t stride, int32_t size,
                                      int32_t axis);

// The exclusive end of one axis, given the canonical begin: masked, past the
// last element the stride walks to; shrunk, one past the begin; clamped to
// [0, size] for a positive stride and [-1, size - 1] otherwise.
int32_t CanonicalizeStridedSliceEnd(int32_t end_mask, int32_t shrink_mask,
                                    int32_t end, int32_t stride, int32_t size,
                                    int32_t axis, int32_t canonical_begin);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_IR_SHAPE_HELPERS_H_
