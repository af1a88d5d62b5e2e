/*
 * Turns a plan of tile blocks into the pieces of a tensor that the tiles hold, and builds a
 * standard plan from a shape, an array and an alignment. A plan narrows step by step: Distribute
 * checks a new tile size against the last one, and DistributeTensor replays the blocks in the same
 * order, cutting tiles and regions together. Unless the last block duplicates, the plan has to go
 * on until a cell is one tile, and the element total is then compared with the shape.
 * BuildAlignedDistribution plans from batch down to z and hands over to DistributeTensor.
 */
#include "model/shapes/distribute_tensor.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_format.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::model {
namespace {

const char* DimensionName(int dimension) {
  static const char* const kNames[] = {"z", "x", "y", "b"};
  return kNames[dimension];
}

int64_t ElementCount(const Region& region) {
  int64_t count = 1;
  for (int d = 0; d < 4; ++d) count *= RangeSize(region.range(d));
  return count;
}

// For a >= 0 and b > 0. CeilDivide(1000, 16) = 63, which RoundUp takes to 64 for a multiple of 64.
int32_t CeilDivide(int64_t a, int64_t b) {
  return static_cast<int32_t>((a + b - 1) / b);
}

int64_t RoundUp(int64_t value, int64_t multiple) {
  return (value + multiple - 1) / multiple * multiple;
}

int32_t TileCount(const Region2D& tiles) {
  return Region2DHeight(tiles) * Region2DWidth(tiles);
}

const Region2D kSingleTile = Region2DFromIntervals({0, 0}, {0, 0});

// A block of tiles and the part of the tensor that the block as a whole has to hold; later blocks
// of the plan cut both.
struct Cell {
  Region2D tiles;
  Region region;
};

int32_t SmallestPowerOfTwoAtLeast(int32_t n) {
  int32_t power = 1;
  while (power < n) power *= 2;
  return power;
}

}  // namespace

void TileAllocation::Distribute(std::optional<int> dimension,
                                const Region2D& tile, int32_t value) {
  // Can refer into `blocks`, so it must not be read after the push_back below, which may move the
  // elements.
  const Region2D& current = blocks.empty() ? array : blocks.back().tile;
  if (tile == current) return;
  KORVEX_VLOG(3) << absl::StrFormat(
      "Distributing %s in array size %s, tile size %s",
      dimension ? DimensionName(*dimension) : "", Region2DToString(current),
      Region2DToString(tile));
  // Comes before the two remainders, which would divide by zero for an empty tile.
  KORVEX_CHECK(Region2DHeight(tile) > 0 && Region2DWidth(tile) > 0);
  KORVEX_CHECK(Region2DHeight(current) % Region2DHeight(tile) == 0);
  KORVEX_CHECK(Region2DWidth(current) % Region2DWidth(tile) == 0);
  blocks.push_back(TileAllocationBlock{dimension, tile, value});
}

TileAllocation& TileAllocation::DistributeColumns(int dimension, int32_t n,
                                                  int32_t value) {
  const Region2D& current = blocks.empty() ? array : blocks.back().tile;
  Distribute(
      dimension,
      Region2DFromIntervals({0, Region2DHeight(current) - 1}, {0, n - 1}),
      value);
  return *this;
}

TileAllocation& TileAllocation::DistributeRows(int dimension, int32_t n,
                                               int32_t value) {
  const Region2D& current = blocks.empty() ? array : blocks.back().tile;
  Distribute(dimension,
             Region2DFromIntervals({0, n - 1}, {0, Region2DWidth(current) - 1}),
             value);
  return *this;
}

std::vector<Interval> SplitIntervalEven(const Interval& interval, int32_t count,
                                        int32_t alignment) {
  const int64_t size = interval.size();
  // For 0..999 in 16 parts aligned to 64, the share 63 becomes 64 and part 15 is clipped to
  // 960..999. An empty interval gives chunk 0 and stops at the check.
  const int64_t chunk = RoundUp(CeilDivide(size, count), alignment);
  KORVEX_CHECK(chunk > 0);
  std::vector<Interval> parts;
  for (int32_t i = 0; i < count; ++i) {
    const int64_t first = interval.first + i * chunk;
    // Empty parts are kept so that there are `count` of them, since the caller pairs part k with
    // sub-block k. For 0..2 in 4 parts, part 3 is {3, 2}.
    if (first > interval.last) {
      // Starts beyond the end: first above last.
      parts.push_back(Interval{static_cast<int32_t>(first), interval.last});
      continue;
    }
    parts.push_back(
        IntervalIntersect(Interval{static_cast<int32_t>(first),
                                   static_cast<int32_t>(first + chunk - 1)},
                          interval));
  }
  KORVEX_CHECK(static_cast<int32_t>(parts.size()) == count);
  return parts;
}

