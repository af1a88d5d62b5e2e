/*
 * Compares the regions that two distributions place on each tile to decide how a tensor can move
 * between them. The questions taking a source and a target start with CheckSameTiles, since they
 * use positions from one distribution to look up pieces in the other. CanBroadcast and
 * ShouldScatter are chains of early refusals whose order matters: later steps rely on what earlier
 * ones established, such as at most one piece per tile. ShouldScatter also builds on
 * OverlapDistanceClass, which is fatal if nothing overlaps.
 */
#include "model/shapes/redistribution_checks.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "model/shapes/distribution_transforms.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::model {
namespace {

void CheckSameTiles(const TensorDistribution& a, const TensorDistribution& b) {
  if (a.pieces.region() != b.pieces.region()) {
    Fatal(absl::StrCat(Region2DToString(a.pieces.region()),
                       Region2DToString(b.pieces.region())));
  }
}

// Works on copies with cleared boxes, because RegionIntersect demands equal boxes and the two
// pieces may be laid out differently. The regions overlap only if every dimension keeps an index:
// z 0..15 against z 16..31 leaves z empty, so the result is invalid and the answer false.
bool Overlap(const Region& a, const Region& b) {
  Region cut = a;
  cut.box = StridedBox();
  Region other = b;
  other.box = StridedBox();
  RegionIntersect(&cut, other);
  return RegionIsValid(cut);
}

// Whether the target spans the chip's whole tile array.
bool SpansTheChip(const TensorDistribution& target, const ChipConfig& config) {
  const Region2D& tiles = target.pieces.region();
  return Region2DHeight(tiles) == config.tile_config().tile_rows() &&
         Region2DWidth(tiles) == config.tile_config().tile_columns();
}

int32_t TileCount(const Region2D& region) {
  return Region2DHeight(region) * Region2DWidth(region);
}

}  // namespace

// Grows a row and a column interval from empty, so tiles without a piece that lie inside the
// rectangle count too. Pieces on tiles (0, 0) and (1, 2) give rows 0..1 and columns 0..2, six
// tiles in all.
Region2D ActiveTileRegion(const TensorDistribution& d) {
  Interval rows = kEmptyInterval;
  Interval columns = kEmptyInterval;
  for (const TilePosition& p : d.NonEmptyPositions()) {
    rows = IntervalHull(rows, Interval{p.first, p.first});
    columns = IntervalHull(columns, Interval{p.second, p.second});
  }
  return Region2DFromIntervals(rows, columns);
}

