/*
 * Describes sync conditions as flag references and resolves them to waits through
 * SyncFlags::Values. The position of a work item in its tile's list serves as the bank, and
 * NonEmptyWorkItems is where both per-item functions get it. Waits are computed from the counters
 * as they stand at the call, so calling before or after a counter update gives different values;
 * WorkItemScaleBiasReferences returns unresolved references instead.
 */
#include "codegen/core/work_item_sync.h"

#include <cstdlib>

#include "loops/nests/loop_nest.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kProgressFlag = 0;
constexpr int32_t kParameterFlag = 1;
constexpr int32_t kScaleBiasFlag = 12;

tiles::SyncFlagRef BankReference(int32_t flag, int32_t bank, int32_t delta,
                                 int32_t loop_attribute) {
  tiles::SyncFlagRef reference;
  reference.flag = flag;
  reference.bank = bank;
  reference.delta = delta;
  reference.loop_attribute = loop_attribute;
  return reference;
}

}  // namespace

std::vector<int32_t> NonEmptyWorkItems(const TileInfo& tile) {
  std::vector<int32_t> positions;
  if (!tile.input_regions.has_value()) return positions;
  const std::vector<TileInputRegion>& items = *tile.input_regions;
  for (size_t i = 0; i < items.size(); ++i) {
    if (!items[i].buffer.slice().box.empty()) {
      // The index in the full list is kept, not a running count: full, empty, full gives 0 and 2.
      // Renumbering would make the third item use the wrong bank.
      positions.push_back(static_cast<int32_t>(i));
    }
  }
  return positions;
}

std::vector<tiles::SyncFlagAccess> WorkItemProgressWaits(
    const tiles::SyncFlags& flags, const TileInfo& tile, int32_t delta) {
  std::vector<tiles::SyncFlagRef> references;
  for (int32_t item : NonEmptyWorkItems(tile)) {
    references.push_back(
        BankReference(kProgressFlag, item, delta, tiles::kPosition3Kind));
  }
  // The coordinate is row (y) before column (x). It carries no bank because each reference names
  // its own.
  return flags.Values(references, {tile.y, tile.x, std::nullopt},
                      /*check=*/true);
}

std::vector<tiles::SyncFlagRef> WorkItemScaleBiasReferences(
    const TileInfo& tile) {
  std::vector<tiles::SyncFlagRef> references;
  for (int32_t item : NonEmptyWorkItems(tile)) {
    references.push_back(BankReference(kScaleBiasFlag, item, -1, 2));
  }
  return references;
}

tiles::SyncFlagAccess ParameterArrivalWait(const tiles::SyncFlags& flags,
                                           const tiles::TileCoord& tile,
                                           int32_t item, int8_t amount) {
  // The bound is on the magnitude, so a negative amount is accepted within the same reach.
  // Widening from int8_t first keeps -128 representable as 128.
  KORVEX_CHECK(static_cast<uint32_t>(std::abs(int32_t{amount})) <=
               flags.tile_half_mask());
  // The sign flips because the amount counts backwards: amount 1 becomes delta -1, and from a
  // counter of 0 that wraps to the mask's value.
  const tiles::SyncFlagRef reference =
      BankReference(kParameterFlag, item, -int32_t{amount}, 2);
  return flags
      .Values({&reference, 1}, {tile.first, tile.second, std::nullopt},
              /*check=*/true)
      .front();
}

tiles::SyncFlagAccess TileFlagWait(const tiles::SyncFlags& flags, int32_t flag,
                                   int32_t row, int32_t column,
                                   std::optional<int32_t> bank, int32_t delta,
                                   int32_t loop_attribute, int32_t count) {
  KORVEX_CHECK(flags.tile_half_mask() >= 1);
  tiles::SyncFlagRef reference;
  reference.flag = flag;
  reference.bank = bank;
  reference.delta = delta;
  reference.count = count;
  reference.loop_attribute = loop_attribute;
  return flags.Values({reference}, {row, column, bank}, /*check=*/true).front();
}

}  // namespace korvex::codegen