// Cuts at half / count of the size, so an odd count gives unequal halves: 0..9 in 3 parts gives
// ceil(10 / 3) = 4 indices to the first part and halves the other 6. The recursion ends at one
// part, so `count` must be at least 1.
std::vector<Interval> SplitIntervalBalanced(const Interval& interval,
                                            int32_t count, int32_t alignment) {
  if (count == 1) return {interval};
  const int32_t half = count / 2;
  Interval first_half = kEmptyInterval, second_half = kEmptyInterval;
  // For an empty interval both halves stay empty and the recursion still yields `count` parts,
  // where SplitIntervalEven would stop.
  if (!interval.empty()) {
    const int64_t size = interval.size();
    const float fraction = static_cast<float>(half) / static_cast<float>(count);
    const int32_t f = static_cast<int32_t>(RoundUp(
        static_cast<int32_t>(std::ceil(static_cast<float>(size) * fraction)),
        alignment));
    KORVEX_CHECK(f > 0);
    // Rounding up can pass the end: 2 indices halved with alignment 3 give f = 3, which is clipped
    // to both indices, and the second half stays empty.
    first_half = IntervalIntersect(
        Interval{interval.first, interval.first + f - 1}, interval);
    if (size - f > 0) {
      second_half = IntervalIntersect(
          Interval{interval.first + f, interval.last}, interval);
    }
  }
  std::vector<Interval> parts =
      SplitIntervalBalanced(first_half, half, alignment);
  std::vector<Interval> rest =
      SplitIntervalBalanced(second_half, count - half, alignment);
  parts.insert(parts.end(), rest.begin(), rest.end());
  return parts;
}

TilePosition BlockOrigin(const Region2D& tiles) {
  KORVEX_CHECK(Region2DHeight(tiles) > 0 && Region2DWidth(tiles) > 0);
  return {RangeFirst(tiles.y), RangeFirst(tiles.x)};
}

TensorDistribution DistributeTensor(const TileAllocation& allocation) {
  // Splitting works on hull intervals and writes a part back as one segment, which would lose the
  // distinction between padding and data.
  for (int d = 0; d < 4; ++d) {
    KORVEX_CHECK(!RangeHasPadding(allocation.shape.range(d)));
  }
  TensorDistribution result(allocation.array);
  std::vector<Cell> cells = {{allocation.array, allocation.shape}};
  for (size_t b = 0; b < allocation.blocks.size(); ++b) {
    const TileAllocationBlock& block = allocation.blocks[b];
    // Has to be the last block because the function returns here. The checks at the end are
    // skipped, as copies would make the element total exceed the shape.
    if (!block.dimension) {
      KORVEX_CHECK(b + 1 == allocation.blocks.size());
      KORVEX_VLOG(3) << "Duplicate: tile size " << Region2DToString(block.tile);
      for (const Cell& cell : cells) {
        for (const TilePosition& p :
             TileGrid<char>(cell.tiles, 0).Positions()) {
          result.pieces.At(p).push_back(cell.region);
        }
      }
      return result;
    }
    const int d = *block.dimension;
    // One ny and nx are used for the whole list, so the cells must agree in tile count. The
    // reference ends when `cells` is replaced, after the sizes have been copied out.
    const Region2D& last_tiles = cells.back().tiles;
    for (const Cell& cell : cells) {
      KORVEX_CHECK(TileCount(cell.tiles) == TileCount(last_tiles));
    }
    const int32_t block_height = Region2DHeight(block.tile);
    const int32_t block_width = Region2DWidth(block.tile);
    KORVEX_CHECK(block_height > 0 && block_width > 0);
    KORVEX_CHECK(Region2DHeight(last_tiles) % block_height == 0);
    KORVEX_CHECK(Region2DWidth(last_tiles) % block_width == 0);
    const int32_t ny = Region2DHeight(last_tiles) / block_height;
    const int32_t nx = Region2DWidth(last_tiles) / block_width;
    KORVEX_VLOG(3) << absl::StrFormat(
        "Distribute: dimension %d, tile size %s, num y times %d, num x tiles "
        "%d",
        d, Region2DToString(block.tile), ny, nx);
    std::vector<Cell> next;
    for (const Cell& cell : cells) {
      // z goes in equal aligned chunks, the other dimensions by halves: 10 indices over 4 tiles
      // give 3, 2, 3, 2 when halved, but 3, 3, 3, 1 in chunks.
      const Interval interval = RangeHullInterval(cell.region.range(d));
      const std::vector<Interval> parts =
          d == 0 ? SplitIntervalEven(interval, ny * nx, block.value)
                 : SplitIntervalBalanced(interval, ny * nx, block.value);
      KORVEX_CHECK(static_cast<int32_t>(parts.size()) == ny * nx);
      // Parts are dealt out row by row with columns fastest: for ny = nx = 2, part 1 goes to the
      // top right sub-block and part 2 to the bottom left.
      const std::vector<Interval> row_parts =
          SplitIntervalEven(RangeHullInterval(cell.tiles.y), ny, 1);
      size_t k = 0;
      for (const Interval& rows : row_parts) {
        for (const Interval& columns :
             SplitIntervalEven(RangeHullInterval(cell.tiles.x), nx, 1)) {
          Region part = cell.region;
          IndexRange& range = part.range(d);
          range.segments = {IndexSegment{false, parts[k].first, parts[k].last}};
          range.multiplier = 1;
          next.push_back(Cell{Region2DFromIntervals(rows, columns), part});
          ++k;
        }
      }
      KORVEX_CHECK(k == parts.size());
    }
    cells = std::move(next);
    for (const Cell& cell : cells) {
      KORVEX_VLOG(3) << absl::StrFormat("  Tile: size %s, shape %s",
                                        Region2DToString(cell.tiles),
                                        RegionToString(cell.region));
    }
  }
  if (static_cast<int32_t>(cells.size()) != TileCount(allocation.array)) {
    Fatal(absl::StrFormat(
        "Array not fully distributed.: tensor %s, distribution: %s",
        RegionToString(allocation.shape), DistributionToString(result)));
  }
  int64_t total = 0;
  for (const Cell& cell : cells) {
    KORVEX_CHECK(TileCount(cell.tiles) == 1);
    // An empty part leaves its tile without a piece, which is how a tensor smaller than the array
    // is spread.
    if (!RegionIsValid(cell.region)) continue;
    result.pieces.At(BlockOrigin(cell.tiles)) = {cell.region};
    total += ElementCount(cell.region);
  }
  // Catches elements lost or counted twice by the splits.
  if (total != ElementCount(allocation.shape)) {
    Fatal(TileDistributionToString(result));
  }
  return result;
}