bool DistributionReachableAlongLines(const TensorDistribution& source,
                                     const TensorDistribution& target) {
  CheckSameTiles(source, target);
  for (const TilePosition& p : source.pieces.Positions()) {
    std::vector<Region> uncovered = target.pieces.At(p);
    if (uncovered.empty()) continue;
    // Taken away in the order they lie in the tensor, the pieces leave the
    // uncovered part whole behind their front: thousands of rows of a
    // tensor spread over the tiles stay a few regions, not a region per
    // row.
    std::vector<std::pair<std::array<int32_t, 4>, const Region*>> pieces;
    for (const TilePosition& q :
         TilesInLineByDistance(source.pieces.region(), p)) {
      for (const Region& piece : source.pieces.At(q)) {
        // The sort key holds the first indices in batch, y, x, z order, so z counts least; a
        // dimension without segments counts as 0.
        std::array<int32_t, 4> first = {};
        for (int d = 0; d < 4; ++d) {
          const IndexRange& range = piece.range(3 - d);
          first[d] =
              range.segments.empty() ? 0 : RangeHullInterval(range).first;
        }
        pieces.push_back({first, &piece});
      }
    }
    // Stability keeps pieces with the same start in the order the tiles were visited.
    std::stable_sort(
        pieces.begin(), pieces.end(),
        [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [first, piece] : pieces) {
      uncovered = SubtractRegionFromList(uncovered, *piece);
      if (uncovered.empty()) break;
    }
    if (!uncovered.empty()) return false;
  }
  return true;
}

bool CanBroadcast(const TensorDistribution& source,
                  const TensorDistribution& target, const ChipConfig& config) {
  CheckSameTiles(source, target);
  const int variant = config.chip_variant();
  if (!config.interconnect().mesh_enabled() || (variant != 7 && variant != 8)) {
    KORVEX_VLOG(10) << "No broadcast: the chip has no broadcasting mesh";
    return false;
  }
  if (!SpansTheChip(target, config)) {
    KORVEX_VLOG(10) << "No broadcast: the target does not span the chip";
    return false;
  }
  if (!DistributionHasAtMostOnePiecePerTile(source) ||
      !DistributionHasAtMostOnePiecePerTile(target)) {
    KORVEX_VLOG(10) << "No broadcast: a tile holds several pieces";
    return false;
  }
  if (!DistributionIsReplicated(target)) {
    KORVEX_VLOG(10) << "No broadcast: the target is not replicated";
    return false;
  }
  if (!DistributionIsReplicated(source)) return true;
  // A replicated source must be a single copy; two copies on neighbouring tiles already make a
  // rectangle of two.
  return TileCount(ActiveTileRegion(source)) == 1 &&
         TileCount(ActiveTileRegion(target)) > 1;
}

int32_t OverlapDistanceClass(const TensorDistribution& source,
                             const TensorDistribution& target) {
  CheckSameTiles(source, target);
  bool any = false;
  for (const TilePosition& p : target.NonEmptyPositions()) {
    for (const TilePosition& q : source.NonEmptyPositions()) {
      bool overlaps = false;
      for (const Region& s : source.pieces.At(q)) {
        for (const Region& t : target.pieces.At(p)) {
          overlaps = overlaps || Overlap(s, t);
        }
      }
      if (!overlaps) continue;
      any = true;
      // Distance is taken per axis, so (1, 1) to (2, 2) is near and (1, 1) to (3, 1) is far. A
      // near overlap does not end the search, as a later pair may still be far.
      if (std::abs(q.first - p.first) >= 2 ||
          std::abs(q.second - p.second) >= 2) {
        return 2;
      }
    }
  }
  if (!any) Fatal("OverlapDistanceClass: no source piece meets the target");
  return 1;
}

bool ShouldScatter(const TensorDistribution& source,
                   const TensorDistribution& target, const ChipConfig& config,
                   int32_t narrow_memory_bytes, int32_t element_bytes) {
  CheckSameTiles(source, target);
  auto refuse = [](const char* why) {
    KORVEX_VLOG(10) << "No scatter: " << why;
    return false;
  };
  if (!config.interconnect().mesh_enabled()) return refuse("no mesh");
  if (!SpansTheChip(target, config)) {
    return refuse("the target does not span the chip");
  }
  if (!DistributionHasAtMostOnePiecePerTile(source) ||
      !DistributionHasAtMostOnePiecePerTile(target)) {
    return refuse("a tile holds several pieces");
  }
  if (DistributionIsReplicated(target)) {
    return refuse("the target is replicated");
  }
  if (DistributionContainsPieces(target, source) ||
      DistributionContainsPieces(source, target)) {
    return refuse("one distribution covers the other locally");
  }
  // This call is fatal when no source piece meets the target, so distributions that get this far
  // must share elements.
  if (OverlapDistanceClass(source, target) != 2) {
    return refuse("every overlap is near");
  }
  if (RegionSize(RegionBounds(source)) <= 1023) {
    return refuse("the source is small");
  }
  if (TileCount(ActiveTileRegion(target)) <= 7) {
    return refuse("few target tiles are active");
  }
  for (const TilePosition& p : source.NonEmptyPositions()) {
    // front() is the tile's whole content, as more than one piece was refused above. For 2000
    // elements of 2 bytes this is 16000, which still passes with a limit of 16000.
    const int64_t bytes =
        RegionSize(source.pieces.At(p).front()) * element_bytes * 4;
    if (bytes > narrow_memory_bytes) {
      return refuse("a source piece does not fit four times");
    }
  }
  return true;
}

}  // namespace korvex::model
