/*
 * Transforms tensor distributions tile by tile: merging neighbouring tiles, set operations on
 * pieces, moving split boundaries, and mirroring pieces with their memory boxes. Operations on two
 * distributions match pieces on the same tile only. RegionListRemainder does the same subtraction
 * as SubtractRegionFromList but keeps the hulls between calls, for a list that is cut repeatedly.
 * For mirroring, ReverseTransform supplies the index map, which ReverseRegion applies to ranges
 * and ReversePieceLayout to ranges, box intervals, strides and offset together.
 */
#include "model/shapes/distribution_transforms.h"

#include <algorithm>
#include <array>
#include <utility>

#include "model/shapes/reshape_reinterpretation.h"
#include "model/shapes/shape_inference.h"
#include "support/check.h"

namespace korvex::model {
namespace {

constexpr int kZ = 0;

// Box intervals and strides are stored batch first, while dimension numbers start at z, so z (0)
// is at 3 and batch (3) at 0.
int PositionOf(int dimension) { return 3 - dimension; }

// A range without segments counts as empty here, so the overlap tests can take it.
Interval IntervalOf(const IndexRange& range) {
  return range.segments.empty() ? kEmptyInterval : RangeHullInterval(range);
}

void CheckSameTiles(const TensorDistribution& a, const TensorDistribution& b) {
  KORVEX_CHECK(a.pieces.region() == b.pieces.region());
}

// The double remainder puts r in 0 .. m - 1 for negative values too, where % alone would give a
// negative result: RoundUp(-5, 4) has r = 3 and gives -4, and RoundDown gives -8.
int64_t RoundUp(int64_t value, int64_t m) {
  const int64_t r = ((value % m) + m) % m;
  return r == 0 ? value : value + (m - r);
}

int64_t RoundDown(int64_t value, int64_t m) {
  const int64_t r = ((value % m) + m) % m;
  return value - r;
}

// Gathers the pieces of n neighbouring rows or columns into the first tile of the group and leaves
// the others empty. With 4 columns and n = 2, columns 0 and 1 merge into 0, and 2 and 3 into 2.
// Group indices count from 0, so the grid must start at 0 in that direction.
std::optional<TensorDistribution> BroadcastGroups(
    const TensorDistribution& source, int32_t n, bool rows) {
  KORVEX_CHECK(n > 0);
  const Region2D& region = source.pieces.region();
  const int32_t count = rows ? Region2DHeight(region) : Region2DWidth(region);
  KORVEX_CHECK(count % n == 0);
  const Interval row_hull = RangeHullInterval(region.y);
  const Interval column_hull = RangeHullInterval(region.x);
  TensorDistribution result(region);
  for (int32_t g = 0; g < count / n; ++g) {
    const Interval across = rows ? column_hull : row_hull;
    for (int32_t j = across.first; j <= across.last; ++j) {
      std::vector<Region> collected;
      for (int32_t i = g * n; i < g * n + n; ++i) {
        const TilePosition p = rows ? TilePosition{i, j} : TilePosition{j, i};
        const std::vector<Region>& list = source.pieces.At(p);
        collected.insert(collected.end(), list.begin(), list.end());
      }
      std::optional<Region> merged = MergedRegion(collected);
      // One group that cannot be merged into a single region gives up the whole result, so callers
      // never get a partly merged distribution.
      if (!merged) return std::nullopt;
      if (!RegionIsValid(*merged)) continue;
      Region piece = DenseRegion::CopyOf(*merged);
      result.pieces.At(rows ? TilePosition{g * n, j}
                            : TilePosition{j, g * n}) = {piece};
    }
  }
  // The merged pieces differ in size from the source pieces, so their offsets are laid out anew.
  return PackDistributionOffsets(result);
}

}  // namespace

TensorDistribution AlignDistribution(
    const TileGrid<std::vector<Region>>& source,
    const std::array<int, 4>& positions) {
  TensorDistribution result(source.region());
  for (const TilePosition& p : source.Positions()) {
    for (const Region& piece : source.At(p)) {
      result.pieces.At(p).push_back(TransposeRegion(piece, positions));
    }
  }
  return result;
}

// Replaces a piece by the region its memory box spans, which can be larger than the piece itself.
// A tile with several pieces, or a piece without a box, is refused.
TensorDistribution LayoutRegionDistribution(const TensorDistribution& d) {
  TensorDistribution result(d.pieces.region());
  for (const TilePosition& p : d.NonEmptyPositions()) {
    const std::vector<Region>& list = d.pieces.At(p);
    KORVEX_CHECK(list.size() == 1 && list.front().box.is_set());
    result.pieces.At(p) = {RegionFromBoxIntervals(list.front().box)};
  }
  return result;
}

// Tiles without pieces stay empty; only those already in use receive the full bounds.
TensorDistribution ReplicateBounds(const TensorDistribution& d) {
  const Region bounds = RegionBounds(d);
  TensorDistribution result(d.pieces.region());
  for (const TilePosition& p : d.NonEmptyPositions()) {
    result.pieces.At(p) = {bounds};
  }
  return result;
}

void ExtendPieceLayoutsInZ(int32_t multiple, TensorDistribution& d) {
  for (const TilePosition& p : d.NonEmptyPositions()) {
    for (Region& piece : d.pieces.At(p)) {
      KORVEX_CHECK(piece.box.is_set());
      Region layout = RegionFromBoxIntervals(piece.box);
      // Only the box grows: it is rebuilt from the extended intervals, while the ranges of the
      // piece keep the indices it really holds.
      RangeExtendToMultiple(&layout.z, multiple);
      piece.box = MakeStridedBox(layout);
    }
  }
}

std::optional<TensorDistribution> BroadcastDistributionRows(
    const TensorDistribution& source, int32_t n) {
  return BroadcastGroups(source, n, /*rows=*/true);
}

std::optional<TensorDistribution> BroadcastDistribution(
    const TensorDistribution& source, int32_t n) {
  return BroadcastGroups(source, n, /*rows=*/false);
}

// Compares hulls, so false proves the regions disjoint, while true may still be wrong for ranges
// with gaps. It serves as a cheap filter before the exact subtraction.
bool RegionHullsOverlap(const Region& a, const Region& b) {
  for (int d = 0; d < 4; ++d) {
    if (!IntervalOverlaps(IntervalOf(a.range(d)), IntervalOf(b.range(d)))) {
      return false;
    }
  }
  return true;
}

std::vector<Region> SubtractRegionFromList(const std::vector<Region>& pieces,
                                           const Region& r) {
  std::vector<Region> result;
  for (const Region& piece : pieces) {
    // An untouched piece is kept as it is, whereas a cut piece is replaced by newly made dense
    // parts, possibly several.
    if (!RegionHullsOverlap(piece, r)) {
      result.push_back(piece);
      continue;
    }
    for (const DenseRegion& part : RegionSubtractDense(piece, r)) {
      result.push_back(part);
    }
  }
  return result;
}

// hulls_[i] always belongs to regions_[i]; a change to one list needs the same change in the
// other. The body reads regions_, because the parameter has been moved from.
RegionListRemainder::RegionListRemainder(std::vector<Region> regions)
    : regions_(std::move(regions)) {
  hulls_.reserve(regions_.size());
  for (const Region& region : regions_) hulls_.push_back(HullOf(region));
}

RegionListRemainder::Hull RegionListRemainder::HullOf(const Region& region) {
  Hull hull;
  for (int d = 0; d < 4; ++d) hull[d] = IntervalOf(region.range(d));
  return hull;
}

void RegionListRemainder::Subtract(const Region& r) {
  const Hull cut = HullOf(r);
  auto overlaps = [&](const Hull& hull) {
    for (int d = 0; d < 4; ++d) {
      if (!IntervalOverlaps(hull[d], cut[d])) return false;
    }
    return true;
  };
  // If nothing overlaps, the lists are left alone and nothing is rebuilt. Otherwise the regions
  // before `first` are known to be clear and are not tested again.
  size_t first = 0;
  while (first < regions_.size() && !overlaps(hulls_[first])) ++first;
  if (first == regions_.size()) return;
  std::vector<Region> regions;
  std::vector<Hull> hulls;
  regions.reserve(regions_.size());
  hulls.reserve(regions_.size());
  for (size_t i = 0; i < regions_.size(); ++i) {
    if (i < first || !overlaps(hulls_[i])) {
      // Moving is fine only in this branch; an overlapping region is still read by the subtraction
      // below.
      regions.push_back(std::move(regions_[i]));
      hulls.push_back(hulls_[i]);
      continue;
    }
    for (const DenseRegion& part : RegionSubtractDense(regions_[i], r)) {
      regions.push_back(part);
      hulls.push_back(HullOf(regions.back()));
    }
  }
  regions_ = std::move(regions);
  hulls_ = std::move(hulls);
}

// Takes the pieces of b off one after another, each time from what the previous one left. The
// order of the arguments matters.
TensorDistribution SubtractDistribution(const TensorDistribution& a,
                                        const TensorDistribution& b) {
  CheckSameTiles(a, b);
  TensorDistribution result(a.pieces.region());
  for (const TilePosition& p : a.pieces.Positions()) {
    std::vector<Region> list = a.pieces.At(p);
    for (const Region& q : b.pieces.At(p))
      list = SubtractRegionFromList(list, q);
    result.pieces.At(p) = list;
  }
  return result;
}

// Intersects every pair of pieces on a tile, so pieces that overlap within one side can produce
// overlapping results. Boxes are dropped, since they describe the layout of the old pieces.
TensorDistribution IntersectDistributions(const TensorDistribution& a,
                                          const TensorDistribution& b) {
  CheckSameTiles(a, b);
  TensorDistribution result(a.pieces.region());
  for (const TilePosition& p : a.pieces.Positions()) {
    for (const Region& pa : a.pieces.At(p)) {
      for (const Region& pb : b.pieces.At(p)) {
        Region x = RegionWithoutBox(pa);
        RegionIntersect(&x, RegionWithoutBox(pb));
        if (RegionIsValid(x)) result.pieces.At(p).push_back(x);
      }
    }
  }
  return result;
}

// Gives one region per tile, which may include indices that neither side holds, for example those
// between two separate pieces.
TensorDistribution HullDistributions(const TensorDistribution& a,
                                     const TensorDistribution& b) {
  CheckSameTiles(a, b);
  TensorDistribution result(a.pieces.region());
  for (const TilePosition& p : a.pieces.Positions()) {
    Region h = RegionWithoutBox(a.TileRegion(p.first, p.second));
    RegionHull(&h, RegionWithoutBox(b.TileRegion(p.first, p.second)));
    if (RegionIsValid(h)) result.pieces.At(p) = {h};
  }
  return result;
}

void CopyPieceLayouts(const TensorDistribution& from, TensorDistribution& to) {
  for (const TilePosition& p : to.NonEmptyPositions()) {
    const std::vector<Region>& source = from.pieces.At(p);
    KORVEX_CHECK(source.size() == 1 && to.pieces.At(p).size() == 1);
    KORVEX_CHECK(source.front().box.is_set());
    Region& piece = to.pieces.At(p).front();
    // The box must span the whole piece, or some of its elements would have no place in the
    // layout.
    KORVEX_CHECK(
        RegionContains(RegionFromBoxIntervals(source.front().box), piece));
    piece.box = source.front().box;
  }
}

bool UncoveredPartIsAligned(const TensorDistribution& covering,
                            const TensorDistribution& d, int32_t n) {
  // The operands are swapped against the parameter order: this is what `d` has and `covering`
  // lacks. If nothing is left, the result is true.
  const TensorDistribution rest = SubtractDistribution(d, covering);
  for (const auto& list : rest.pieces.values()) {
    for (const Region& piece : list) {
      if (!RangeIsAlignedTo(piece.z, n)) return false;
    }
  }
  return true;
}

TensorDistribution AlignDimensionBoundaries(const TensorDistribution& source,
                                            int dimension, int32_t m) {
  KORVEX_CHECK(m > 0);
  const Interval bounds = IntervalOf(RegionBounds(source).range(dimension));
  std::vector<Interval> keys;
  for (const auto& list : source.pieces.values()) {
    for (const Region& piece : list) {
      keys.push_back(IntervalOf(piece.range(dimension)));
    }
  }
  std::sort(keys.begin(), keys.end(), [](const Interval& a, const Interval& b) {
    return std::make_pair(a.first, a.last) < std::make_pair(b.first, b.last);
  });
  // Many tiles can share one interval, which must count once or it would overlap itself in the
  // check below. unique removes only adjacent equals, hence the sort first.
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const Interval& a, const Interval& b) {
                           return a.first == b.first && a.last == b.last;
                         }),
             keys.end());
  auto mapped_of = [&](const Interval& key) {
    const Interval moved{
        static_cast<int32_t>(RoundUp(key.first, m)),
        static_cast<int32_t>(RoundUp(int64_t{key.last} + 1, m) - 1)};
    return IntervalIntersect(moved, bounds);
  };
  Interval key_hull = kEmptyInterval, mapped_hull = kEmptyInterval;
  for (const Interval& key : keys) {
    const Interval mapped = mapped_of(key);
    KORVEX_CHECK(key_hull.empty() || !IntervalOverlaps(key, key_hull));
    // A key may vanish: with m = 4, 5..6 maps to {8, 7}. That is allowed, since its neighbours
    // take over its indices.
    KORVEX_CHECK(mapped_hull.empty() || mapped.empty() ||
                 !IntervalOverlaps(mapped, mapped_hull));
    key_hull = key_hull.empty() ? key : IntervalHull(key_hull, key);
    if (!mapped.empty()) {
      mapped_hull =
          mapped_hull.empty() ? mapped : IntervalHull(mapped_hull, mapped);
    }
  }
  KORVEX_CHECK(key_hull == bounds && mapped_hull == bounds);
  TensorDistribution result = source;
  for (const TilePosition& p : source.NonEmptyPositions()) {
    std::vector<Region> rebuilt;
    for (const Region& piece : source.pieces.At(p)) {
      Region copy = piece;
      copy.SetDimension(dimension,
                        mapped_of(IntervalOf(piece.range(dimension))));
      // Pieces whose interval vanished are dropped, which may leave the tile empty.
      if (RegionIsValid(copy)) rebuilt.push_back(copy);
    }
    result.pieces.At(p) = rebuilt;
  }
  return PackDistributionOffsets(result);
}

