#include "model/shapes/reshape_reinterpretation.h"

#include <array>
#include <string>

#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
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
  for (int64_t i = 0; i < n; ++i) {
    IndexRange chunk = q;
    RangeRestrict(&chunk, Interval{static_cast<int32_t>(i * g),
                                   static_cast<int32_t>(i * g + g - 1)});
    RangeShift(&chunk, -RangeFirst(chunk));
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
  IndexRange layout;
  int64_t previous = -1;
  const Interval b = RangeHullInterval(piece.batch);
  const Interval y = RangeHullInterval(piece.y);
  const Interval x = RangeHullInterval(piece.x);
  const Interval z = RangeHullInterval(piece.z);
  for (int32_t ib = b.first; ib <= b.last; ++ib) {
    for (int32_t iy = y.first; iy <= y.last; ++iy) {
      for (int32_t ix = x.first; ix <= x.last; ++ix) {
        for (int32_t iz = z.first; iz <= z.last; ++iz) {
          const int64_t offset =
              StridedBoxOffsetOf(source_box, {ib, iy, ix, iz});
          KORVEX_CHECK(offset > previous);
          RangeAppend(&layout, true, offset - previous - 1);
          RangeAppend(&layout, false, 1);
          previous = offset;
        }
      }
    }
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
  std::vector<Region> left = {hull};
  for (const Region& region : regions) {
    std::vector<Region> still_left;
    for (const Region& piece : left) {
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
