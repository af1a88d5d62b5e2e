/*
 * Turns redistribution steps into dump text, does the row and permutation arithmetic of the
 * planner, and checks that pad steps work in place. The functions share no state and change no
 * step: each reads its arguments and either returns a value, logs or ends in a fatal check. The
 * pad check makes sense only once allocation ids are assigned, because a pad step without one is
 * skipped.
 */
#include "redistribution/redistribution_steps.h"

#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {

std::string RedistributionStepKindName(int32_t kind) {
  static constexpr const char* kNames[] = {
      "identity",    "broadcast", "duplicate", "pad",    "unpad",
      "reinterpret", "reshape",   "permute",   "scatter"};
  KORVEX_CHECK(kind >= 0 && kind < 9);
  return kNames[kind];
}

// permutation, region and allocation_id start unset; a caller fills in those the step's kind needs
// afterwards.
RedistributionStep::RedistributionStep(std::string name, int32_t kind,
                                       model::TensorDistribution distribution)
    : name(std::move(name)),
      kind(kind),
      distribution(std::move(distribution)) {}

std::string RedistributionStepToString(const RedistributionStep& step) {
  // An absent id prints as -1, which fills the two-character field, so the columns line up with
  // those of ids up to 99.
  return absl::StrFormat("  %25s (%2d): %12s %s", step.name,
                         step.allocation_id.value_or(-1),
                         RedistributionStepKindName(step.kind),
                         model::TileDistributionToString(step.distribution));
}

void DumpRedistributionSteps(absl::string_view title,
                             const RedistributionStepList& steps) {
  if (!VerboseEnabled(4)) return;
  KORVEX_VLOG(4) << title;
  for (const RedistributionStep& step : steps) {
    KORVEX_VLOG(4) << RedistributionStepToString(step);
  }
}

int32_t RowElements(const ChipConfig& config, int32_t element_bytes) {
  const int32_t row_bytes = config.tile_config().narrow_memory_row_bytes();
  KORVEX_CHECK(element_bytes > 0 && row_bytes > 0 &&
               row_bytes % element_bytes == 0);
  return row_bytes / element_bytes;
}

int SourceDimensionOf(const std::array<int32_t, 4>& permutation,
                      int dimension) {
  KORVEX_CHECK(dimension >= 0 && dimension < 4);
  // Permutation entries count from batch (0) to z (3), dimension numbers the other way, hence both
  // 3 - n conversions. With {0, 1, 3, 2}, dimension 0 reads permutation[3] = 2 and returns 1.
  const int32_t position = permutation[3 - dimension];
  KORVEX_CHECK(position >= 0 && position < 4);
  return 3 - position;
}

void CheckPadStepsInPlace(const RedistributionStepList& steps) {
  for (auto it = steps.begin(); it != steps.end(); ++it) {
    if (it->kind != kPadStep || !it->allocation_id) continue;
    // Must come before std::prev, which is undefined at the start of the list.
    KORVEX_CHECK(it != steps.begin());
    const RedistributionStep& before = *std::prev(it);
    const model::TileGrid<int32_t>& offsets = it->distribution.memory_offsets;
    const model::TileGrid<int32_t>& previous =
        before.distribution.memory_offsets;
    if (!(offsets.region() == previous.region()) ||
        offsets.values() != previous.values()) {
      Fatal(absl::StrCat(model::TileGridToString(offsets),
                         model::TileGridToString(previous)));
    }
    // Comparing the optionals also rejects a step before that has no id, since an unset optional
    // never equals a set one.
    if (before.allocation_id != it->allocation_id) {
      Fatal(absl::StrCat("pad step ", it->allocation_id.value_or(-1), " after ",
                         before.allocation_id.value_or(-1)));
    }
    for (const model::TilePosition& p : it->distribution.NonEmptyPositions()) {
      const std::vector<model::Region>& padded = it->distribution.pieces.At(p);
      KORVEX_CHECK(padded.size() == 1);
      const std::vector<model::Region>& held = before.distribution.pieces.At(p);
      // A tile that held nothing before the pad has no storage box to compare.
      if (held.empty()) continue;
      KORVEX_CHECK(held.size() == 1);
      const model::Region& a = padded.front();
      const model::Region& b = held.front();
      KORVEX_CHECK(a.box.is_set() && b.box.is_set());
      // The ranges of the two pieces may differ, as padding extends them; only the intervals of
      // their boxes must agree.
      const model::Region sa = model::RegionFromBoxIntervals(a.box);
      const model::Region sb = model::RegionFromBoxIntervals(b.box);
      if (!(sa == sb))
        Fatal(model::RegionCheckMessage("storage boxes", sa, sb));
    }
  }
}

}  // namespace korvex::tiles
