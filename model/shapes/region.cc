/*
 * Does index arithmetic on four-dimensional regions and maps their points to offsets and back
 * through strided boxes. A region holds one IndexRange per dimension and may carry a box, which
 * MakeStridedBox derives from the ranges; SetDimension changes a range and leaves the box as it
 * was. Hull, intersection and subtraction work one dimension at a time, and the unions build on
 * them. Dimension numbers run from z at 0 to batch at 3, while box and point arrays run the other
 * way.
 */
#include "model/shapes/region.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex::model {
namespace {

// Box arrays and points are in batch, y, x, z order: dimension number d sits
// at position 3 - d.
int PositionOf(int dimension) {
  KORVEX_CHECK(dimension >= 0 && dimension < 4);
  return 3 - dimension;
}

bool AnyPadding(const Region& region) {
  for (int d = 0; d < 4; ++d) {
    if (RangeHasPadding(region.range(d))) return true;
  }
  return false;
}

int64_t FirstIndexOrZero(const IndexRange& range) {
  return range.segments.empty() ? 0 : range.segments.front().first;
}

}  // namespace

// One empty interval or zero stride makes the whole box count as absent. StridedBoxPointOf relies
// on this, as it divides by each stride.
bool StridedBox::is_set() const {
  for (int p = 0; p < 4; ++p) {
    if (intervals[p].empty() || strides[p] == 0) return false;
  }
  return true;
}

// Dense means each stride equals the extent times the stride of the next inner dimension, starting
// from 1 at z. Sizes y 2, x 3, z 4 need strides 1 for z, 4 for x, 12 for y and 24 for batch. The
// offset plays no part.
bool StridedBox::is_dense() const {
  // Positions: 0 batch, 1 y, 2 x, 3 z.
  return strides[3] == 1 && strides[2] == intervals[3].size() &&
         strides[1] == intervals[2].size() * strides[2] &&
         strides[0] == intervals[1].size() * strides[1];
}

// Raises one stride and lets the outer strides follow. Those must already be packed, and the new
// value must not be smaller than the old. With sizes y 2, x 3, z 4, raising x from 4 to 8 moves y
// from 12 to 24 and batch from 24 to 48.
void StridedBox::RaiseStride(int dimension, int32_t stride) {
  KORVEX_CHECK(dimension >= 0 && dimension <= 3);
  // Dimension d sits at position 3 - d; its outer neighbour one before.
  const int position = 3 - dimension;
  for (int p = position - 1; p >= 0; --p) {
    KORVEX_CHECK(strides[p] == intervals[p + 1].size() * strides[p + 1]);
  }
  KORVEX_CHECK(strides[position] <= stride);
  strides[position] = stride;
  for (int p = position - 1; p >= 0; --p) {
    strides[p] = static_cast<int32_t>(intervals[p + 1].size() * strides[p + 1]);
  }
}

bool operator==(const StridedBox& a, const StridedBox& b) {
  return a.intervals == b.intervals && a.strides == b.strides &&
         a.offset == b.offset;
}

IndexRange& Region::range(int dimension) {
  switch (dimension) {
    case 0:
      return z;
    case 1:
      return x;
    case 2:
      return y;
    case 3:
      return batch;
  }
  Fatal("dimension number out of range");
}

const IndexRange& Region::range(int dimension) const {
  return const_cast<Region*>(this)->range(dimension);
}

Region& Region::SetDimension(int dimension, const Interval& interval) {
  IndexRange& target = range(dimension);
  target = IndexRange();
  target.segments.push_back(IndexSegment{false, interval.first, interval.last});
  return *this;
}

Region& Region::SetDimensionRange(int dimension, int64_t n) {
  IndexRange& target = range(dimension);
  target = IndexRange();
  RangeAppend(&target, /*padding=*/false, n);
  return *this;
}

bool Region::MatchesStridedBox() const {
  if (!box.is_set() || !box.is_dense()) return false;
  return RegionSameBounds(
      *this, RegionFromIntervals(box.intervals[0], box.intervals[1],
                                 box.intervals[2], box.intervals[3]));
}

const StridedBox& Region::CheckedStridedBox() const {
  KORVEX_CHECK(box.is_set());
  return box;
}

bool operator==(const Region& a, const Region& b) {
  for (int d = 0; d < 4; ++d) {
    if (a.range(d) != b.range(d)) return false;
  }
  if (!a.box.is_set() && !b.box.is_set()) return true;
  return a.box.is_set() && b.box.is_set() && a.box == b.box;
}

