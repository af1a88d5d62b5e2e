/*
 * Answers questions about which pieces of a tensor each tile holds, where those pieces sit in tile
 * memory, and how two such layouts compare. The predicates walk the grid of piece lists and stop
 * at the first tile that decides the result. Split and coverage tests look at interval hulls of
 * ranges, while the memory functions work from the strided box stored in each piece.
 * PackDistributionOffsets writes those boxes, so it or another source of boxes has to come before
 * TileMemorySizes, TileByteRanges or a layout comparison. Broken preconditions end in a fatal
 * check, not in an error result.
 */
#include "model/shapes/tensor_distribution.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace korvex::model {
namespace {

// Maps a dimension number to its slot in a box's intervals and strides, which run batch, y, x, z.
// Dimension 1 (x), for example, is found at slot 2.
constexpr int kPositionOfDimension[4] = {3, 2, 1, 0};  // z, x, y, batch

bool SameInterval(const Interval& a, const Interval& b) { return a == b; }

// Picks one end of the box per slot so that the corner has the lowest offset when `first` is true
// and the highest when it is false, whatever the sign of the strides. With interval 0..3 and
// stride -1, the first corner takes 3 and the last corner takes 0.
RegionPoint Corner(const StridedBox& box, bool first) {
  RegionPoint point;
  for (int p = 0; p < 4; ++p) {
    const bool take_first = (box.strides[p] > 0) == first;
    point[p] = take_first ? box.intervals[p].first : box.intervals[p].last;
  }
  return point;
}

// Gives one hull per piece in piece order, so the result's length is the number of pieces. Callers
// rely on this to tell lists of different length apart.
std::vector<Interval> DimensionIntervals(const std::vector<Region>& pieces,
                                         int dimension) {
  std::vector<Interval> intervals;
  for (const Region& piece : pieces) {
    intervals.push_back(RangeHullInterval(piece.range(dimension)));
  }
  return intervals;
}

}  // namespace

// Reads the piece's box, which must be set. The box's own offset is included, so for a second
// piece packed behind 120 elements this is 120, not 0.
int64_t FirstCornerOffset(const Region& piece) {
  return StridedBoxOffsetOf(piece.box, Corner(piece.box, true));
}

int64_t LastCornerOffset(const Region& piece) {
  return StridedBoxOffsetOf(piece.box, Corner(piece.box, false));
}

std::string TileGridToString(const TileGrid<int32_t>& grid) {
  std::string text =
      absl::StrCat("size: ", Region2DToString(grid.region()), ":");
  const std::vector<TilePosition> positions = grid.Positions();
  for (size_t i = 0; i < positions.size(); ++i) {
    // A change of row number marks the row break, so this works for a grid whose region starts at
    // any row or column.
    if (i > 0 && positions[i].first != positions[i - 1].first) text += " |";
    absl::StrAppend(&text, " ", grid.At(positions[i]));
  }
  return text;
}

Region TensorDistribution::TileRegion(int32_t row, int32_t column) const {
  const std::vector<Region>& list = pieces.At(row, column);
  KORVEX_CHECK(list.size() <= 1);
  return list.empty() ? Region() : list.front();
}

void TensorDistribution::SetMemoryOffsets(const TileGrid<int32_t>& offsets) {
  // Compares with the offsets grid being replaced; the pieces grid is not consulted.
  KORVEX_CHECK(offsets.region() == memory_offsets.region());
  memory_offsets = offsets;
}

// Replaces both grids instead of clearing them, so the tile region shrinks too: after resetting a
// 2 by 3 distribution, reading tile (0, 1) is a fatal check.
void TensorDistribution::Reset() {
  const Region2D one_tile = Region2DFromIntervals({0, 0}, {0, 0});
  pieces = TileGrid<std::vector<Region>>(one_tile, {});
  memory_offsets = TileGrid<int32_t>(one_tile, 0);
  allocation_id.reset();
}

std::vector<TilePosition> TensorDistribution::NonEmptyPositions() const {
  std::vector<TilePosition> positions;
  for (const TilePosition& p : pieces.Positions()) {
    if (!pieces.At(p).empty()) positions.push_back(p);
  }
  return positions;
}

bool AllTilesEmpty(const TensorDistribution& d) {
  return d.NonEmptyPositions().empty();
}

// A row outside the grid matches no tile and so counts as empty.
bool RowIsEmpty(const TensorDistribution& d, int32_t row) {
  for (const TilePosition& p : d.pieces.Positions()) {
    if (p.first == row && !d.pieces.At(p).empty()) return false;
  }
  return true;
}

