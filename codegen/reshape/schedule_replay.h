#ifndef KORVEX_CODEGEN_RESHAPE_SCHEDULE_REPLAY_H_
#define KORVEX_CODEGEN_RESHAPE_SCHEDULE_REPLAY_H_

// Replays a schedule from the chunks' source tiles, timestep by timestep,
// tracking where each chunk is and how much data each tile holds. A
// timestep's moves apply tile by tile (0 to 15), each tile's links in the
// order +1, -1, -4, +4; a move needs its chunk on the tile it leaves. Every
// chunk counts on the tile it is on, its own source and destination tiles
// included.

#include <cstdint>

#include "codegen/reshape/movement_schedule.h"

namespace korvex::codegen {

// Whether the schedule (over the chunks of `movements`) brings every chunk
// from its source to its destination by its last timestep with every tile
// holding at most `storage_capacity` elements at every timestep. A
// schedule without timesteps is not valid.
bool ValidateMovementSchedule(const TileMovementMap& movements,
                              const MovementSchedule& schedule,
                              int32_t storage_capacity);

// Cuts the detours of the chunks with index in [first, end): a chunk that
// leaves a tile and comes back to it later stays there instead when the
// tile has room for it all the while, and the detour's moves leave the
// schedule. False, with the schedule unchanged, when the replay finds a
// chunk without a source or a move whose chunk is elsewhere.
bool PruneScheduleDetours(const TileMovementMap& movements, int32_t first,
                          int32_t end, int32_t storage_capacity,
                          MovementSchedule& schedule);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_SCHEDULE_REPLAY_H_