DenseRegion::DenseRegion(int64_t batch, int64_t y, int64_t x, int64_t z) {
  RangeAppend(&this->batch, false, batch);
  RangeAppend(&this->y, false, y);
  RangeAppend(&this->x, false, x);
  RangeAppend(&this->z, false, z);
}

DenseRegion MakeRegionFromShape(const std::vector<int32_t>& dims) {
  KORVEX_CHECK(dims.size() == 4);
  for (int32_t n : dims) KORVEX_CHECK(n >= 1);
  return DenseRegion(dims[0], dims[1], dims[2], dims[3]);
}

// Collapses every range into its hull, so separate segments and padding marks are lost; CopyOf is
// the way to keep them. An invalid region fails the check.
DenseRegion::DenseRegion(const Region& region) : Region(region) {
  KORVEX_CHECK(RegionIsValid(region));
  MakeDenseRanges(this);
}

DenseRegion DenseRegion::CopyOf(const Region& region) {
  DenseRegion copy;
  copy.batch = region.batch;
  copy.y = region.y;
  copy.x = region.x;
  copy.z = region.z;
  if (region.box.is_set()) copy.box = region.box;
  return copy;
}

Region RegionFromIntervals(const Interval& batch, const Interval& y,
                           const Interval& x, const Interval& z) {
  Region region;
  region.SetDimension(3, batch);
  region.SetDimension(2, y);
  region.SetDimension(1, x);
  region.SetDimension(0, z);
  return region;
}

// Walks from z outwards with `a` as the running stride. An alignment rounds a dimension's own
// stride up to a multiple before it is stored, and the outer strides build on the rounded value.
// For sizes x 3, z 10 and an alignment of 16 on dimension 1, z gets stride 1, x gets 16 instead of
// 10, and y gets 48.
StridedBox MakeStridedBox(const Region& region,
                          const std::map<int, int32_t>& alignments) {
  KORVEX_CHECK(RegionIsValid(region));
  StridedBox box;
  int64_t a = 1;
  for (int d = 0; d < 4; ++d) {
    const int p = PositionOf(d);
    box.intervals[p] = RangeHullInterval(region.range(d));
    const auto alignment = alignments.find(d);
    if (alignment != alignments.end()) {
      const int64_t e = alignment->second;
      a = (a + e - 1) / e * e;
    }
    box.strides[p] = static_cast<int32_t>(a);
    a *= RangeSize(region.range(d));
  }
  return box;
}

Region& RegionUpdateBox(Region* region) {
  region->box = MakeStridedBox(*region);
  return *region;
}

Region RegionFromBoxIntervals(const StridedBox& box) {
  return RegionFromIntervals(box.intervals[0], box.intervals[1],
                             box.intervals[2], box.intervals[3]);
}

// Unlike RaiseStride, requires the dimensions inside this one to be packed from stride 1, and
// overwrites the outer strides without checking them. With sizes y 2, x 4, z 10, widening x to 16
// gives y 64 and batch 128.
StridedBox& WidenStride(StridedBox* box, int dimension, int32_t stride) {
  const int p = PositionOf(dimension);
  int64_t dense = 1;
  for (int d = 0; d < dimension; ++d) {
    KORVEX_CHECK(box->strides[PositionOf(d)] == dense);
    dense *= box->intervals[PositionOf(d)].size();
  }
  KORVEX_CHECK(stride >= box->strides[p]);
  box->strides[p] = stride;
  int64_t next = int64_t{stride} * box->intervals[p].size();
  for (int d = dimension + 1; d < 4; ++d) {
    box->strides[PositionOf(d)] = static_cast<int32_t>(next);
    next *= box->intervals[PositionOf(d)].size();
  }
  return *box;
}

Region& MakeDenseRanges(Region* region) {
  for (int d = 0; d < 4; ++d) {
    region->SetDimension(d, RangeHullInterval(region->range(d)));
  }
  return *region;
}

int64_t RegionSize(const Region& region) {
  return RangeSize(region.batch) * RangeSize(region.y) * RangeSize(region.x) *
         RangeSize(region.z);
}

bool RegionIsValid(const Region& region) {
  for (int d = 0; d < 4; ++d) {
    const IndexRange& range = region.range(d);
    if (range.segments.empty() || RangeSize(range) <= 0) return false;
  }
  return true;
}

