// Dead-step removal, broadcast conversion, identity expansion and the pad
// split of the redistribution optimiser.

#include <iterator>

#include "model/shapes/movement_distributions.h"
#include "model/shapes/redistribution_checks.h"
#include "redistribution/scatter_broadcast_steps.h"
#include "redistribution/step_passes.h"
#include "redistribution/step_support.h"
#include "support/check.h"

namespace korvex::tiles {

using Step = RedistributionStepList::iterator;

// Works in place from front to back, so an identity step is compared with its nearest surviving
// predecessor. With source D, identity A, identity A, the first A goes because the next step
// repeats it, and the second stays as the only copy.
void RemoveDeadSteps(RedistributionStepList& steps) {
  KORVEX_CHECK(!steps.empty() && steps.front().is_view());
  for (Step s = std::next(steps.begin()); s != steps.end();) {
    // Taken before the erase below, which invalidates s.
    const Step next = std::next(s);
    if (s->kind != kIdentityStep) {
      s = next;
      continue;
    }
    const Step before = std::prev(s);
    if (next == steps.end()) {
      // The last copy of a list stays while it is the only one.
      bool copies_before = false;
      for (Step b = before;; --b) {
        if (!b->is_view()) {
          copies_before = true;
          break;
        }
        if (b == steps.begin()) break;
      }
      // Kept even if it equals the step before it; s is the last step, so leaving the loop skips
      // nothing.
      if (!copies_before) break;
    }
    const bool dead =
        s->distribution == before->distribution ||
        (next != steps.end() && next->kind == kIdentityStep &&
         model::DistributionsEqual(next->distribution, s->distribution));
    if (dead) steps.erase(s);
    s = next;
  }
}

// Changes the kind of the first identity step that qualifies, then stops; its distribution is
// untouched and later candidates stay identities.
void ConvertBroadcastSteps(const ChipConfig& config,
                           RedistributionStepList& steps) {
  for (Step s = steps.begin(); s != steps.end(); ++s) {
    if (s->kind != kIdentityStep || s == steps.begin()) continue;
    const model::TensorDistribution& before = std::prev(s)->distribution;
    if (model::DistributionHasAtMostOnePiecePerTile(before) &&
        model::DistributionHasAtMostOnePiecePerTile(s->distribution) &&
        model::CanBroadcast(before, s->distribution, config)) {
      s->kind = kBroadcastStep;
      return;
    }
  }
}

void ExpandIdentitySteps(const ChipConfig& config, int32_t tile_memory_bytes,
                         int32_t element_bytes, RedistributionStepList& steps) {
  // std::next on an empty list's begin would be undefined.
  if (steps.empty()) return;
  for (Step s = std::next(steps.begin()); s != steps.end(); ++s) {
    if (s->kind != kIdentityStep) continue;
    const model::TensorDistribution& before = std::prev(s)->distribution;
    CheckSameTileRegions(before, s->distribution);
    if (before.pieces.values() == s->distribution.pieces.values()) continue;
    RedistributionStepList inserted =
        MakeScatterOrBroadcastStep(s->name, config, tile_memory_bytes,
                                   element_bytes, before, s->distribution);
    // The new steps land ahead of s, which stays as an identity step, so the loop moves on without
    // visiting them.
    steps.splice(s, inserted);
  }
}

// Needs allocation ids already set on pad steps. With data at y [0, 7] and a padded piece at y
// [-1, 1], the copy put before the pad covers y [0, 1].
void SplitPadSteps(RedistributionStepList& steps) {
  for (Step s = steps.begin(); s != steps.end(); ++s) {
    if (s->kind != kPadStep) continue;
    KORVEX_CHECK(s != steps.begin());
    // Read before the emplace, after which std::prev(s) would be the new copy.
    const model::Region valid = model::RegionBounds(std::prev(s)->distribution);
    KORVEX_CHECK(s->allocation_id.has_value());
    RedistributionStep& copy = *steps.emplace(
        s, s->name + ".valid", kIdentityStep,
        model::DistributionIntersectRegion(valid, s->distribution));
    // The copy shares the pad's allocation, so its data is already in the buffer the pad step
    // works on.
    copy.allocation_id = s->allocation_id;
  }
}

}  // namespace korvex::tiles
