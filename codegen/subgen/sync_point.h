#ifndef KORVEX_CODEGEN_SUBGEN_SYNC_POINT_H_
#define KORVEX_CODEGEN_SUBGEN_SYNC_POINT_H_

#include "loops/nests/loop_nest.h"

namespace korvex::codegen {

// Moves the sync point of a nest (the loop whose passes signal and wait) to
// the loop at LoopPosition `position`: the sync-produce marker is cleared
// everywhere and, unless the position is 0, set there. A position no loop
// marks is fatal.
inline void MoveSyncPoint(tiles::LoopNest& nest, int position) {
  nest.MoveMarker(tiles::kSyncProduceKind, position);
}

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_SYNC_POINT_H_