bool RegionSameBounds(const Region& a, const Region& b) {
  for (int d = 0; d < 4; ++d) {
    if (RangeHullInterval(a.range(d)) != RangeHullInterval(b.range(d))) {
      return false;
    }
  }
  return true;
}

bool RegionContains(const Region& a, const Region& b) {
  for (int d = 0; d < 4; ++d) {
    if (!IntervalContains(RangeHullInterval(a.range(d)),
                          RangeHullInterval(b.range(d)))) {
      return false;
    }
  }
  return true;
}

// Dimensions with equal ranges are skipped; every other one must touch end to start, and exactly
// one such dimension may exist. z 0..3 and z 4..7 qualify, since 3 + 1 is 4. Equal regions count
// none and diagonal neighbours two, so both give false.
bool RegionsAdjacentInOneDimension(const Region& a, const Region& b) {
  int counted = 0;
  for (int d = 0; d < 4; ++d) {
    const IndexRange& ra = a.range(d);
    const IndexRange& rb = b.range(d);
    if (ra == rb) continue;
    const int64_t a_first = FirstIndexOrZero(ra);
    const int64_t b_first = FirstIndexOrZero(rb);
    const int64_t a_end = ra.segments.empty() ? 0 : a_first + RangeSize(ra);
    const int64_t b_end = rb.segments.empty() ? 0 : b_first + RangeSize(rb);
    if (a_end != b_first && b_end != a_first) return false;
    ++counted;
  }
  return counted == 1;
}

bool RegionCanMergeDimensions(const Region& region, int inner, int outer) {
  KORVEX_CHECK(inner < outer);
  if (AnyPadding(region)) return false;
  const IndexRange& inner_range = region.range(inner);
  const IndexRange& outer_range = region.range(outer);
  KORVEX_CHECK(!inner_range.segments.empty() && !outer_range.segments.empty());
  if (RangeFirst(inner_range) != 0 || RangeFirst(outer_range) != 0) {
    return false;
  }
  for (int d = inner + 1; d < outer; ++d) {
    const IndexRange& between = region.range(d);
    if (between.segments.empty() || RangeFirst(between) != 0 ||
        RangeSize(between) != 1) {
      return false;
    }
  }
  if (region.box.is_set()) {
    const StridedBox& box = region.box;
    for (int d = inner + 1; d < outer; ++d) {
      if (box.intervals[PositionOf(d)] != Interval{0, 0}) return false;
    }
    const auto outer_size = static_cast<int32_t>(RangeSize(outer_range));
    if (box.intervals[PositionOf(outer)] != Interval{0, outer_size - 1}) {
      return false;
    }
    if (box.intervals[PositionOf(inner)] != RangeHullInterval(inner_range)) {
      return false;
    }
    // The outer stride has to continue exactly where the inner dimension ends. z 0..3 with stride
    // 1 needs an x stride of 4; an x stride of 8 leaves a gap and refuses the merge.
    if (int64_t{box.strides[PositionOf(outer)]} !=
        int64_t{box.strides[PositionOf(inner)]} * RangeSize(inner_range)) {
      return false;
    }
  }
  return true;
}

Region& RegionMergeDimensions(Region* region, int inner, int outer) {
  KORVEX_CHECK(RegionCanMergeDimensions(*region, inner, outer));
  // The product must be taken before the two SetDimension calls overwrite the ranges. x 0..2 and z
  // 0..3 become x 0..0 and z 0..11, and the point x 2, z 1 at offset 9 becomes z 9.
  const int64_t n =
      RangeSize(region->range(inner)) * RangeSize(region->range(outer));
  region->SetDimension(outer, Interval{0, 0});
  region->SetDimension(inner, Interval{0, static_cast<int32_t>(n - 1)});
  if (region->box.is_set()) {
    StridedBox& box = region->box;
    const int32_t inner_stride = box.strides[PositionOf(inner)];
    box.intervals[PositionOf(inner)] = Interval{0, static_cast<int32_t>(n - 1)};
    for (int d = inner + 1; d <= outer; ++d) {
      box.intervals[PositionOf(d)] = Interval{0, 0};
      box.strides[PositionOf(d)] = static_cast<int32_t>(inner_stride * n);
    }
  }
  return *region;
}

