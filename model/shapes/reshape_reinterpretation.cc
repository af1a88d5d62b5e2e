#include "model/shapes/reshape_reinterpretation.h"

#include <algorithm>
#include <array>
#include <string>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::model {
namespace {

int PositionOf(int dimension) { return 3 - dimension; }

IndexRange Run(int32_t first, int32_t last) {
  IndexRange range;
  range.segments = {IndexSegment{false, first, last}};
  return range;
}

RegionPoint FirstPoint(const Region& region) {
  return {RangeFirst(region.batch), RangeFirst(region.y), RangeFirst(region.x),
          RangeFirst(region.z)};
}

// The consecutive chunks of `size` positions of a range that starts at 0,
// each moved to start at 0, one after the other: what restricting the range
// to each chunk gives, in one walk over the range where restricting it
// chunk by chunk walks all of it for every chunk.
class RangeChunks {
 public:
  RangeChunks(const IndexRange& range, int64_t size)
      : range_(range),
        size_(size),
        whole_periods_(size % RangeSpan(range) == 0) {
    KORVEX_CHECK(RangeFirst(range) == 0 && size > 0);
  }

  IndexRange Next() {
    IndexRange chunk;
    if (whole_periods_) {
      // Whole periods keep their pattern and repeat it.
      chunk.segments = range_.segments;
      chunk.multiplier = static_cast<int32_t>(size_ / RangeSpan(range_));
      return chunk;
    }
    for (int64_t needed = size_; needed > 0;) {
      KORVEX_CHECK(period_ < range_.multiplier);
      const IndexSegment& segment = range_.segments[segment_];
      const int64_t taken = std::min(segment.size() - used_, needed);
      RangeAppend(&chunk, segment.padding, taken);
      needed -= taken;
      used_ += taken;
      if (used_ < segment.size()) continue;
      used_ = 0;
      if (++segment_ == range_.segments.size()) {
        segment_ = 0;
        ++period_;
      }
    }
    return chunk;
  }

 private:
  const IndexRange& range_;
  const int64_t size_;
  const bool whole_periods_;
  // Where the next chunk starts: a period, a segment of it and the
  // positions of that segment already handed out.
  int32_t period_ = 0;
  size_t segment_ = 0;
  int64_t used_ = 0;
};

std::string Texts(const std::vector<Region>& regions) {
  std::vector<std::string> texts;
  for (const Region& region : regions) texts.push_back(RegionToString(region));
  return absl::StrJoin(texts, " ");
}

}  // namespace

std::vector<Region> ReinterpretForReshape(const Region& region,
                                          const Region& target, int split) {
  KORVEX_CHECK(split >= 0 && split < 4);
  const IndexRange& q = region.range(split);
  std::vector<Region> pieces;
  if (split == 0) {
    for (const Interval& run : RangeValidIntervals(q)) {
      Region piece = region;
      piece.z = Run(run.first, run.last);
      piece.box.intervals[PositionOf(0)] = run;
      piece.box.strides[PositionOf(0)] = 1;
      pieces.push_back(piece);
    }
    return pieces;
  }
  const IndexRange& target_range = target.range(split);
  KORVEX_CHECK(!target_range.segments.empty() && RangeFirst(target_range) == 0);
  const int64_t n = RangeSize(target_range);
  const std::string indent(2 * split, ' ');
  KORVEX_VLOG(3) << absl::StrFormat(
      "%sReinterpret: source %s, split dim %d, target shape %s", indent,
      RegionToString(region), split, RegionToString(target));
  KORVEX_CHECK(n > 0 && RangeSize(q) % n == 0);
  const int64_t g = RangeSize(q) / n;
  // Neighbouring equal chunks form one group of coordinates.
  std::vector<std::pair<Interval, IndexRange>> groups;
  RangeChunks chunks(q, g);
  for (int64_t i = 0; i < n; ++i) {
    IndexRange chunk = chunks.Next();
    if (!groups.empty() && groups.back().second == chunk) {
      ++groups.back().first.last;
    } else {
      groups.push_back(
          {Interval{static_cast<int32_t>(i), static_cast<int32_t>(i)}, chunk});
    }
  }
  if (VerboseEnabled(3)) {
    std::string text;
    for (const auto& [interval, pattern] : groups) {
      text += absl::StrFormat("%s(%s) ", IntervalToString(interval),
                              IndexRangeToString(pattern));
    }
    KORVEX_VLOG(3) << absl::StrFormat("%s  splits: %s", indent, text);
  }
  for (const auto& [interval, pattern] : groups) {
    Region sub = region;
    sub.range(split) = Run(interval.first, interval.last);
    sub.box.intervals[PositionOf(split)] = interval;
    sub.box.strides[PositionOf(split)] =
        static_cast<int32_t>(RangeValidSize(pattern));
    sub.range(split - 1) = pattern;
    std::vector<Region> inner = ReinterpretForReshape(sub, target, split - 1);
    pieces.insert(pieces.end(), inner.begin(), inner.end());
  }
  return pieces;
}