bool ColumnIsEmpty(const TensorDistribution& d, int32_t column) {
  for (const TilePosition& p : d.pieces.Positions()) {
    if (p.second == column && !d.pieces.At(p).empty()) return false;
  }
  return true;
}

// "First" is the lowest row of the region, not row 0. The front element is read only inside the
// loop, so a grid without tiles gives true, as does one without pieces.
bool OnlyFirstRowOccupied(const TensorDistribution& d) {
  const std::vector<TilePosition> positions = d.pieces.Positions();
  for (const TilePosition& p : positions) {
    if (p.first != positions.front().first && !d.pieces.At(p).empty()) {
      return false;
    }
  }
  return true;
}

bool OnlyFirstColumnOccupied(const TensorDistribution& d) {
  const std::vector<TilePosition> positions = d.pieces.Positions();
  for (const TilePosition& p : positions) {
    if (p.second != positions.front().second && !d.pieces.At(p).empty()) {
      return false;
    }
  }
  return true;
}

bool DistributionHasAtMostOnePiecePerTile(const TensorDistribution& d) {
  for (const auto& list : d.pieces.values()) {
    if (list.size() > 1) return false;
  }
  return true;
}

// Two kinds of failure differ here: an invalid Region is fatal, while a piece that merely has no
// box gives false. The walk ends at the first piece without a box, so pieces after it are not
// checked.
bool DistributionIsValid(const TensorDistribution& d) {
  for (const auto& list : d.pieces.values()) {
    for (const Region& piece : list) {
      KORVEX_CHECK(RegionIsValid(piece));
      if (!piece.box.is_set()) return false;
    }
  }
  return true;
}

// Stricter than DistributionIsValid: a box may be set and still fail, for instance when its z
// stride is 2 where dense packing has 1.
bool DistributionIsDense(const TensorDistribution& d) {
  for (const auto& list : d.pieces.values()) {
    for (const Region& piece : list) {
      KORVEX_CHECK(RegionIsValid(piece));
      if (!piece.MatchesStridedBox()) return false;
    }
  }
  return true;
}

// Tiles without pieces are skipped, so a tensor held by some tiles only can still be replicated,
// and an entirely empty distribution is too. Region equality includes the box, so equal ranges
// with different layouts give false. A tile with two pieces is fatal if the walk reaches it.
bool DistributionIsReplicated(const TensorDistribution& d) {
  const Region* first = nullptr;
  for (const auto& list : d.pieces.values()) {
    KORVEX_CHECK(list.size() <= 1);
    if (list.empty()) continue;
    if (first == nullptr) {
      first = &list.front();
    } else if (!(list.front() == *first)) {
      return false;
    }
  }
  return true;
}

// A dimension is split when two occupied tiles in `tiles` have different lists of hulls for it.
// Several pieces on one tile are no split in themselves: z 0..3 and 4..7 on the only occupied tile
// gives false. Piece order and piece count both matter, so the same intervals listed in another
// order do count as a split. `tiles` must lie within the distribution's grid, or At fails its
// check.
bool DistributionSplitsDimension(const TensorDistribution& d, int dimension,
                                 const Region2D& tiles) {
  std::optional<std::vector<Interval>> reference;
  // The char grid serves only to list the tiles of the region in row-major order.
  for (const TilePosition& p : TileGrid<char>(tiles, 0).Positions()) {
    const std::vector<Region>& list = d.pieces.At(p);
    if (list.empty()) continue;
    std::vector<Interval> intervals = DimensionIntervals(list, dimension);
    if (!reference) {
      // The form of std::equal with both end iterators also returns false for lists of different
      // length; with three iterators a shorter second list would be read past its end.
      reference = std::move(intervals);
    } else if (!std::equal(reference->begin(), reference->end(),
                           intervals.begin(), intervals.end(), SameInterval)) {
      return true;
    }
  }
  return false;
}

std::set<int> DistributedDimensions(const TensorDistribution& d) {
  std::set<int> dimensions;
  for (int dim = 0; dim < 4; ++dim) {
    if (DistributionSplitsDimension(d, dim, d.pieces.region())) {
      dimensions.insert(dim);
    }
  }
  return dimensions;
}