bool PiecesFillBoxContiguously(const std::vector<Region>& pieces,
                               const StridedBox& box) {
  Interval hull = kEmptyInterval;
  for (const Region& piece : pieces) {
    KORVEX_CHECK(RegionIsValid(piece));
    if (!StridedBoxCoversContiguously(box, piece)) return false;
    const Interval run = StridedBoxOffsetRange(box, piece);
    // Widened before adding 1, so that a run ending at the largest int32 does not overflow.
    if (!hull.empty() && int64_t{hull.last} + 1 != run.first) return false;
    hull = hull.empty() ? run : IntervalHull(hull, run);
  }
  // A region that carries nothing but the box, so that the corner functions can give the offsets
  // the box spans.
  Region corners;
  corners.box = box;
  const Interval whole{static_cast<int32_t>(FirstCornerOffset(corners)),
                       static_cast<int32_t>(LastCornerOffset(corners))};
  KORVEX_CHECK(hull.empty() || IntervalContains(whole, hull));
  return true;
}

namespace {

// Fixes one dimension per level, from batch down to z, so z varies fastest in `out`. Only the
// sizes of `block` count, not its position: y 0..3 with a block height of 2 gives 0..1 and 2..3.
void SplitBlocks(const Region& tensor, const Region& block,
                 const Region& current, int dimension,
                 std::vector<Region>& out) {
  const int32_t n = static_cast<int32_t>(RangeSize(block.range(dimension)));
  const IndexRange& s = tensor.range(dimension);
  KORVEX_CHECK(RangeIsAlignedTo(s, n));
  for (int64_t e = RangeFirst(s); e <= RangeLast(s); e += n) {
    // Copied afresh for each step, so that siblings share the outer dimensions but not each
    // other's inner ones.
    Region next = current;
    next.SetDimension(dimension, Interval{static_cast<int32_t>(e),
                                          static_cast<int32_t>(e + n - 1)});
    if (dimension > 0) {
      SplitBlocks(tensor, block, next, dimension - 1, out);
    } else {
      out.push_back(next);
    }
  }
}

}  // namespace