std::vector<Region> ReinterpretSliceForReshape(const Region& source,
                                               const Region& target,
                                               const Region& piece) {
  KORVEX_CHECK(RegionContains(source, piece));
  const StridedBox source_box = MakeStridedBox(source);
  // The offsets of the piece's points in the source, in point order: the
  // piece's valid runs of the source's linear layout.
  const std::array<Interval, 4> hull = {
      RangeHullInterval(piece.batch), RangeHullInterval(piece.y),
      RangeHullInterval(piece.x), RangeHullInterval(piece.z)};
  // The innermost dimensions whose points follow each other in the source
  // are one run of offsets, taken at once.
  int run_from = 4;
  int64_t run = 1;
  while (run_from > 0 && source_box.strides[run_from - 1] == run) {
    --run_from;
    run *= hull[run_from].size();
  }
  IndexRange layout;
  int64_t previous = -1;
  RegionPoint first = {hull[0].first, hull[1].first, hull[2].first,
                       hull[3].first};
  RegionPoint last = first;
  for (int p = run_from; p < 4; ++p) last[p] = hull[p].last;
  const bool empty = std::any_of(hull.begin(), hull.end(),
                                 [](const Interval& i) { return i.empty(); });
  while (!empty) {
    const int64_t offset = StridedBoxOffsetOf(source_box, first);
    KORVEX_CHECK(offset > previous);
    KORVEX_CHECK(StridedBoxOffsetOf(source_box, last) == offset + run - 1);
    RangeAppend(&layout, true, offset - previous - 1);
    RangeAppend(&layout, false, run);
    previous = offset + run - 1;
    // The next run: the outer dimensions counted like the digits of a
    // number, the innermost of them fastest.
    int p = run_from - 1;
    while (p >= 0 && first[p] == hull[p].last) {
      first[p] = last[p] = hull[p].first;
      --p;
    }
    if (p < 0) break;
    last[p] = ++first[p];
  }
  const int64_t total = RegionSize(source);
  KORVEX_CHECK(total == RegionSize(target));
  RangeAppend(&layout, true, total - RangeSize(layout));
  KORVEX_VLOG(3) << absl::StrFormat(
      "Reinterpret slice for reshape: source %s, dest %s, linear layout %s",
      RegionToString(source), RegionToString(target),
      IndexRangeToString(layout));
  Region linear;
  linear.batch = layout;
  linear.box = source_box;
  std::vector<Region> pieces = ReinterpretForReshape(linear, target, 3);
  KORVEX_CHECK(piece.MatchesStridedBox());
  const StridedBox target_box = MakeStridedBox(target);
  for (Region& part : pieces) {
    KORVEX_CHECK(part.box.is_set() && RegionIsValid(part));
    const int64_t target_offset =
        StridedBoxOffsetOf(target_box, FirstPoint(part));
    const absl::StatusOr<RegionPoint> source_point =
        StridedBoxPointOf(source_box, target_offset);
    KORVEX_CHECK(source_point.ok());
    part.box.offset =
        static_cast<int32_t>(StridedBoxOffsetOf(piece.box, *source_point));
  }
  return pieces;
}

