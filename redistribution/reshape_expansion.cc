// Reshape steps: a view when each tile's dense data reshapes into one
// piece; otherwise the data is first broadcast, merged along tile rows or
// columns, and/or packed.

#include <algorithm>
#include <optional>

#include "model/shapes/distribution_transforms.h"
#include "model/shapes/redistribution_checks.h"
#include "model/shapes/reshape_reinterpretation.h"
#include "redistribution/step_expansion.h"
#include "redistribution/step_support.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TensorDistribution;

// Tensors up to this many elements may be broadcast whole.
constexpr int64_t kLargestBroadcastElements = 65536;
// Merged pieces must stay below this share of a tile's memory.
constexpr double kMergedShareOfTileMemory = 0.4;

}  // namespace

// Appends at least one step, and the last one is always the reshape named base_name. The list must
// not be empty, as its last step supplies the input.
void ExpandReshapeTransform(const std::string& base_name,
                            const Region& destination, bool later_z_permute,
                            const ChipConfig& config, int32_t tile_memory_bytes,
                            int32_t element_bytes,
                            RedistributionStepList& steps) {
  // Kept as a copy because steps.back() becomes another step once something is appended.
  const TensorDistribution entry = steps.back().distribution;
  const Region bounds = model::RegionBounds(entry);
  if (model::DistributionIsDense(entry)) {
    TensorDistribution reshaped =
        model::ReshapeSliceDistribution(bounds, destination, entry);
    // If some tile would need several pieces, this result is dropped and the reshape is computed
    // again from rearranged data.
    if (model::DistributionHasAtMostOnePiecePerTile(reshaped)) {
      steps.emplace_back(base_name, kReshapeStep, std::move(reshaped));
      return;
    }
  }

  TensorDistribution whole(entry.pieces.region());
  for (const model::TilePosition& p : whole.pieces.Positions()) {
    whole.pieces.At(p) = {bounds};
  }
  model::PackDistributionOffsets(whole);

  bool broadcast = false;
  // The size limit is inclusive: 32 x 32 x 64 = 65536 elements may be broadcast, 32 x 32 x 65 =
  // 66560 may not.
  if (!later_z_permute && model::CanBroadcast(entry, whole, config) &&
      model::RegionSize(bounds) <= kLargestBroadcastElements) {
    steps.emplace_back(base_name + ".bcast", kBroadcastStep, whole);
    broadcast = true;
  } else if (!model::OnlyFirstColumnOccupied(entry) &&
             !model::OnlyFirstRowOccupied(entry)) {
    const model::Region2D& tiles = entry.pieces.region();
    std::optional<TensorDistribution> merged =
        model::BroadcastDistribution(entry, model::Region2DWidth(tiles));
    // The second merge is tried only when the first yields no distribution.
    if (!merged) {
      merged =
          model::BroadcastDistributionRows(entry, model::Region2DHeight(tiles));
    }
    if (!merged) Fatal("reshape: neither tile rows nor columns merge");
    const auto limit =
        static_cast<int64_t>(tile_memory_bytes * kMergedShareOfTileMemory);
    // Widening to 64 bits first keeps the byte count from overflowing. With 1,000,000 bytes per
    // tile the limit is 400,000, so 100,000 elements of 4 bytes are already too many; the merge is
    // then skipped and the unmerged data goes on.
    if (int64_t{LargestTileFootprint(*merged)} * element_bytes < limit) {
      steps.emplace_back(base_name + ".merged", kIdentityStep,
                         std::move(*merged));
    }
  }
  if (!broadcast && !model::DistributionIsDense(steps.back().distribution)) {
    // Packing rewrites its argument, so it works on a copy and leaves the offsets recorded in the
    // step before intact.
    TensorDistribution packed = steps.back().distribution;
    steps.emplace_back(base_name + ".packed", kIdentityStep,
                       model::PackDistributionOffsets(packed));
  }
  // The input is whatever step was appended last, or the original one if none was.
  steps.emplace_back(base_name, kReshapeStep,
                     model::ReshapeSliceDistribution(
                         bounds, destination, steps.back().distribution));
}

}  // namespace korvex::tiles
