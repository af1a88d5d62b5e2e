/*
 * Chooses and builds the single step that brings tiles data from outside their own row and column.
 * The choice runs in a fixed order: no step, broadcast, scatter, then gather, which takes whatever
 * the earlier tests turn down. The gather intersects what one line of tiles holds with what the
 * crossing line misses, and falls back to separate packed pieces when that hull cannot be filled
 * from the tile's row and column. Nothing is kept between calls; results come back as a new list.
 */
#include "redistribution/scatter_broadcast_steps.h"

#include <optional>
#include <vector>

#include "absl/strings/str_join.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/redistribution_checks.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TensorDistribution;

// Inclusive limit, counted in elements whatever their size in bytes.
constexpr int64_t kLargestBroadcastElements = 65536;

// What is left of `wanted` outside every source piece on the tiles that
// `holds` picks.
template <typename Pick>
std::vector<Region> PartsHeldNowhere(const Region& wanted,
                                     const TensorDistribution& source,
                                     Pick holds) {
  // Only ranges take part in the subtraction; where a piece is stored does not affect which data
  // it holds.
  model::RegionListRemainder left({RangesOnly(wanted)});
  for (const model::TilePosition& o : source.pieces.Positions()) {
    if (!holds(o)) continue;
    for (const Region& piece : source.pieces.At(o)) {
      left.Subtract(RangesOnly(piece));
      if (left.empty()) return {};
    }
  }
  return left.regions();
}

// The gathered pieces of tile `p` when the hull `region` asks for data that
// neither its tile row nor its tile column of the source holds: the source
// rows hold interleaved parts of the tensor (a batch split over tile rows,
// say), so the hull of a line spans data of other lines. The tile then
// gathers only what its line holds, packed one piece after another; the
// other lines' tiles gather the rest.
std::optional<std::vector<Region>> LineHeldPieces(
    const Region& region, const TensorDistribution& source,
    const model::TilePosition& p, bool along_columns) {
  const bool reachable =
      PartsHeldNowhere(region, source, [&](const model::TilePosition& o) {
        return o.first == p.first || o.second == p.second;
      }).empty();
  // No value tells the caller to keep the whole hull as one piece.
  if (reachable) return std::nullopt;
  const std::vector<Region> elsewhere =
      PartsHeldNowhere(region, source, [&](const model::TilePosition& o) {
        return along_columns ? o.second == p.second : o.first == p.first;
      });
  // Subtracting twice leaves what the line does hold. If the hull is y 0..3 and the tile's column
  // holds y 0, 2, 4 and 6, `elsewhere` is y 1 and 3, and y 0 and 2 remain.
  model::RegionListRemainder remainder({RangesOnly(region)});
  for (const Region& part : elsewhere) remainder.Subtract(part);
  std::vector<Region> pieces = remainder.regions();
  int64_t offset = 0;
  for (Region& piece : pieces) {
    piece = RangesOnly(piece);
    piece.box = model::MakeStridedBox(piece);
    // Each piece starts where the one before ends: after a first piece of 4 elements the second
    // gets offset 4.
    piece.box.offset = static_cast<int32_t>(offset);
    offset += model::RegionSize(piece);
  }
  return pieces;
}

}  // namespace

