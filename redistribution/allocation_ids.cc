/*
 * Decides which redistribution steps share a buffer and makes their layouts agree. Steps first get
 * provisional ids, with views repeating the id before them; then a front-to-back pass tries to
 * move a step into its predecessor's buffer. The surviving ids are made consecutive, and steps
 * whose layout differs from their buffer's adopt it. The map from id to layout links these passes:
 * TryPreviousBuffer must update it together with the step's id, since later steps and the final
 * pass read it.
 */
#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/shapes/distribution_transforms.h"
#include "redistribution/step_passes.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {
namespace {

using model::TensorDistribution;
using Step = RedistributionStepList::iterator;
// The layout of each buffer but the source's.
using AllocationMap = absl::flat_hash_map<int32_t, TensorDistribution>;

// The step's pieces take the layout and offsets of the buffer it shares.
void AdoptAllocationLayout(const TensorDistribution& buffer,
                           TensorDistribution& d) {
  CheckSameTileRegions(buffer, d);
  // Only tiles where the step holds data need an offset. The buffer must have a piece on each of
  // them, otherwise there is no offset to copy and the pass stops.
  for (const model::TilePosition& p : d.NonEmptyPositions()) {
    if (buffer.pieces.At(p).empty()) {
      Fatal(absl::StrCat(model::DistributionToString(buffer),
                         model::DistributionToString(d)));
    }
    d.memory_offsets.At(p) = buffer.memory_offsets.At(p);
  }
  model::CopyPieceLayouts(buffer, d);
}

// Whether step `s` (id I) may live in buffer J of the non-view step before
// it, whose layout `entry` is; updates the map when it may.
void TryPreviousBuffer(const RedistributionStep& before, RedistributionStep& s,
                       bool viewed_after, int32_t last_id, AllocationMap& map) {
  const int32_t own = *s.allocation_id;
  const int32_t previous = *before.allocation_id;
  const auto entry = map.find(previous);
  KORVEX_CHECK(entry != map.end());
  if (!model::DistributionHasAtMostOnePiecePerTile(s.distribution) ||
      !model::DistributionHasAtMostOnePiecePerTile(entry->second)) {
    return;
  }
  // The hull is what the buffer would have to hold to serve this step as well as the steps already
  // in it.
  TensorDistribution merged =
      model::HullDistributions(s.distribution, entry->second);
  model::PackDistributionOffsets(merged);
  const TensorDistribution storage =
      model::LayoutRegionDistribution(s.distribution);
  KORVEX_VLOG(5) << "Previous: "
                 << model::DistributionToString(before.distribution)
                 << "Current: " << model::DistributionToString(s.distribution)
                 << "Storage: " << model::DistributionToString(storage)
                 << "Merged: " << model::DistributionToString(merged);
  if (previous == last_id) return;
  // The last buffer, and a step that a view reads next, must keep their own layout, because the
  // view's distribution is not rewritten afterwards. Sharing is allowed only if the step's own
  // storage already covers the hull, and the buffer then takes exactly this step's layout.
  if (own == last_id || viewed_after) {
    if (model::DistributionCovers(storage, merged)) {
      s.allocation_id = previous;
      entry->second = s.distribution;
      KORVEX_VLOG(5) << absl::StrFormat(
          "Updating to previous allocation id: %d, distribution: %s", previous,
          model::DistributionToString(s.distribution));
    }
    return;
  }
  // Elsewhere the buffer may grow to the hull, but only while it stays below twice the two steps'
  // footprints together. With footprints of 100 and 60, a hull of 319 is accepted and one of 320
  // is not.
  if (LargestTileFootprint(merged) <
      2 * (LargestTileFootprint(s.distribution) +
           LargestTileFootprint(before.distribution))) {
    s.allocation_id = previous;
    entry->second = merged;
    KORVEX_VLOG(5) << absl::StrFormat(
        "Updating allocation id: %d, distribution: %s", previous,
        model::DistributionToString(merged));
  }
}

}  // namespace

void AssignAllocationIds(RedistributionStepList& steps) {
  if (steps.empty()) return;
  AllocationMap map;
  steps.front().allocation_id = 0;
  int32_t next_id = 1;
  for (Step s = std::next(steps.begin()); s != steps.end(); ++s) {
    // A source, a copy, a view and another copy get the ids 0, 1, 1, 2.
    if (s->is_view()) {
      s->allocation_id = std::prev(s)->allocation_id;
    } else {
      s->allocation_id = next_id;
      map.emplace(next_id, s->distribution);
      ++next_id;
    }
  }
  DumpRedistributionSteps("After initial allocation: ", steps);

  const int32_t last_id = *steps.back().allocation_id;
  for (Step s = std::next(steps.begin()); s != steps.end(); ++s) {
    const Step before = std::prev(s);
    if (s->is_view()) {
      KORVEX_CHECK(before->allocation_id.has_value());
      // The step before may have moved to another buffer earlier in this pass, so the view must
      // pick up its id again.
      s->allocation_id = before->allocation_id;
      continue;
    }
    // A step right after a view keeps its own buffer. This also means that no later step widens a
    // buffer that a view reads.
    if (before->is_view()) continue;
    KORVEX_CHECK(s->allocation_id && before->allocation_id);
    if (*s->allocation_id == *before->allocation_id) continue;
    const Step after = std::next(s);
    TryPreviousBuffer(*before, *s, after != steps.end() && after->is_view(),
                      last_id, map);
  }

  std::set<int32_t> used;
  for (const RedistributionStep& step : steps) {
    KORVEX_CHECK(step.allocation_id.has_value());
    used.insert(*step.allocation_id);
  }
  std::map<int32_t, int32_t> rank;
  // The set is sorted and rank.size() is read before the insertion, so ids 0, 1, 3 become 0, 1, 2
  // and keep their order.
  for (int32_t id : used) rank.emplace(id, static_cast<int32_t>(rank.size()));
  AllocationMap renumbered;
  for (auto& [id, layout] : map) {
    const auto it = rank.find(id);
    // Buffers whose step moved away have no rank, and their layouts are dropped.
    if (it != rank.end()) renumbered.emplace(it->second, std::move(layout));
  }
  for (RedistributionStep& step : steps) {
    step.allocation_id = rank.at(*step.allocation_id);
  }

  const Step last = std::prev(steps.end());
  // The first and last steps are left out, so the layouts at both ends of the redistribution stay
  // as they were given.
  for (Step s = std::next(steps.begin()); s != last; ++s) {
    if (s->is_view()) continue;
    const auto entry = renumbered.find(*s->allocation_id);
    KORVEX_CHECK(entry != renumbered.end());
    if (!(entry->second == s->distribution)) {
      AdoptAllocationLayout(entry->second, s->distribution);
    }
  }
}

}  // namespace korvex::tiles