std::vector<Region> SplitIntoBlocks(const Region& tensor, const Region& block) {
  std::vector<Region> blocks;
  SplitBlocks(tensor, block, Region(), 3, blocks);
  return blocks;
}

ReverseTransform::ReverseTransform(const Region& extent,
                                   const std::set<int>& reversed)
    : extent_(extent), reversed_(reversed) {
  KORVEX_CHECK(RegionIsValid(extent_));
  // Mirror treats the valid indices as one run ahead of the padding, which gaps or leading padding
  // would break.
  for (int d = 0; d < 4; ++d) {
    KORVEX_CHECK(!RangeIsFragmented(extent_.range(d)) &&
                 !RangeFrontIsPadding(extent_.range(d)));
  }
}

// Only valid indices are reflected. With 10 valid ones, 2 becomes 7 and 9 becomes 0, while index
// 10, which is padding, stays at 10.
int32_t ReverseTransform::Mirror(int dimension, int32_t index) const {
  const int64_t s = RangeValidSize(extent_.range(dimension));
  return index < s ? static_cast<int32_t>(s - 1 - index) : index;
}

Region RegionRestrictTo(const Region& region, const Region& bounds) {
  Region out = region;
  for (int d = 0; d < 4; ++d) {
    KORVEX_CHECK(!bounds.range(d).segments.empty());
    // Only the hull of `bounds` counts, so gaps inside it do not cut anything out of the result.
    RangeRestrict(&out.range(d), RangeHullInterval(bounds.range(d)));
  }
  return out;
}