// Coordinates count from the start of each interval, not from 0. With offset 100, x 0..2 at stride
// 4 and z 4..7 at stride 1, the point x 2, z 5 lies at 100 + 8 + 1 = 109. A point outside the box
// fails the check.
int64_t StridedBoxOffsetOf(const StridedBox& box, const RegionPoint& point) {
  KORVEX_CHECK(box.is_set());
  int64_t offset = box.offset;
  for (int p = 0; p < 4; ++p) {
    KORVEX_CHECK(
        IntervalContains(box.intervals[p], Interval{point[p], point[p]}));
    offset += (int64_t{point[p]} - box.intervals[p].first) * box.strides[p];
  }
  return offset;
}

Interval StridedBoxOffsetRange(const StridedBox& box, const Region& region) {
  RegionPoint low;
  RegionPoint high;
  for (int d = 0; d < 4; ++d) {
    const int p = PositionOf(d);
    const IndexRange& range = region.range(d);
    low[p] = RangeFirst(range);
    high[p] = RangeLast(range);
    // With a negative stride the last index has the lowest offset, so the ends swap to keep `low`
    // at the minimum.
    if (box.strides[p] < 0) std::swap(low[p], high[p]);
  }
  return Interval{static_cast<int32_t>(StridedBoxOffsetOf(box, low)),
                  static_cast<int32_t>(StridedBoxOffsetOf(box, high))};
}

// The region is free of gaps when the span from its lowest to its highest offset has as many
// positions as it has elements. x 0..1 and z 0..3 hold 8: an x stride of 4 spans 0..7 and passes,
// a stride of 8 spans 0..11 and fails.
bool StridedBoxCoversContiguously(const StridedBox& box, const Region& region) {
  KORVEX_CHECK(box.is_set());
  int64_t elements = 1;
  for (int d = 0; d < 4; ++d) elements *= RangeSize(region.range(d));
  return StridedBoxOffsetRange(box, region).size() == elements;
}

// Keeps the outermost dimension of `part` that has more than one index and widens everything
// inside it to `whole`. For a `part` at y 2, x 1..2, z 3..4 in a whole with z 0..7, the result is
// y 2, x 1..2, z 0..7.
Region ContiguousHull(const Region& whole, const Region& part) {
  KORVEX_CHECK(RegionIsValid(whole) && RegionIsValid(part));
  Region hull = part;
  int outer = 3;
  while (outer > 0 && RangeSize(part.range(outer)) == 1) --outer;
  for (int d = 0; d < outer; ++d) {
    hull.SetDimension(d, RangeHullInterval(whole.range(d)));
  }
  return hull;
}

absl::StatusOr<RegionPoint> StridedBoxPointOf(const StridedBox& box,
                                              int64_t offset) {
  KORVEX_CHECK(box.is_set());
  KORVEX_CHECK(offset >= 0);
  int64_t rem = offset - box.offset;
  // Largest stride first; on equal strides the outer dimension first.
  std::array<int, 4> order = {0, 1, 2, 3};  // Positions, outer first.
  std::sort(order.begin(), order.end(), [&box](int a, int b) {
    if (box.strides[a] != box.strides[b])
      return box.strides[a] > box.strides[b];
    return a < b;
  });
  RegionPoint point = {0, 0, 0, 0};
  for (int p : order) {
    const Interval& interval = box.intervals[p];
    const int64_t c = interval.first + rem / box.strides[p];
    if (c <= interval.last) {
      point[p] = static_cast<int32_t>(c);
      rem %= box.strides[p];
    }
  }
  for (int p = 0; p < 4; ++p) {
    KORVEX_CHECK(
        IntervalContains(box.intervals[p], Interval{point[p], point[p]}));
  }
  // An offset in a gap between rows carries down to a point that lies
  // elsewhere; refuse it rather than answer a wrong point.
  if (StridedBoxOffsetOf(box, point) != offset) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "Offset %d lies in a gap of box %s.", offset, StridedBoxToString(box)));
  }
  return point;
}

void RegionCheckContainsPoint(const Region& region, const RegionPoint& point) {
  for (int d = 0; d < 4; ++d) {
    const IndexRange& range = region.range(d);
    const int32_t coordinate = point[PositionOf(d)];
    KORVEX_CHECK(RangeFirst(range) <= coordinate &&
                 coordinate <= RangeLast(range));
  }
}

// Moves the box intervals by the same shift as the ranges, so each element keeps its offset. A
// region at z 4..7 in a box with z 0..15 becomes 0..3 in -4..11; the element at z 5 moves to z 1
// and still lies 5 steps from the box start.
Region& RegionShiftToOrigin(Region* region) {
  for (int d = 0; d < 4; ++d) {
    IndexRange& range = region->range(d);
    const int32_t shift = -RangeFirst(range);
    RangeShift(&range, shift);
    if (region->box.is_set()) {
      Interval& interval = region->box.intervals[PositionOf(d)];
      interval.first += shift;
      interval.last += shift;
    }
  }
  return *region;
}