TensorDistribution ReshapeSliceDistribution(const Region& source,
                                            const Region& target,
                                            const TensorDistribution& d) {
  TensorDistribution result(d.pieces.region());
  for (const TilePosition& p : d.NonEmptyPositions()) {
    result.pieces.At(p) =
        ReinterpretSliceForReshape(source, target, d.pieces.At(p).front());
  }
  return result;
}

Region MapBlockPiece(const Region& from, const Region& to,
                     const Region& piece) {
  Region c = RegionWithoutBox(piece);
  KORVEX_CHECK(RegionIsValid(c));
  Region at_origin = c;
  RegionShiftToOrigin(&at_origin);
  KORVEX_CHECK(at_origin == from);
  KORVEX_CHECK(!RegionHasPadding(piece) && piece.MatchesStridedBox());
  Region result;
  for (int d = 0; d < 4; ++d) {
    IndexRange range = piece.range(d);
    RangeDivide(&range, static_cast<int32_t>(RangeSize(from.range(d))));
    RangeScale(&range, static_cast<int32_t>(RangeSize(to.range(d))));
    result.range(d) = range;
  }
  result.box = MakeStridedBox(result);
  result.box.offset = piece.box.offset;
  return result;
}

TensorDistribution BlockDistribution(const Region& from, const Region& to,
                                     const TensorDistribution& d) {
  TensorDistribution result(d.pieces.region());
  for (const TilePosition& p : d.NonEmptyPositions()) {
    for (const Region& piece : d.pieces.At(p)) {
      result.pieces.At(p).push_back(MapBlockPiece(from, to, piece));
    }
  }
  return result;
}

TensorDistribution ReinterpretDistribution(const Region& target,
                                           const Region& slice,
                                           const TensorDistribution& d) {
  KORVEX_CHECK(!RegionHasPadding(slice));
  const Region plain_slice = RegionWithoutBox(slice);
  const Region plain_target = RegionWithoutBox(target);
  TensorDistribution result(d.pieces.region());
  for (const TilePosition& p : d.NonEmptyPositions()) {
    for (const Region& piece : d.pieces.At(p)) {
      Region c = RegionWithoutBox(piece);
      KORVEX_CHECK(RegionIsValid(c));
      MakeDenseRanges(&c);
      RegionIntersect(&c, plain_slice);
      if (!RegionIsValid(c)) continue;
      KORVEX_CHECK(RegionIsValid(slice));
      StridedBox box;
      if (piece.box.is_set()) box = piece.box;
      for (int dim = 0; dim < 4; ++dim) {
        const int32_t shift = -RangeFirst(slice.range(dim));
        RangeShift(&c.range(dim), shift);
        if (piece.box.is_set()) {
          box.intervals[PositionOf(dim)].first += shift;
          box.intervals[PositionOf(dim)].last += shift;
        }
      }
      RegionIntersect(&c, plain_target);
      if (!RegionIsValid(c)) continue;
      KORVEX_CHECK(box.is_set());
      c.box = box;
      result.pieces.At(p).push_back(c);
    }
  }
  return result;
}

TensorDistribution ShiftDistribution(const RegionPoint& shift,
                                     const TensorDistribution& d) {
  TensorDistribution result = d;
  for (const TilePosition& p : result.NonEmptyPositions()) {
    for (Region& piece : result.pieces.At(p)) {
      const bool boxed = piece.box.is_set();
      for (int position = 0; position < 4; ++position) {
        RangeShift(&piece.range(3 - position), shift[position]);
        if (boxed) {
          piece.box.intervals[position].first += shift[position];
          piece.box.intervals[position].last += shift[position];
        }
      }
    }
  }
  return result;
}