// Finds the range of the extent that mirrors `piece`, widened in z to whole multiples of
// `z_alignment`. With 10 valid z padded to 12 and alignment 4, piece 0..3 mirrors to 6..9 and
// widens to 4..11.
Region ReverseRegion(const ReverseTransform& transform, const Region& piece,
                     int32_t z_alignment) {
  const Region c = RegionRestrictTo(transform.extent(), piece);
  KORVEX_CHECK(RegionContains(transform.extent(), c));
  Region result = RegionWithoutBox(c);
  for (int d : transform.reversed()) {
    const std::vector<Interval> runs = RangeValidIntervals(c.range(d));
    KORVEX_CHECK(runs.size() == 1);
    // Reflection swaps the ends, so the low end of the run yields the higher index.
    const int32_t first = transform.Mirror(d, runs[0].first);
    const int32_t last = transform.Mirror(d, runs[0].last);
    KORVEX_CHECK(first >= last);
    const int64_t g = d == kZ ? z_alignment : 1;
    const int64_t lo = RoundDown(last, g);
    const int64_t hi = lo + RoundUp(int64_t{first} - lo + 1, g) - 1;
    // Cut from the extent rather than built from lo and hi, so that any padding reached by the
    // widening stays marked as padding.
    IndexRange range = transform.extent().range(d);
    RangeRestrict(&range,
                  Interval{static_cast<int32_t>(lo), static_cast<int32_t>(hi)});
    result.range(d) = range;
  }
  return result;
}

