#ifndef KORVEX_MODEL_SHAPES_TENSOR_DISTRIBUTION_H_
#define KORVEX_MODEL_SHAPES_TENSOR_DISTRIBUTION_H_

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/shapes/index_range.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"
#include "support/check.h"

// How a tensor is spread over the tile array: the pieces each tile holds,
// their layouts in tile memory, each tile's base offset and the memory
// allocation of the tensor. Tiles are always visited row-major.

namespace korvex::model {

using TilePosition = std::pair<int32_t, int32_t>;  // (row, column)

// One value per tile of a rectangular block of tiles, row-major.
template <typename T>
class TileGrid {
 public:
  TileGrid() = default;
  TileGrid(const Region2D& region, const T& fill)
      : region_(region),
        values_(
            static_cast<size_t>(Region2DHeight(region)) * Region2DWidth(region),
            fill) {}

  const Region2D& region() const { return region_; }

  // Fatal check outside the region or past the values.
  T& At(int32_t row, int32_t column) { return values_[Index(row, column)]; }
  const T& At(int32_t row, int32_t column) const {
    return values_[Index(row, column)];
  }
  T& At(const TilePosition& p) { return At(p.first, p.second); }
  const T& At(const TilePosition& p) const { return At(p.first, p.second); }

  // Every tile, rows first to last and within a row columns first to last.
  std::vector<TilePosition> Positions() const {
    std::vector<TilePosition> positions;
    if (Region2DHeight(region_) == 0 || Region2DWidth(region_) == 0) {
      return positions;
    }
    const Interval rows = RangeHullInterval(region_.y);
    const Interval columns = RangeHullInterval(region_.x);
    for (int32_t r = rows.first; r <= rows.last; ++r) {
      for (int32_t c = columns.first; c <= columns.last; ++c) {
        positions.emplace_back(r, c);
      }
    }
    return positions;
  }

  const std::vector<T>& values() const { return values_; }

  // A grid over `region` holding this grid's values there. The region's
  // rows and columns must lie within this grid's (fatal otherwise); an
  // empty region gives an empty grid.
  TileGrid Restrict(const Region2D& region) const {
    TileGrid restricted;
    restricted.region_ = region;
    const std::vector<TilePosition> positions = restricted.Positions();
    if (!positions.empty()) {
      KORVEX_CHECK(Region2DContains(region_, positions.front().first,
                                    positions.front().second));
      KORVEX_CHECK(Region2DContains(region_, positions.back().first,
                                    positions.back().second));
    }
    restricted.values_.reserve(positions.size());
    for (const TilePosition& p : positions) {
      restricted.values_.push_back(At(p));
    }
    return restricted;
  }

 private:
  size_t Index(int32_t row, int32_t column) const {
    KORVEX_CHECK(Region2DContains(region_, row, column));
    const int32_t first_row = RangeHullInterval(region_.y).first;
    const int32_t first_column = RangeHullInterval(region_.x).first;
    const size_t index =
        static_cast<size_t>(row - first_row) * Region2DWidth(region_) +
        (column - first_column);
    KORVEX_CHECK(index < values_.size());
    return index;
  }

  Region2D region_;
  std::vector<T> values_;
};

// "size: <region>:" then per row the values after a blank, " |" between
// rows.
std::string TileGridToString(const TileGrid<int32_t>& grid);

struct TensorDistribution {
  TensorDistribution() = default;
  // Empty piece lists, zero offsets, no allocation id.
  explicit TensorDistribution(const Region2D& tiles)
      : pieces(tiles, {}), memory_offsets(tiles, 0) {}

  // A copy of the single piece of a tile; an empty Region when it holds
  // none. More than one piece is a fatal check.
  Region TileRegion(int32_t row, int32_t column) const;
  // Replaces the offsets; the grids must cover the same tiles.
  void SetMemoryOffsets(const TileGrid<int32_t>& offsets);
  // Back to one tile (0, 0) with no pieces, offset 0 and no allocation id:
  // the state of a distribution nothing has been computed for yet.
  void Reset();
  std::vector<TilePosition> NonEmptyPositions() const;

  TileGrid<std::vector<Region>> pieces;
  TileGrid<int32_t> memory_offsets;
  std::optional<int32_t> allocation_id;
};

// Occupancy.
bool AllTilesEmpty(const TensorDistribution& d);
bool RowIsEmpty(const TensorDistribution& d, int32_t row);
bool ColumnIsEmpty(const TensorDistribution& d, int32_t column);
bool OnlyFirstRowOccupied(const TensorDistribution& d);
bool OnlyFirstColumnOccupied(const TensorDistribution& d);
bool DistributionHasAtMostOnePiecePerTile(const TensorDistribution& d);

// Layouts.
bool DistributionIsValid(const TensorDistribution& d);
bool DistributionIsDense(const TensorDistribution& d);
bool DistributionIsReplicated(const TensorDistribution& d);

// Splits. Dimension numbers: 0 z, 1 x, 2 y, 3 batch.
bool DistributionSplitsDimension(const TensorDistribution& d, int dimension,
                                 const Region2D& tiles);
std::set<int> DistributedDimensions(const TensorDistribution& d);
// Split over the whole distribution but inside no block of `block`'s shape.
bool SplitsOnlyAcrossBlocks(const TensorDistribution& d, int dimension,
                            const Region2D& block);

// Bounds and coverage.
Region RegionBounds(const TensorDistribution& d);
std::vector<Region> RowHulls(const TensorDistribution& d);
std::vector<Region> ColumnHulls(const TensorDistribution& d);
std::vector<TilePosition> TilesInLineByDistance(const Region2D& grid,
                                                const TilePosition& point);
bool DistributionCovers(const TensorDistribution& a,
                        const TensorDistribution& b);
bool DistributionContainsPieces(const TensorDistribution& outer,
                                const TensorDistribution& inner);

// Equal in every respect: tile regions, the pieces tile by tile (Region
// equality, boxes included), the offsets and the allocation ids.
bool operator==(const TensorDistribution& a, const TensorDistribution& b);
inline bool operator!=(const TensorDistribution& a,
                       const TensorDistribution& b) {
  return !(a == b);
}

// Equality of the pieces (not of offsets or allocation ids).
bool DistributionsEqual(const TensorDistribution& a,
                        const TensorDistribution& b);
bool DistributionsEqualWithLayout(const TensorDistribution& a,
                                  const TensorDistribution& b);
bool DistributionsEqualWithMode(const TensorDistribution& a,
                                const TensorDistribution& b,
                                bool compare_layout);

// Memory. Packing gives every piece a dense layout, one after another per
// tile.
TensorDistribution& PackDistributionOffsets(TensorDistribution& d);
TileGrid<int32_t> TileMemorySizes(const TensorDistribution& d);
TileGrid<Interval> TileByteRanges(const TensorDistribution& d,
                                  int32_t element_size);

// Text.
std::string TileDistributionToString(const TensorDistribution& d);
std::string DistributionToString(const TensorDistribution& d);

// The element offsets of a laid-out piece's first and last corners.
int64_t FirstCornerOffset(const Region& piece);
int64_t LastCornerOffset(const Region& piece);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_TENSOR_DISTRIBUTION_H_
