#ifndef KORVEX_TILES_SYNC_PARALLELISM_H_
#define KORVEX_TILES_SYNC_PARALLELISM_H_

// The tile groups live with the memory planner, which splits the work over
// them first; the tile-level code names them here.
#include "memory/parallelism.h"

namespace korvex::tiles {

using ::korvex::Parallelism;

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_SYNC_PARALLELISM_H_
