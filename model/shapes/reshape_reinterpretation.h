#ifndef KORVEX_MODEL_SHAPES_RESHAPE_REINTERPRETATION_H_
#define KORVEX_MODEL_SHAPES_RESHAPE_REINTERPRETATION_H_

#include <optional>
#include <vector>

#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"

// Distributed tensors read under another shape without moving data: the
// pieces a tile holds described again after a reshape, a block mapping, a
// slice or a shift.

namespace korvex::model {

// The pieces of `target` that occupy the same elements as `piece` of
// `source`, each with a box locating it within the piece's own memory.
std::vector<Region> ReinterpretSliceForReshape(const Region& source,
                                               const Region& target,
                                               const Region& piece);

// Splits the linear layout held in dimension `split` of `region` by the
// target's dimensions from `split` inwards; equal parts stay together.
std::vector<Region> ReinterpretForReshape(const Region& region,
                                          const Region& target, int split);

// ReinterpretSliceForReshape of each tile's first piece.
TensorDistribution ReshapeSliceDistribution(const Region& source,
                                            const Region& target,
                                            const TensorDistribution& d);

// A whole block of shape `from` becomes the block of shape `to` at the same
// block position, densely laid out at the piece's offset.
Region MapBlockPiece(const Region& from, const Region& to, const Region& piece);
TensorDistribution BlockDistribution(const Region& from, const Region& to,
                                     const TensorDistribution& d);

// The pieces re-based on `slice` (indices relative to its start) and cut to
// `target`; pieces outside the slice are dropped.
TensorDistribution ReinterpretDistribution(const Region& target,
                                           const Region& slice,
                                           const TensorDistribution& d);

// Every piece (and its box) moved by `shift` (batch, y, x, z).
TensorDistribution ShiftDistribution(const RegionPoint& shift,
                                     const TensorDistribution& d);

// Merges Regions pairwise while any two unite into one.
std::vector<Region> MergeRegions(const std::vector<Region>& regions);
// The single Region a list merges into (a default Region for none), or
// nothing when it stays in several.
std::optional<Region> MergedRegion(const std::vector<Region>& regions);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_RESHAPE_REINTERPRETATION_H_
