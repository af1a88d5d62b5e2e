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

constexpr int64_t kLargestBroadcastElements = 65536;

}  // namespace

RedistributionStepList MakeScatterOrBroadcastStep(
    const std::string& name, const ChipConfig& config,
    int32_t narrow_memory_bytes, int32_t element_bytes,
    const TensorDistribution& source, const TensorDistribution& target) {
  RedistributionStepList steps;
  if (model::DistributionReachableAlongLines(source, target)) return steps;
  if (model::Region2DSameBounds(model::ActiveTileRegion(target),
                                target.pieces.region()) &&
      model::DistributedDimensions(source).size() == 2 &&
      model::DistributedDimensions(target).size() == 1) {
    TensorDistribution candidate = model::ReplicateBounds(target);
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
  const bool along_columns =
      !model::BroadcastDistribution(source, columns).has_value();
  return MakeGatherStep(name, source, target, along_columns);
}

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
    const size_t dr = p.first - first_row;
    const size_t dc = p.second - first_column;
    const size_t missing_index = along_columns ? dr : dc;
    const size_t source_index = along_columns ? dc : dr;
    KORVEX_CHECK(missing_index < missing_shapes.size() &&
                 source_index < source_shapes.size());
    Region region =
        PieceOverlap(missing_shapes[missing_index], source_shapes[source_index])
            .value_or(Region());
    for (const Region& piece : present.pieces.At(p)) {
      region = PieceHull(region, piece);
    }
    if (!model::RegionIsValid(region)) continue;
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