bool SplitsOnlyAcrossBlocks(const TensorDistribution& d, int dimension,
                            const Region2D& block) {
  if (!DistributionSplitsDimension(d, dimension, d.pieces.region())) {
    return false;
  }
  const Interval block_rows = RangeHullInterval(block.y);
  const Interval block_columns = RangeHullInterval(block.x);
  // The block is shifted by absolute tile numbers below, so it has to start at (0, 0) for the copy
  // to land on tile (r, c).
  KORVEX_CHECK(block_rows.first == 0 && block_columns.first == 0);
  const int32_t h = Region2DHeight(block), w = Region2DWidth(block);
  // These are the loop steps; a zero would keep the loops from advancing.
  KORVEX_CHECK(h > 0 && w > 0);
  const Interval rows = RangeHullInterval(d.pieces.region().y);
  const Interval columns = RangeHullInterval(d.pieces.region().x);
  for (int32_t r = rows.first; r <= rows.last; r += h) {
    for (int32_t c = columns.first; c <= columns.last; c += w) {
      Region2D shifted = block;
      RangeShift(&shifted.y, r);
      RangeShift(&shifted.x, c);
      // Blocks at the far edge may stick out of the grid when its size is no multiple of the
      // block's. They are clipped, since looking up a tile outside the grid is fatal.
      shifted.IntersectInPlace(d.pieces.region());
      KORVEX_CHECK(Region2DHeight(shifted) > 0 && Region2DWidth(shifted) > 0);
      if (DistributionSplitsDimension(d, dimension, shifted)) return false;
    }
  }
  return true;
}

// Boxes are dropped and ranges made dense before merging, so the result describes extent only:
// pieces z 0..3 and z 4..7 give z 0..7. Without pieces the result stays a default Region.
Region RegionBounds(const TensorDistribution& d) {
  Region bounds;
  for (const auto& list : d.pieces.values()) {
    for (const Region& piece : list) {
      Region dense = RegionWithoutBox(piece);
      KORVEX_CHECK(RegionIsValid(dense));
      MakeDenseRanges(&dense);
      RegionHull(&bounds, dense);
    }
  }
  return bounds;
}

namespace {

// Shared by RowHulls and ColumnHulls. Entry i belongs to line first + i, which is why the region's
// first row or column is subtracted. A line without pieces keeps a default Region, so positions in
// the result still match the lines.
std::vector<Region> LineHulls(const TensorDistribution& d, bool rows) {
  const Region2D& region = d.pieces.region();
  const int32_t count = rows ? Region2DHeight(region) : Region2DWidth(region);
  if (count == 0) return {};
  const int32_t first = RangeHullInterval(rows ? region.y : region.x).first;
  std::vector<Region> hulls(count);
  for (const TilePosition& p : d.pieces.Positions()) {
    Region& hull = hulls[(rows ? p.first : p.second) - first];
    for (const Region& piece : d.pieces.At(p)) {
      RegionHull(&hull, RegionWithoutBox(piece));
    }
  }
  return hulls;
}

}  // namespace

std::vector<Region> RowHulls(const TensorDistribution& d) {
  return LineHulls(d, true);
}

std::vector<Region> ColumnHulls(const TensorDistribution& d) {
  return LineHulls(d, false);
}