namespace {

// What a union first looks at: each dimension's hull, and where its first
// segment starts and where a range of its size from there would end.
struct UnionExtents {
  std::array<Interval, 4> hull;
  std::array<int64_t, 4> first;
  std::array<int64_t, 4> end;
};

UnionExtents UnionExtentsOf(const Region& region) {
  UnionExtents extents;
  for (int d = 0; d < 4; ++d) {
    const IndexRange& range = region.range(d);
    extents.hull[d] = RangeHullInterval(range);
    extents.first[d] =
        range.segments.empty() ? 0 : range.segments.front().first;
    extents.end[d] =
        range.segments.empty() ? 0 : extents.first[d] + RangeSize(range);
  }
  return extents;
}

// Whether two valid regions lie apart in a dimension without touching
// there: their union is then never one region.
bool SurelyApart(const UnionExtents& a, const UnionExtents& b) {
  for (int d = 0; d < 4; ++d) {
    if (IntervalOverlaps(a.hull[d], b.hull[d])) continue;
    return a.end[d] != b.first[d] && b.end[d] != a.first[d];
  }
  return false;
}

}  // namespace

std::vector<Region> MergeRegions(const std::vector<Region>& regions) {
  std::vector<Region> work;
  for (const Region& region : regions) work.push_back(RegionWithoutBox(region));
  KORVEX_VLOG(5) << Texts(work);
  // Most pairs of many small pieces lie apart: told so by their hulls,
  // before any union is worked out.
  std::vector<bool> valid;
  std::vector<UnionExtents> extents;
  for (const Region& region : work) {
    valid.push_back(RegionIsValid(region));
    extents.push_back(valid.back() ? UnionExtentsOf(region) : UnionExtents());
  }
  bool changed = true;
  while (changed) {
    changed = false;
    for (size_t i = 0; i < work.size(); ++i) {
      for (size_t j = i + 1; j < work.size(); ++j) {
        if (!valid[i] || !valid[j]) continue;
        if (SurelyApart(extents[i], extents[j])) continue;
        std::optional<Region> united = SingleRegionUnion(work[i], work[j]);
        if (!united.has_value()) continue;
        work[i] = *std::move(united);
        work[j] = Region();
        valid[j] = false;
        extents[i] = UnionExtentsOf(work[i]);
        changed = true;
      }
    }
  }
  std::vector<Region> merged;
  for (const Region& region : work) {
    if (RegionIsValid(region)) merged.push_back(region);
  }
  KORVEX_VLOG(5) << Texts(merged);
  return merged;
}

namespace {

// Whether `regions` together cover their hull `hull` whole: what is left of
// the hull once every region is taken away is empty.
bool CoverHull(const Region& hull, const std::vector<Region>& regions) {
  // Pieces that hold fewer points than the hull never fill it.
  int64_t total = 0;
  for (const Region& region : regions) total += RegionSize(region);
  if (total < RegionSize(hull)) return false;
  std::vector<Region> left = {hull};
  for (const Region& region : regions) {
    std::vector<Region> still_left;
    for (Region& piece : left) {
      // A piece the region's hull misses stays whole: cutting it would only
      // split it into more pieces of the same union.
      if (!RegionHullsOverlap(piece, region)) {
        still_left.push_back(std::move(piece));
        continue;
      }
      for (Region& rest : RegionSubtract(piece, region)) {
        still_left.push_back(std::move(rest));
      }
    }
    left = std::move(still_left);
    if (left.empty()) return true;
  }
  return false;
}

}  // namespace

std::optional<Region> MergedRegion(const std::vector<Region>& regions) {
  std::vector<Region> merged = MergeRegions(regions);
  if (merged.empty()) return Region();
  if (merged.size() == 1) return merged.front();
  // Pairwise merging stops at pieces no two of which form one region, as
  // five boxes laid like a pinwheel; together they may still fill their
  // hull.
  Region hull = merged.front();
  for (size_t i = 1; i < merged.size(); ++i) RegionHull(&hull, merged[i]);
  if (CoverHull(hull, merged)) return hull;
  return std::nullopt;
}

}  // namespace korvex::model
