/*
 * Decides whether the pieces held by tiles follow one another in a tensor's dense layout, and
 * joins them into one region if they do. MergeTileRegions returns without merging at the first
 * check that fails. Containment is judged on each dimension's bounds, contiguity on linear offsets
 * in the box.
 */
#include "model/shapes/region_tiling.h"

#include "support/check.h"

namespace korvex::model {
namespace {

Interval HullOrEmpty(const IndexRange& range) {
  // Tested first because a range without segments has no first index to read.
  if (range.segments.empty() || RangeSize(range) <= 0) return kEmptyInterval;
  return Interval{RangeFirst(range), RangeLast(range)};
}

}  // namespace

std::array<Interval, 4> RegionToIntervals(const Region& region) {
  return {HullOrEmpty(region.batch), HullOrEmpty(region.y),
          HullOrEmpty(region.x), HullOrEmpty(region.z)};
}

bool BoxContainsRegion(const StridedBox& box, const Region& region) {
  const std::array<Interval, 4> intervals = RegionToIntervals(region);
  for (int p = 0; p < 4; ++p) {
    if (!IntervalContains(box.intervals[p], intervals[p])) return false;
  }
  return true;
}

bool RegionsTileContiguously(const std::vector<Region>& regions,
                             const StridedBox& box) {
  int64_t next = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& region = regions[i];
    if (!RegionIsValid(region) || !BoxContainsRegion(box, region)) {
      return false;
    }
    const Interval offsets = StridedBoxOffsetRange(box, region);
    if (i > 0 && offsets.first != next) return false;
    // Widened before adding, so an offset of 2147483647 does not overflow.
    next = int64_t{offsets.last} + 1;
  }
  return true;
}

void MergeTileRegions(const Region& reference, int32_t granularity,
                      int32_t element_bytes, std::vector<Region>& regions) {
  if (regions.empty()) return;
  if (regions.size() > 1) {
    for (size_t i = 0; i + 1 < regions.size(); ++i) {
      // Six one-byte elements at granularity 4 leave 2, so nothing merges.
      if (element_bytes * RegionSize(regions[i]) % granularity != 0) return;
    }
  }
  const StridedBox box = MakeStridedBox(reference);
  if (RangeSize(reference.batch) == 1 && RangeSize(reference.y) == 1 &&
      RangeSize(reference.x) == 1) {
    // With reference z [0:9], a last tile of [8:11] becomes [8:9]; uncut, it would fail the
    // containment check below.
    regions.back().z = RangeIntersect(regions.back().z, reference.z);
  }
  for (const Region& region : regions) {
    if (!BoxContainsRegion(box, region)) return;
  }
  if (!RegionsTileContiguously(regions, box) ||
      StridedBoxOffsetRange(box, regions.front()).first != box.offset) {
    return;
  }
  Region merged = regions.front();
  RegionHull(&merged, regions.back());
  regions = {merged};
}

}  // namespace korvex::model