// Keeps the tiles that share a row or column with `point`, nearest first, the point itself leading
// if it is in the grid. From (1, 1) in a 3 by 3 grid the order is (1,1), (0,1), (1,0), (1,2),
// (2,1).
std::vector<TilePosition> TilesInLineByDistance(const Region2D& grid,
                                                const TilePosition& point) {
  // Keyed by (distance, row-major rank), so that ties keep row-major order.
  std::vector<std::pair<std::pair<int32_t, size_t>, TilePosition>> keyed;
  for (const TilePosition& p : TileGrid<char>(grid, 0).Positions()) {
    if (p.first == point.first || p.second == point.second) {
      const int32_t distance =
          std::abs(p.first - point.first) + std::abs(p.second - point.second);
      keyed.push_back({{distance, keyed.size()}, p});
    }
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<TilePosition> in_line;
  for (const auto& entry : keyed) in_line.push_back(entry.second);
  return in_line;
}

// Compares hulls dimension by dimension, so gaps inside a strided range go unnoticed. Both
// distributions may hold at most one piece per tile, and `b` needs every tile visited in `a`;
// tiles that only `b` has are not looked at.
bool DistributionCovers(const TensorDistribution& a,
                        const TensorDistribution& b) {
  for (const TilePosition& p : a.pieces.Positions()) {
    const Region outer = a.TileRegion(p.first, p.second);
    const Region inner = b.TileRegion(p.first, p.second);
    for (int dim = 0; dim < 4; ++dim) {
      const Interval inner_interval = RangeHullInterval(inner.range(dim));
      if (inner_interval.empty()) continue;
      if (!IntervalContains(RangeHullInterval(outer.range(dim)),
                            inner_interval)) {
        return false;
      }
    }
  }
  return true;
}

// Unlike DistributionCovers, this lets `inner` hold several pieces on a tile, each of which must
// lie in the outer tile's single piece, and it uses RegionContains instead of hulls.
bool DistributionContainsPieces(const TensorDistribution& outer,
                                const TensorDistribution& inner) {
  for (const TilePosition& p : outer.pieces.Positions()) {
    const std::vector<Region>& inner_pieces = inner.pieces.At(p);
    if (inner_pieces.empty()) continue;
    const std::vector<Region>& outer_pieces = outer.pieces.At(p);
    if (outer_pieces.empty()) return false;
    KORVEX_CHECK(DistributionHasAtMostOnePiecePerTile(outer));
    for (const Region& piece : inner_pieces) {
      if (!RegionContains(outer_pieces.front(), piece)) return false;
    }
  }
  return true;
}

bool DistributionsEqual(const TensorDistribution& a,
                        const TensorDistribution& b) {
  return DistributionsEqualWithMode(a, b, false);
}

bool DistributionsEqualWithLayout(const TensorDistribution& a,
                                  const TensorDistribution& b) {
  return DistributionsEqualWithMode(a, b, true);
}

// Pieces are matched by index, so their order within a tile matters. Ranges are compared first
// without boxes; the layout mode then needs a box on both pieces and compares interval starts and
// strides, leaving out the box offset.
bool DistributionsEqualWithMode(const TensorDistribution& a,
                                const TensorDistribution& b,
                                bool compare_layout) {
  if (!(a.pieces.region() == b.pieces.region())) return false;
  for (const TilePosition& p : a.pieces.Positions()) {
    const std::vector<Region>& pa = a.pieces.At(p);
    const std::vector<Region>& pb = b.pieces.At(p);
    if (pa.size() != pb.size()) return false;
    for (size_t i = 0; i < pa.size(); ++i) {
      if (!(RegionWithoutBox(pa[i]) == RegionWithoutBox(pb[i]))) return false;
      if (!compare_layout) continue;
      KORVEX_CHECK(pa[i].box.is_set() && pb[i].box.is_set());
      for (int pos = 0; pos < 4; ++pos) {
        if (pa[i].box.intervals[pos].first != pb[i].box.intervals[pos].first) {
          return false;
        }
      }
      for (int dim = 0; dim < 4; ++dim) {
        const int pos = kPositionOfDimension[dim];
        // The stride of a dimension of size 1 is never stepped along, so a difference there does
        // not change the layout.
        if (RangeSize(pa[i].range(dim)) > 1 &&
            pa[i].box.strides[pos] != pb[i].box.strides[pos]) {
          return false;
        }
      }
    }
  }
  return true;
}

bool operator==(const TensorDistribution& a, const TensorDistribution& b) {
  // The values alone would not be enough: a 1 by 4 and a 2 by 2 grid can hold the same flat list.
  return a.pieces.region() == b.pieces.region() &&
         a.pieces.values() == b.pieces.values() &&
         a.memory_offsets.region() == b.memory_offsets.region() &&
         a.memory_offsets.values() == b.memory_offsets.values() &&
         a.allocation_id == b.allocation_id;
}

// The running sum restarts at each tile. Pieces of 120 and 8 elements on one tile get offsets 0
// and 120. The argument is changed in place and returned for chaining.
TensorDistribution& PackDistributionOffsets(TensorDistribution& d) {
  for (const TilePosition& p : d.pieces.Positions()) {
    int64_t sum = 0;
    for (Region& piece : d.pieces.At(p)) {
      StridedBox box = MakeStridedBox(piece);
      box.offset = static_cast<int32_t>(sum);
      // The corner offsets below are read from the piece's own box, so the new box has to be
      // stored first.
      piece.box = box;
      const int64_t v = FirstCornerOffset(piece);
      const int64_t w = LastCornerOffset(piece);
      // Both corners include the offset just set, and it cancels out in the difference. A piece
      // whose last corner lies before its first takes no room.
      if (w >= v) sum += w - v + 1;
    }
  }
  return d;
}

// Sizes are in elements and count from offset 0, so gaps before a piece are included. The furthest
// end wins, not the sum or the last piece: ends at 120 and 128 give 128 in either order. A tile
// without pieces has size 0.
TileGrid<int32_t> TileMemorySizes(const TensorDistribution& d) {
  TileGrid<int32_t> sizes(d.pieces.region(), 0);
  for (const TilePosition& p : d.pieces.Positions()) {
    for (const Region& piece : d.pieces.At(p)) {
      KORVEX_CHECK(piece.box.is_set());
      sizes.At(p) = std::max<int32_t>(
          sizes.At(p), static_cast<int32_t>(LastCornerOffset(piece) + 1));
    }
  }
  return sizes;
}

// Corner offsets are in elements and are scaled by `element_size`, while the tile's base is added
// unscaled and so is in bytes. Eight 2-byte elements at base 100 give 100..115, the last byte
// included. Tiles without pieces keep the empty interval.
TileGrid<Interval> TileByteRanges(const TensorDistribution& d,
                                  int32_t element_size) {
  TileGrid<Interval> ranges(d.pieces.region(), kEmptyInterval);
  for (const TilePosition& p : d.NonEmptyPositions()) {
    const std::vector<Region>& list = d.pieces.At(p);
    KORVEX_CHECK(list.size() == 1 && list.front().box.is_set());
    const int64_t lo = FirstCornerOffset(list.front()) * element_size;
    const int64_t hi = (LastCornerOffset(list.front()) + 1) * element_size;
    KORVEX_CHECK(lo < hi);
    const int64_t base = d.memory_offsets.At(p);
    ranges.At(p) = Interval{static_cast<int32_t>(base + lo),
                            static_cast<int32_t>(base + hi - 1)};
  }
  return ranges;
}

std::string TileDistributionToString(const TensorDistribution& d) {
  std::string text = "[";
  const Region2D& region = d.pieces.region();
  const int32_t height = Region2DHeight(region), width = Region2DWidth(region);
  for (const TilePosition& p : d.pieces.Positions()) {
    const std::vector<Region>& list = d.pieces.At(p);
    if (list.empty()) {
      text += ".   ";
    } else {
      const bool dense =
          std::all_of(list.begin(), list.end(),
                      [](const Region& r) { return r.MatchesStridedBox(); });
      const bool laid_out =
          std::all_of(list.begin(), list.end(),
                      [](const Region& r) { return r.box.is_set(); });
      const int count = static_cast<int>(list.size());
      // The dense case is tested first because a dense piece also has its box set. "p" thus means
      // all pieces are dense, "?" that all have boxes but not all are dense, and a bare count that
      // some box is unset.
      text += dense      ? absl::StrFormat("%dp  ", count)
              : laid_out ? absl::StrFormat("%d?  ", count)
                         : absl::StrFormat("%d   ", count);
    }
    if (p.second == width - 1 && p.first != height - 1) text += "| ";
  }
  absl::StrAppend(&text, "], offset: ", TileGridToString(d.memory_offsets));
  if (d.allocation_id) {
    absl::StrAppend(&text, ", allocation id: ", *d.allocation_id);
  }
  return text;
}

std::string DistributionToString(const TensorDistribution& d) {
  size_t k = 0;
  for (const auto& list : d.pieces.values()) k = std::max(k, list.size());
  std::string table;
  const Region2D& region = d.pieces.region();
  const std::vector<TilePosition> positions = d.pieces.Positions();
  const int32_t width = Region2DWidth(region);
  // Each step takes one tile row out of the flat position list. A width of zero cannot stall the
  // loop, as the list is then empty.
  for (size_t row_start = 0; row_start < positions.size(); row_start += width) {
    // Line j shows the j-th piece of each tile in the row, with "." where a tile has fewer. If no
    // tile has pieces, k is 0 and each row leaves just a blank line.
    for (size_t j = 0; j < k; ++j) {
      std::string line;
      for (int32_t c = 0; c < width; ++c) {
        const std::vector<Region>& list = d.pieces.At(positions[row_start + c]);
        line += absl::StrFormat(
            "%25s  ", j < list.size() ? RegionToString(list[j]) : ".");
      }
      table += line + "\n";
    }
    table += "\n";
  }
  std::string text =
      absl::StrFormat("Tensor distribution:\n%s\nMemory offsets: %s\n\n", table,
                      TileGridToString(d.memory_offsets));
  if (d.allocation_id) {
    absl::StrAppend(&text, ", allocation id: ", *d.allocation_id);
  }
  DistributionIsValid(d);  // Fatal on a piece that is not a valid Region.
  return text;
}

}  // namespace korvex::model
