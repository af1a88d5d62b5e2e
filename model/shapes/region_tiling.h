#ifndef KORVEX_MODEL_SHAPES_REGION_TILING_H_
#define KORVEX_MODEL_SHAPES_REGION_TILING_H_

// How the pieces that tiles hold lie in a tensor's dense layout: whether
// they sit inside it, and whether they follow one another without gaps so
// that they read back as one stretch.

#include <array>
#include <cstdint>
#include <vector>

#include "model/shapes/index_range.h"
#include "model/shapes/region.h"

namespace korvex::model {

// [first : last] of each range, in the order batch, y, x, z; an empty
// range gives [0 : -1].
std::array<Interval, 4> RegionToIntervals(const Region& region);

// Every range's [first : last] lies in the box's interval of its dimension
// (an empty range always does).
bool BoxContainsRegion(const StridedBox& box, const Region& region);

// Every region is valid, lies in the box, and each begins one past the
// last offset of the one before.
bool RegionsTileContiguously(const std::vector<Region>& regions,
                             const StridedBox& box);

// Replaces the regions by their hull when together they fill a stretch of
// the dense layout of `reference` from its start: each but the last must
// hold a multiple of `granularity` bytes (`element_bytes` per element), all
// must lie in the reference and follow one another. When the reference
// extends only in z, the last region is first cut to the reference's z.
// Padded ranges are a broken contract.
void MergeTileRegions(const Region& reference, int32_t granularity,
                      int32_t element_bytes, std::vector<Region>& regions);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_REGION_TILING_H_