// Renames the indices of a piece without moving its data. With 10 valid indices, a piece 2..4 in a
// box 2..5 with stride s becomes 5..7 in a box 4..7, the offset grows by 3s and the stride becomes
// -s. Old index 2 is now 7, at offset + 3s - 3s, its former place.
Region ReversePieceLayout(const ReverseTransform& transform,
                          const Region& piece) {
  KORVEX_CHECK(piece.box.is_set());
  Region result = piece;
  for (int d : transform.reversed()) {
    const int32_t m = RangeFirst(piece.range(d));
    const int32_t o = RangeLast(piece.range(d));
    const int32_t t = transform.Mirror(d, m);
    const int32_t mirrored = transform.Mirror(d, o);
    KORVEX_CHECK(t >= mirrored);
    RangeShift(&result.range(d), mirrored - m);
    Interval& interval = result.box.intervals[PositionOf(d)];
    const int32_t lo = interval.first, hi = interval.last;
    interval = Interval{o + mirrored - hi, o + mirrored - lo};
    int32_t& stride = result.box.strides[PositionOf(d)];
    // Moves the offset to the element that now has the lowest index. It needs the old stride, so
    // it must come before the sign change.
    result.box.offset += stride * (hi - lo);
    stride = -stride;
  }
  return result;
}

std::vector<Region> ReversePiece(const ReverseTransform& transform,
                                 const Region& piece) {
  for (int d : transform.reversed()) {
    // Mirror leaves padding where it is, so a padded range would not reflect as one run and could
    // not be expressed by a negative stride.
    KORVEX_CHECK(!RangeHasPadding(piece.range(d)));
  }
  return {ReversePieceLayout(transform, piece)};
}

// Looks for the negative strides that ReversePieceLayout leaves; reversing the same dimension
// twice makes the stride positive again. Pieces need a box, but the search stops at the first hit,
// so later ones go unchecked.
bool DistributionHasReversedLayout(const TensorDistribution& d) {
  for (const auto& list : d.pieces.values()) {
    for (const Region& piece : list) {
      KORVEX_CHECK(piece.box.is_set());
      for (int32_t stride : piece.box.strides) {
        if (stride < 0) return true;
      }
    }
  }
  return false;
}

}  // namespace korvex::model