RedistributionStepList MakeScatterOrBroadcastStep(
    const std::string& name, const ChipConfig& config,
    int32_t narrow_memory_bytes, int32_t element_bytes,
    const TensorDistribution& source, const TensorDistribution& target) {
  RedistributionStepList steps;
  if (model::DistributionReachableAlongLines(source, target)) return steps;
  // The tiles that hold target data must span the whole grid, so a target with an empty last
  // column gets no broadcast.
  if (model::Region2DSameBounds(model::ActiveTileRegion(target),
                                target.pieces.region()) &&
      model::DistributedDimensions(source).size() == 2 &&
      model::DistributedDimensions(target).size() == 1) {
    TensorDistribution candidate = model::ReplicateBounds(target);
    // Packs the candidate in place, before it is tested and stored in the step.
    model::PackDistributionOffsets(candidate);
    if (model::CanBroadcast(source, candidate, config) &&
        model::RegionSize(model::RegionBounds(source)) <=
            kLargestBroadcastElements) {
      steps.emplace_back(name + ".bcast", kBroadcastStep, candidate);
      return steps;
    }
  }
  if (model::ShouldScatter(source, target, config, narrow_memory_bytes,
                           element_bytes)) {
    steps.emplace_back(name + ".scatter", kScatterStep, target);
    return steps;
  }
  const int32_t columns = model::Region2DWidth(target.pieces.region());
  // Rows are preferred: columns are used only when the tile rows of the source do not merge.
  const bool along_columns =
      !model::BroadcastDistribution(source, columns).has_value();
  return MakeGatherStep(name, source, target, along_columns);
}

// For example, on 2 x 2 tiles where tile (r, c) holds y r, x c and wants everything, gathering
// along rows crosses the row hull (y r, x 0..1) with the column's missing hull (y 0..1, x 0..1),
// which gives y r, x 0..1.
RedistributionStepList MakeGatherStep(const std::string& name,
                                      const TensorDistribution& source,
                                      const TensorDistribution& target,
                                      bool along_columns) {
  const TensorDistribution present =
      model::IntersectDistributions(source, target);
  const TensorDistribution missing =
      model::SubtractDistribution(target, source);
  const std::vector<Region> source_shapes =
      along_columns ? model::ColumnHulls(source) : model::RowHulls(source);
  const std::vector<Region> missing_shapes =
      along_columns ? model::RowHulls(missing) : model::ColumnHulls(missing);
  KORVEX_VLOG(4) << "Row shapes in source_distribution: "
                 << model::RegionsToString(source_shapes, "  ");
  KORVEX_VLOG(4) << "Column shapes diff_distribution: "
                 << model::RegionsToString(missing_shapes, "  ");

  const model::Region2D& tiles = source.pieces.region();
  const int32_t first_row = model::RangeHullInterval(tiles.y).first;
  const int32_t first_column = model::RangeHullInterval(tiles.x).first;
  TensorDistribution result(tiles);
  for (const model::TilePosition& p : source.pieces.Positions()) {
    // The hull lists are indexed from 0, but the tile grid may start at another row or column.
    const size_t dr = p.first - first_row;
    const size_t dc = p.second - first_column;
    const size_t missing_index = along_columns ? dr : dc;
    const size_t source_index = along_columns ? dc : dr;
    KORVEX_CHECK(missing_index < missing_shapes.size() &&
                 source_index < source_shapes.size());
    Region region =
        PieceOverlap(missing_shapes[missing_index], source_shapes[source_index])
            .value_or(Region());
    // The step's distribution replaces the source for later steps, so target data the tile already
    // holds must be included or it would be lost. This also gives a piece to a tile whose two
    // hulls do not overlap.
    for (const Region& piece : present.pieces.At(p)) {
      region = PieceHull(region, piece);
    }
    // Still invalid means that the tile neither collects nor keeps anything, so it stays empty.
    if (!model::RegionIsValid(region)) continue;
    if (std::optional<std::vector<Region>> pieces =
            LineHeldPieces(region, source, p, along_columns)) {
      // These pieces already carry boxes and packed offsets, so the single-box code below is
      // skipped.
      result.pieces.At(p) = std::move(*pieces);
      continue;
    }
    // The box is made last because the hull loop above may still have widened the ranges.
    region.box = model::MakeStridedBox(region);
    result.pieces.At(p) = {region};
  }
  RedistributionStepList steps;
  if (model::AllTilesEmpty(result)) return steps;
  KORVEX_VLOG(4) << model::DistributionToString(result);
  steps.emplace_back(name + ".gather", kIdentityStep, result);
  return steps;
}

}  // namespace korvex::tiles
