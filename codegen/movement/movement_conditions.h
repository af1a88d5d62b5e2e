#ifndef KORVEX_CODEGEN_MOVEMENT_MOVEMENT_CONDITIONS_H_
#define KORVEX_CODEGEN_MOVEMENT_MOVEMENT_CONDITIONS_H_

// What every movement generator reads of the modelled sync flags and of a
// layer's tile table: conditions on per-tile flags and global counters at
// values relative to the model, the checks that a wait is not farther than
// a flag can express, and tile records by grid or group position.

#include <cstdint>

#include "emit/sync_flag_access.h"
#include "loops/sync/parallelism.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

// A condition on a per-tile flag (global counter), its value masked with
// the per-tile (global) mask, tied to the loop that carries `kind`.
emit::SyncFlagAccess TileFlagCondition(const tiles::SyncFlags& flags,
                                       int32_t flag, int64_t value,
                                       int32_t count, int kind);
emit::SyncFlagAccess GlobalCounterCondition(const tiles::SyncFlags& flags,
                                            int32_t counter, int64_t value,
                                            int32_t count, int kind);
// Fatal when a wait `distance` away is farther than a per-tile flag (a
// global counter) can express.
void CheckTileWaitDistance(const tiles::SyncFlags& flags, int64_t distance);
void CheckGlobalWaitDistance(const tiles::SyncFlags& flags, int64_t distance);

// The record at a grid position; outside the table is fatal.
const TileInfo& TileRecordAt(const LayerTileInfo& tiles, int32_t row,
                             int32_t column);
// Grid position of position (r, c) of tile group `group`; a group outside
// the parallelism is fatal.
tiles::TileCoord GroupTilePosition(const Parallelism& parallelism,
                                   int32_t group, int32_t r, int32_t c);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_MOVEMENT_CONDITIONS_H_
