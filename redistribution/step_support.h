#ifndef KORVEX_REDISTRIBUTION_STEP_SUPPORT_H_
#define KORVEX_REDISTRIBUTION_STEP_SUPPORT_H_

// Small piece operations the redistribution steps and graphs share. Pieces
// are compared by their first..last intervals, whatever their padding and
// layouts.

#include <cstdint>
#include <optional>

#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex::tiles {

// The region without its box.
model::Region RangesOnly(model::Region region);
// The ranges of `ranges` laid out by `box`.
model::Region WithBox(const model::Region& ranges,
                      const model::StridedBox& box);

// The common part of two pieces' intervals, as one valid run per dimension
// without a box; nothing when they do not meet in every dimension or one
// of them is not a valid Region.
std::optional<model::Region> PieceOverlap(const model::Region& a,
                                          const model::Region& b);
// The hull of two pieces' intervals without a box; an invalid piece counts
// as nothing.
model::Region PieceHull(const model::Region& a, const model::Region& b);

// The single piece of a tile; fatal unless it holds exactly one.
const model::Region& OnlyRegionAt(const model::TensorDistribution& d,
                                  const model::TilePosition& p);

// The largest per-tile footprint: one more than the highest element offset
// a tile's pieces occupy; 0 without pieces.
int32_t LargestTileFootprint(const model::TensorDistribution& d);

// Fatal unless both distributions span equal tile regions, the message
// printing both.
void CheckSameTileRegions(const model::TensorDistribution& a,
                          const model::TensorDistribution& b);

// Both allocation ids absent, or both present and equal.
inline bool SameAllocation(const model::TensorDistribution& a,
                           const model::TensorDistribution& b) {
  return a.allocation_id == b.allocation_id;
}

}  // namespace korvex::tiles

#endif  // KORVEX_REDISTRIBUTION_STEP_SUPPORT_H_