Region RegionWithoutBox(Region region) {
  region.box = StridedBox();
  return region;
}

Region RemoveAllPadding(Region region) {
  for (int d = 0; d < 4; ++d) RangeRemovePadding(&region.range(d));
  return region;
}

Region& RegionHull(Region* a, const Region& b) {
  KORVEX_CHECK(a->box == b.box);
  for (int d = 0; d < 4; ++d) a->range(d) = RangeHull(a->range(d), b.range(d));
  return *a;
}

// The result keeps a single box, so both regions must carry an equal one; callers with differing
// boxes have to clear them first. Regions without a common index leave `a` invalid.
Region& RegionIntersect(Region* a, const Region& b) {
  KORVEX_CHECK(a->box == b.box);
  for (int d = 0; d < 4; ++d) {
    a->range(d) = RangeIntersect(a->range(d), b.range(d));
  }
  return *a;
}

// Cuts off what lies before and after `b` one dimension at a time, then narrows the rest to `b` so
// that later pieces cannot overlap earlier ones. Taking x 1, z 2..3 from x 0..3, z 0..7 gives z
// 0..1 and z 4..7 over all x, then x 0 and x 2..3 at z 2..3. At most eight pieces arise, each with
// the box of `a`.
std::vector<Region> RegionSubtract(const Region& a, const Region& b) {
  Region rem = a;
  std::vector<Region> pieces;
  for (int d = 0; d < 4; ++d) {
    const auto [before, after] = RangeSubtract(rem.range(d), b.range(d));
    for (const IndexRange* part : {&before, &after}) {
      if (!part->segments.empty() && RangeSize(*part) > 0) {
        Region piece = rem;
        piece.range(d) = *part;
        pieces.push_back(piece);
      }
    }
    rem.range(d) = RangeIntersect(rem.range(d), b.range(d));
    if (rem.range(d).segments.empty() || RangeSize(rem.range(d)) <= 0) break;
  }
  return pieces;
}

std::vector<DenseRegion> RegionSubtractDense(const Region& a, const Region& b) {
  std::vector<DenseRegion> dense;
  for (const Region& piece : RegionSubtract(a, b)) {
    dense.push_back(DenseRegion::CopyOf(piece));
  }
  return dense;
}

namespace {

// How the union of two valid regions is made.
enum class UnionForm { kApart, kFirst, kSecond, kHull, kFirstAndRest };

UnionForm UnionFormOf(const Region& a, const Region& b) {
  std::array<Interval, 4> ha;
  std::array<Interval, 4> hb;
  for (int d = 0; d < 4; ++d) {
    ha[d] = RangeHullInterval(a.range(d));
    hb[d] = RangeHullInterval(b.range(d));
  }
  // The first dimension without overlap settles it: the regions either touch along that one
  // dimension or are apart. RegionsAdjacentInOneDimension looks at all four, so one call is
  // enough.
  for (int d = 0; d < 4; ++d) {
    if (IntervalOverlaps(ha[d], hb[d])) continue;
    if (!RegionsAdjacentInOneDimension(a, b)) return UnionForm::kApart;
    break;
  }
  bool a_contains_b = true;
  bool b_contains_a = true;
  int differing = 0;
  for (int d = 0; d < 4; ++d) {
    a_contains_b = a_contains_b && IntervalContains(ha[d], hb[d]);
    b_contains_a = b_contains_a && IntervalContains(hb[d], ha[d]);
    if (a.range(d) != b.range(d)) ++differing;
  }
  if (a_contains_b) return UnionForm::kFirst;
  if (b_contains_a) return UnionForm::kSecond;
  // With at most one differing dimension the hull adds no foreign elements: z 0..3 and z 2..7 in
  // the same row join to z 0..7.
  if (differing < 2) return UnionForm::kHull;
  return UnionForm::kFirstAndRest;
}

}  // namespace

std::vector<Region> RegionUnion(const Region& a, const Region& b) {
  if (!RegionIsValid(a)) return {b};
  if (!RegionIsValid(b)) return {a};
  switch (UnionFormOf(a, b)) {
    case UnionForm::kApart:
      return {a, b};
    case UnionForm::kFirst:
      return {a};
    case UnionForm::kSecond:
      return {b};
    case UnionForm::kHull: {
      Region hull = a;
      RegionHull(&hull, b);
      return {hull};
    }
    case UnionForm::kFirstAndRest:
      break;
  }
  std::vector<Region> result = {a};
  for (Region& piece : RegionSubtract(b, a)) result.push_back(std::move(piece));
  return result;
}

