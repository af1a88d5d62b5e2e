/*
 * Chooses how data reaches tiles that lack it and returns the choice as at most one step.
 * MakeScatterOrBroadcastStep tries its options in a fixed order, from no step through broadcast
 * and scatter to the gather, and the first whose tests pass wins. MakeGatherStep combines per-line
 * hulls of the source with per-line hulls of the missing data to give each tile one region. The
 * occupied hulls tell whether a target reaches across its whole tile grid.
 */
#include "tiles/redistribution/spread_steps.h"

#include "absl/strings/str_join.h"
#include "memory/redistribution_checks.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using model::Region;
using model::TensorDistribution;

// Grows an interval over the line numbers of the tiles with pieces; pieces in rows 1 and 4 give
// 1..4, so empty lines between them are covered too.
Interval OccupiedHull(const TensorDistribution& d, bool rows) {
  const model::Region2D& grid = d.pieces.region();
  if (model::Region2DHeight(grid) == 0 || model::Region2DWidth(grid) == 0) {
    return model::kEmptyInterval;
  }
  Interval hull = model::kEmptyInterval;
  for (const model::TilePosition& p : d.pieces.Positions()) {
    if (d.pieces.At(p).empty()) continue;
    const int32_t line = rows ? p.first : p.second;
    hull = model::IntervalHull(hull, Interval{line, line});
  }
  return hull;
}

std::string RegionsText(const std::vector<Region>& regions) {
  return absl::StrJoin(regions, "  ", [](std::string* out, const Region& r) {
    out->append(model::RegionToString(r));
  });
}

RedistributionStep MakeStep(const std::string& name, int32_t kind,
                            const TensorDistribution& distribution) {
  RedistributionStep step;
  step.name = name;
  step.kind = kind;
  step.distribution = distribution;
  return step;
}

}  // namespace

Interval OccupiedRowHull(const TensorDistribution& d) {
  return OccupiedHull(d, /*rows=*/true);
}

Interval OccupiedColumnHull(const TensorDistribution& d) {
  return OccupiedHull(d, /*rows=*/false);
}

std::vector<RedistributionStep> MakeScatterOrBroadcastStep(
    const std::string& name, const ChipConfig& config,
    int32_t narrow_memory_bytes, int32_t element_bytes,
    const TensorDistribution& source, const TensorDistribution& target) {
  if (DistributionReachableAlongLines(source, target)) return {};

  const model::Region2D occupied =
      model::DenseRegion2D(OccupiedRowHull(target), OccupiedColumnHull(target));
  if (occupied == target.pieces.region() &&
      model::DistributedDimensions(source).size() == 2 &&
      model::DistributedDimensions(target).size() == 1) {
    // The step carries this candidate as its distribution, not target, and its offsets are packed
    // before CanBroadcast sees it.
    TensorDistribution candidate = model::ReplicateBounds(target);
    model::PackDistributionOffsets(candidate);
    // The limit counts elements, not bytes, and includes its own value: source bounds of 256 x 256
    // elements, 65536 in all, still pass.
    if (CanBroadcast(source, candidate, config) &&
        model::RegionSize(model::RegionBounds(source)) <=
            kBroadcastElementLimit) {
      return {MakeStep(name + ".bcast", kBroadcastStep, candidate)};
    }
  }

  if (ShouldScatter(source, target, config, narrow_memory_bytes,
                    element_bytes)) {
    return {MakeStep(name + ".scatter", kScatterStep, target)};
  }

  // The gather runs along tile columns only when the source has no broadcast over the target
  // grid's width.
  const int32_t columns = model::Region2DWidth(target.pieces.region());
  const bool along_columns =
      !model::BroadcastDistribution(source, columns).has_value();
  return MakeGatherStep(name, source, target, along_columns);
}

std::vector<RedistributionStep> MakeGatherStep(const std::string& name,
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
                 << RegionsText(source_shapes);
  KORVEX_VLOG(4) << "Column shapes diff_distribution: "
                 << RegionsText(missing_shapes);

  const model::Region2D& grid = source.pieces.region();
  TensorDistribution result(grid);
  // Hull lists are indexed from the source grid's first line: on a grid starting at row 2, tile
  // row 5 uses entry 3.
  const int32_t first_row = model::RangeHullInterval(grid.y).first;
  const int32_t first_column = model::RangeHullInterval(grid.x).first;
  for (const model::TilePosition& p : source.pieces.Positions()) {
    const size_t dr = p.first - first_row;
    const size_t dc = p.second - first_column;
    const size_t missing_index = along_columns ? dr : dc;
    const size_t source_index = along_columns ? dc : dr;
    KORVEX_CHECK(missing_index < missing_shapes.size());
    KORVEX_CHECK(source_index < source_shapes.size());
    // If the missing data spans 0..7 and the line holds 4..11, the tile takes 4..7; a piece 8..9
    // it already has widens that to 4..9.
    Region region = missing_shapes[missing_index];
    model::RegionIntersect(&region, source_shapes[source_index]);
    for (const Region& piece : present.pieces.At(p)) {
      model::RegionHull(&region, piece);
    }
    if (!model::RegionIsValid(region)) continue;
    // The box must describe the region as cut and widened above, so it is laid out anew.
    region.box = model::MakeStridedBox(region);
    result.pieces.At(p) = {region};
  }
  if (model::AllTilesEmpty(result)) return {};
  KORVEX_VLOG(4) << model::DistributionToString(result);
  // The kind enum has no gather, so this is recorded as an identity step and the name's suffix
  // tells it apart.
  return {MakeStep(name + ".gather", kIdentityStep, result)};
}

}  // namespace korvex::tiles
