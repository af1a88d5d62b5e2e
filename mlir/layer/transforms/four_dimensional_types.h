#ifndef KORVEX_MLIR_LAYER_TRANSFORMS_FOUR_DIMENSIONAL_TYPES_H_
#define KORVEX_MLIR_LAYER_TRANSFORMS_FOUR_DIMENSIONAL_TYPES_H_

// The back end sees tensors of four extents: batch, y, x, z. Lower ranks
// get extents of 1 (in front, or behind a kept batch); higher ranks fold
// their leading extents into one.

#include <cstdint>
#include <optional>

#include "mlir/IR/Types.h"

namespace mlir::veltran_layer {

// The four-dimensional form of `type`: ranks 0-3 padded with 1s in front,
// or, with `batch` and rank 1-3, behind the first extent; ranks of 5 and
// more fold the leading extents into the first (dynamic when one of them
// is). Anything but a ranked tensor comes back unchanged. Null when a
// folded extent does not fit in 32 bits.
Type NormalizeTypeTo4D(Type type, bool batch);

// `axis` of a rank-`old_rank` tensor at the same distance from the end of
// a rank-`new_rank` one; none when it lies outside either rank. None too
// for the batch of the batch-aware form (`batch_form`, old rank below 4):
// counted from the end it would land on an inserted extent of 1, and the
// operations take no batch axis.
std::optional<int32_t> CarryAxisOver(int64_t axis, int64_t old_rank,
                                     int64_t new_rank, bool batch_form);

}  // namespace mlir::veltran_layer

#endif  // KORVEX_MLIR_LAYER_TRANSFORMS_FOUR_DIMENSIONAL_TYPES_H_
