/*
 * Helpers that combine two pieces through the hulls of their ranges, swap a piece's layout and
 * check distributions. They return new values or references and leave their arguments unchanged;
 * broken expectations end in Fatal.
 */
#include "redistribution/step_support.h"

#include <algorithm>
#include <vector>

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::tiles {

using model::Interval;
using model::Region;

Region RangesOnly(Region region) {
  region.box = model::StridedBox();
  return region;
}

Region WithBox(const Region& ranges, const model::StridedBox& box) {
  Region region = ranges;
  region.box = box;
  return region;
}

// Strides within a range are ignored: y [0:3] and [2:5] overlap in [2:3]. Invalid pieces overlap
// nothing, and the result has ranges from the hulls, not the layout of either input.
std::optional<Region> PieceOverlap(const Region& a, const Region& b) {
  if (!model::RegionIsValid(a) || !model::RegionIsValid(b)) {
    return std::nullopt;
  }
  Interval parts[4];
  for (int d = 0; d < 4; ++d) {
    parts[d] = model::IntervalIntersect(model::RangeHullInterval(a.range(d)),
                                        model::RangeHullInterval(b.range(d)));
    if (parts[d].empty()) return std::nullopt;
  }
  // Ranges are numbered from z outwards but the factory takes the batch first, hence the reversed
  // order.
  return model::RegionFromIntervals(parts[3], parts[2], parts[1], parts[0]);
}

Region PieceHull(const Region& a, const Region& b) {
  const bool a_valid = model::RegionIsValid(a);
  const bool b_valid = model::RegionIsValid(b);
  if (!a_valid && !b_valid) return Region();
  Interval parts[4];
  for (int d = 0; d < 4; ++d) {
    const Interval ia = model::RangeHullInterval(a.range(d));
    const Interval ib = model::RangeHullInterval(b.range(d));
    // An invalid piece adds nothing, so the hull is then the other piece's.
    parts[d] = !a_valid ? ib : !b_valid ? ia : model::IntervalHull(ia, ib);
  }
  return model::RegionFromIntervals(parts[3], parts[2], parts[1], parts[0]);
}

// The reference points into d and lives no longer than it.
const Region& OnlyRegionAt(const model::TensorDistribution& d,
                           const model::TilePosition& p) {
  const std::vector<Region>& list = d.pieces.At(p);
  if (list.size() != 1) {
    Fatal(absl::StrCat("tile holds ", list.size(), " pieces, not 1"));
  }
  return list.front();
}

int32_t LargestTileFootprint(const model::TensorDistribution& d) {
  const model::TileGrid<int32_t> sizes = model::TileMemorySizes(d);
  const std::vector<int32_t>& values = sizes.values();
  // An empty grid has no maximum to dereference.
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void CheckSameTileRegions(const model::TensorDistribution& a,
                          const model::TensorDistribution& b) {
  if (!(a.pieces.region() == b.pieces.region())) {
    Fatal(absl::StrCat(model::Region2DToString(a.pieces.region()),
                       model::Region2DToString(b.pieces.region())));
  }
}

}  // namespace korvex::tiles
