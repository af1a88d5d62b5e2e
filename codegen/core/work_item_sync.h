#ifndef KORVEX_CODEGEN_CORE_WORK_ITEM_SYNC_H_
#define KORVEX_CODEGEN_CORE_WORK_ITEM_SYNC_H_

// The sync-flag conditions of work items. A tile's work items each signal
// and wait on the sub-counter (bank) of their position in the tile's list;
// an item whose output slice is empty does nothing, and the items after it
// keep their positions, so every wait names the bank its producer signals.

#include <cstdint>
#include <optional>
#include <vector>

#include "loops/sync/sync_flag_access.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

// The positions of the tile's work items whose output slice is non-empty
// in all five intervals, ascending; none without a list.
std::vector<int32_t> NonEmptyWorkItems(const TileInfo& tile);

// Per non-empty work item at position i: a wait for the operation progress
// (flag 0) of bank i `delta` past its current value (by default one: its
// first signal), at the loop marking position 3 (tiles::kPosition3Kind).
std::vector<tiles::SyncFlagAccess> WorkItemProgressWaits(
    const tiles::SyncFlags& flags, const TileInfo& tile, int32_t delta = 1);

// Per non-empty work item at position i: a reference to the scale and bias
// values (flag 12) of bank i, one before its current value, at loop
// attribute 2.
std::vector<tiles::SyncFlagRef> WorkItemScaleBiasReferences(
    const TileInfo& tile);

// The wait for the cached parameters (flag 1) of bank `item` on the tile,
// `amount` before the flag's current value, at loop attribute 2. An amount
// beyond a wait's reach is fatal.
tiles::SyncFlagAccess ParameterArrivalWait(const tiles::SyncFlags& flags,
                                           const tiles::TileCoord& tile,
                                           int32_t item, int8_t amount);

// The wait for per-tile flag `flag` of `bank` (none: bank 0) on the tile at
// (`row`, `column`), `delta` past the flag's current value, counted `count`
// times on the loop of `loop_attribute`. A delta beyond a wait's reach is
// fatal.
tiles::SyncFlagAccess TileFlagWait(const tiles::SyncFlags& flags, int32_t flag,
                                   int32_t row, int32_t column,
                                   std::optional<int32_t> bank, int32_t delta,
                                   int32_t loop_attribute, int32_t count = 1);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_CORE_WORK_ITEM_SYNC_H_