TensorDistribution BuildAlignedDistribution(const Region& shape,
                                            const Region2D& array,
                                            int32_t alignment) {
  KORVEX_VLOG(5) << absl::StrFormat(
      "Building aligned distribution: shape %s, array size %s, alignment %d",
      RegionToString(shape), Region2DToString(array), alignment);
  TileAllocation allocation(array, shape);
  const int64_t total = ElementCount(shape);
  int64_t elements = total;
  for (int d = 3; d >= 0; --d) {
    const Region2D current =
        allocation.blocks.empty() ? array : allocation.blocks.back().tile;
    if (current == kSingleTile) break;
    const int64_t n = RangeSize(shape.range(d));
    const int64_t tiles = TileCount(current);
    const int64_t m = std::min(n, tiles);
    int64_t groups = 1;
    // Takes the largest k that divides min(n, tiles) and leaves a multiple of `alignment` per
    // group. For y = 8 in a 1 x 8 x 8 x 64 shape on 16 tiles with alignment 8, k = 8 leaves 4096 /
    // 8 = 512 elements.
    for (int64_t k = m; k >= 2; --k) {
      if (IsDivisibleBy(m, k) && IsDivisibleBy(elements, k) &&
          IsDivisibleBy(elements / k, alignment)) {
        groups = k;
        break;
      }
    }
    KORVEX_VLOG(5) << absl::StrFormat(
        "  Dim %d: current array %s, current elements %d, num groups %d", d,
        Region2DToString(current), elements, groups);
    KORVEX_CHECK(elements % groups == 0);
    // When only z has more than one index, it is cut in chunks of `alignment` even if no group
    // count fitted: z = 1000 with alignment 64 has groups = 1 yet fills 16 tiles. Otherwise the
    // granularity is the share of one group.
    const int32_t value =
        d == 0 && n == total ? alignment : CeilDivide(n, groups);
    elements /= groups;
    const int32_t height = Region2DHeight(current);
    const int32_t width = Region2DWidth(current);
    // Groups fill rows first, and both counts are rounded up to powers of two. Three groups on 2 x
    // 4 tiles take 2 rows and 2 columns, so one of the four sub-blocks gets an empty part.
    const int32_t rows =
        static_cast<int32_t>(std::min<int64_t>(groups, height));
    const int32_t row_power = SmallestPowerOfTwoAtLeast(rows);
    const int32_t columns = static_cast<int32_t>(
        std::min<int64_t>(CeilDivide(groups, row_power), width));
    const int32_t column_power = SmallestPowerOfTwoAtLeast(columns);
    Region2D tile = kSingleTile;
    // Only a dimension cut down to single indices leaves a larger tile for those after it. z, or a
    // granularity above 1, goes straight to one tile and ends the plan. So does a power above the
    // height or width, such as 4 for 3 rows.
    if (d != 0 && value <= 1) {
      const int32_t a = height / row_power, b = width / column_power;
      if (a > 0 && b > 0) tile = Region2DFromIntervals({0, a - 1}, {0, b - 1});
    }
    KORVEX_VLOG(5) << absl::StrFormat(
        "    Tile distribute: tile_size %s, "
        "alignment %d",
        Region2DToString(tile), value);
    allocation.Distribute(d, tile, value);
  }
  return DistributeTensor(allocation);
}

}  // namespace korvex::model
