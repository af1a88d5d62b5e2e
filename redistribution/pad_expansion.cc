// Pad and unpad steps. A pad works on one piece per tile, so scattered data
// is first brought into one piece per tile, preferably the layout the
// final target implies; an unpad that drops z elements may first move the
// piece boundaries of a split dimension to whole rows.

#include <algorithm>
#include <numeric>
#include <set>

#include "model/shapes/distribute_tensor.h"
#include "model/shapes/distribution_transforms.h"
#include "model/shapes/movement_distributions.h"
#include "model/shapes/reshape_reinterpretation.h"
#include "redistribution/step_expansion.h"
#include "support/check.h"

namespace korvex::tiles {

using model::Region;
using model::TensorDistribution;

namespace {

constexpr int kZ = 0, kX = 1, kY = 2;

// The valid part of a padded Region: each range without its leading and
// trailing padding.
Region ValidPart(const Region& padded) {
  Region valid = padded;
  for (int d = 0; d < 4; ++d) {
    // Stripping works on the two ends only, so a range with a fragmented valid part is fatal.
    KORVEX_CHECK(!model::RangeIsFragmented(padded.range(d)));
    model::RangeStripLeadingPadding(&valid.range(d));
    model::RangeStripTrailingPadding(&valid.range(d));
  }
  return valid;
}

// One piece per tile when no layout could be inferred: y over the tile rows and x over the
// columns, or z over the tiles if the current distribution already splits z.
TensorDistribution FreshSplit(const TensorDistribution& current,
                              const Region& bounds) {
  model::TileAllocation allocation(current.pieces.region(), bounds);
  if (model::DistributedDimensions(current).count(kZ) == 0) {
    allocation.DistributeRows(kY, 1, 1);
    allocation.DistributeColumns(kX, 1, 1);
  } else {
    allocation.Distribute(kZ, model::Region2DFromIntervals({0, 0}, {0, 0}), 1);
  }
  TensorDistribution split = model::DistributeTensor(allocation);
  return model::PackDistributionOffsets(split);
}

}  // namespace

std::optional<TensorDistribution> InferPadInputDistribution(
    const TensorDistribution& target, TransformChain from_pad) {
  KORVEX_CHECK(model::DistributionIsValid(target));
  TensorDistribution p = target;
  // The chain starts at the pad, so it is undone from its last transform back. For a pad of 1
  // followed by a shift of 1, a target piece at y 0..4 becomes -1..3, and cutting it to the valid
  // 0..15 leaves 0..3.
  for (auto it = from_pad.rbegin(); it != from_pad.rend(); ++it) {
    switch (it->kind) {
      case kIdentityTransform:
      case kReverseTransform:
        break;
      case kShiftTransform: {
        model::RegionPoint back;
        for (int i = 0; i < 4; ++i) back[i] = -it->shift[i];
        p = model::ShiftDistribution(back, p);
        break;
      }
      case kPadTransform:
        p = model::DistributionIntersectRegion(ValidPart(it->region), p);
        break;
      // Other kinds give no layout, and ExpandPadTransform then falls back on FreshSplit.
      default:
        return std::nullopt;
    }
  }
  return p;
}

void ExpandPadTransform(const std::string& base_name, const Region& padded,
                        const std::optional<TensorDistribution>& inferred,
                        RedistributionStepList& steps) {
  const TensorDistribution entry = steps.back().distribution;
  const Region bounds = model::RegionBounds(entry);
  // The copy is added only if some tile holds several pieces; otherwise the pad works directly on
  // the entry distribution.
  if (!model::DistributionHasAtMostOnePiecePerTile(entry)) {
    steps.emplace_back(base_name + ".unique", kIdentityStep,
                       inferred ? *inferred : FreshSplit(entry, bounds));
  }
  steps.emplace_back(
      base_name, kPadStep,
      model::PadDistribution(bounds, padded, steps.back().distribution));
}

// The kept Region travels with the step because FinishRedistributionGraph requires it on an unpad
// step to narrow what the move reads.
RedistributionStep MakeUnpadStep(const std::string& name, const Region& kept,
                                 TensorDistribution distribution) {
  RedistributionStep step(name, kUnpadStep, std::move(distribution));
  step.region = kept;
  return step;
}

void ExpandUnpadTransform(const std::string& base_name, const Region& kept,
                          const ChipConfig& config, int32_t element_bytes,
                          RedistributionStepList& steps) {
  Region runs = kept;
  for (int d = 0; d < 4; ++d) model::RangeRemovePadding(&runs.range(d));
  model::RegionShiftToOrigin(&runs);
  // runs is what is left of kept once the padding is gone, moved to the origin. Equal z ranges
  // mean that z drops nothing, and no boundary needs moving.
  if (!(kept.z == runs.z)) {
    int32_t n = RowElements(config, element_bytes);
    const TensorDistribution& current = steps.back().distribution;
    std::optional<int> split;
    for (int d = 0; d < 4 && !split; ++d) {
      if (model::DistributionSplitsDimension(current, d,
                                             current.pieces.region())) {
        split = d;
      } else {
        const auto valid =
            static_cast<int32_t>(model::RangeValidSize(kept.range(d)));
        // Unsplit dimensions inside the split one contribute whole runs, so fewer indices fill a
        // row: with rows of 16 and 6 kept z elements n drops to 8, as 8 runs of 6 make 3 rows. At
        // n of 1 every boundary already fits.
        n /= std::gcd(n, valid);
      }
    }
    if (split && n != 1) {
      const model::IndexRange& range = kept.range(*split);
      if (range.multiplier >= 2) {
        const auto valid = static_cast<int32_t>(model::RangeValidSize(range));
        KORVEX_CHECK(valid % range.multiplier == 0);
        // n counts kept elements so far, but boundaries are set in indices that include the
        // dropped ones. With n 4, 12 valid elements and a multiplier of 2, a period keeps 6, the
        // common multiple is 12, and two periods at a RangeSpan of 8 make n 16.
        const int32_t per_period = valid / range.multiplier;
        n = std::lcm(n, per_period);
        n = n / per_period * static_cast<int32_t>(model::RangeSpan(range));
      }
      TensorDistribution aligned =
          model::AlignDimensionBoundaries(current, *split, n);
      // Boundaries that already fit cost no extra copy.
      if (!model::DistributionsEqual(aligned, current)) {
        steps.emplace_back(base_name + ".aligned", kIdentityStep,
                           std::move(aligned));
      }
    }
  }
  steps.push_back(
      MakeUnpadStep(base_name, kept,
                    model::UnpadDistribution(kept, steps.back().distribution)));
}

}  // namespace korvex::tiles