std::optional<Region> SingleRegionUnion(const Region& a, const Region& b) {
  if (!RegionIsValid(a)) return b;
  if (!RegionIsValid(b)) return a;
  switch (UnionFormOf(a, b)) {
    case UnionForm::kFirst:
      return a;
    case UnionForm::kSecond:
      return b;
    case UnionForm::kHull: {
      Region hull = a;
      RegionHull(&hull, b);
      return hull;
    }
    case UnionForm::kApart:
    case UnionForm::kFirstAndRest:
      break;
  }
  // The rest of b outside a is never empty here: b's hull lies outside
  // a's.
  return std::nullopt;
}

// From batch inwards, equal coordinates pin a dimension to one index, the first difference sets
// the span, and the dimensions inside keep their full range. With x 0..3 and z 0..7, the points x
// 1, z 6 and x 2, z 3 give x 1..2 and z 0..7, which holds more than the points between them.
DenseRegion RegionBetweenPoints(const Region& region, const RegionPoint& first,
                                const RegionPoint& last) {
  RegionCheckContainsPoint(region, first);
  RegionCheckContainsPoint(region, last);
  DenseRegion result;
  static_cast<Region&>(result) = region;
  for (int p = 0; p < 4; ++p) {
    KORVEX_CHECK(last[p] >= first[p]);
    result.SetDimension(3 - p, Interval{first[p], last[p]});
    if (first[p] != last[p]) break;
  }
  return result;
}

// Needs a set box, and both offsets must fall on elements rather than in gaps, or the checks fail.
// The result covers whole inner rows, so it may hold offsets outside the given range.
DenseRegion RegionOfOffsetRange(const Region& region, int64_t first_offset,
                                int64_t last_offset) {
  const StridedBox& box = region.CheckedStridedBox();
  const absl::StatusOr<RegionPoint> first =
      StridedBoxPointOf(box, first_offset);
  const absl::StatusOr<RegionPoint> last = StridedBoxPointOf(box, last_offset);
  KORVEX_CHECK(first.ok() && last.ok());
  return RegionBetweenPoints(region, *first, *last);
}

std::string JoinFourInts(const std::array<int32_t, 4>& values,
                         const std::string& separator) {
  return absl::StrJoin(values, separator);
}

std::string StridedBoxToString(const StridedBox& box) {
  std::string text = "i=";
  for (const Interval& interval : box.intervals) {
    absl::StrAppend(&text, IntervalToString(interval));
  }
  absl::StrAppend(&text, ",s=", JoinFourInts(box.strides, "/"),
                  ",o=", box.offset);
  return text;
}

std::string RegionCheckMessage(const std::string& check, const Region& a,
                               const Region& b) {
  return check + " " + RegionToString(a) + " vs. " + RegionToString(b);
}

std::string RegionToString(const Region& region) {
  if (!RegionIsValid(region)) return "(INVALID)";
  std::string text;
  const bool padded = AnyPadding(region);
  for (int d = 3; d >= 0; --d) {
    absl::StrAppend(
        &text, padded ? IndexRangeToString(region.range(d))
                      : IntervalToString(RangeHullInterval(region.range(d))));
  }
  if (region.box.is_set()) {
    absl::StrAppend(&text, region.MatchesStridedBox() ? "p" : "?", " ",
                    StridedBoxToString(region.box));
  }
  return text;
}

std::string RegionsToString(const std::vector<Region>& regions,
                            const std::string& separator) {
  return absl::StrJoin(regions, separator,
                       [](std::string* out, const Region& region) {
                         out->append(RegionToString(region));
                       });
}

// Prints sizes instead of bounds and, unlike RegionToString, does not test validity. Batch 0..0, y
// 0..0, x 0..2 and z 4..7 give [1][1][3][4].
std::string RegionShapeToString(const Region& region) {
  std::string text;
  const bool padded = AnyPadding(region);
  for (int d = 3; d >= 0; --d) {
    if (padded) {
      absl::StrAppend(&text, IndexRangeToShortString(region.range(d)));
    } else {
      absl::StrAppend(&text, "[", RangeSize(region.range(d)), "]");
    }
  }
  return text;
}

}  // namespace korvex::model
