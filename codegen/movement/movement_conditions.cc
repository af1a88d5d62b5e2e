/*
 * Turns positions in the sync-flag model and the tile grid into values the movement generators can
 * emit. The two condition builders differ in the mask they apply and in the access kind they set,
 * 1 for per-tile flags and 0 for global counters. The distance checks and the lookups stop on a
 * bad argument instead of returning an error.
 */
#include "codegen/movement/movement_conditions.h"

#include <cstdlib>

#include "support/check.h"

namespace korvex::codegen {

emit::SyncFlagAccess TileFlagCondition(const tiles::SyncFlags& flags,
                                       int32_t flag, int64_t value,
                                       int32_t count, int kind) {
  emit::SyncFlagAccess access;
  access.counter = flag;
  access.kind = 1;
  // Going through uint32_t makes the wrap well defined for negative values too: with a mask of
  // 0xFF, 256 becomes 0 and -1 becomes 255.
  access.first_value =
      static_cast<int32_t>(static_cast<uint32_t>(value) & flags.tile_mask());
  access.second_value = count;
  access.loop_attribute = kind;
  return access;
}

emit::SyncFlagAccess GlobalCounterCondition(const tiles::SyncFlags& flags,
                                            int32_t counter, int64_t value,
                                            int32_t count, int kind) {
  emit::SyncFlagAccess access;
  access.counter = counter;
  access.kind = 0;
  access.first_value =
      static_cast<int32_t>(static_cast<uint32_t>(value) & flags.global_mask());
  access.second_value = count;
  access.loop_attribute = kind;
  return access;
}

void CheckTileWaitDistance(const tiles::SyncFlags& flags, int64_t distance) {
  // The sign is dropped, so waits in both directions share one limit, and a distance equal to the
  // half mask still passes.
  KORVEX_CHECK(std::llabs(distance) <=
               static_cast<int64_t>(flags.tile_half_mask()));
}

void CheckGlobalWaitDistance(const tiles::SyncFlags& flags, int64_t distance) {
  KORVEX_CHECK(std::llabs(distance) <=
               static_cast<int64_t>(flags.global_half_mask()));
}

const TileInfo& TileRecordAt(const LayerTileInfo& tiles, int32_t row,
                             int32_t column) {
  // The row has to be checked before it is indexed; the column is then checked against that row's
  // own length.
  KORVEX_CHECK(row >= 0 && row < static_cast<int32_t>(tiles.rows.size()));
  const std::vector<TileInfo>& records = tiles.rows[row];
  KORVEX_CHECK(column >= 0 && column < static_cast<int32_t>(records.size()));
  return records[column];
}

tiles::TileCoord GroupTilePosition(const Parallelism& parallelism,
                                   int32_t group, int32_t r, int32_t c) {
  KORVEX_CHECK(group >= 0 && group < parallelism.group_count());
  // Groups are numbered along x first. With groups_x 2 and groups of 2 by 2 tiles, position (1, 0)
  // of group 3 is (2 * 1 + 1, 2 * 1 + 0) = (3, 2).
  return {
      parallelism.group_tile_rows() * (group / parallelism.groups_x()) + r,
      parallelism.group_tile_columns() * (group % parallelism.groups_x()) + c};
}

}  // namespace korvex::codegen
