#ifndef KORVEX_CODEGEN_SUBGEN_SYNC_POINT_H_
#define KORVEX_CODEGEN_SUBGEN_SYNC_POINT_H_

#include "loops/nests/loop_nest.h"
#include "support/check.h"

namespace korvex::codegen {

// Moves the sync point of a nest (the loop whose passes signal and wait) to
// the loop at LoopPosition `position`: the sync-produce marker is cleared
// everywhere and, unless the position is 0, set there. A position no loop
// marks is fatal.
inline void MoveSyncPoint(tiles::LoopNest& nest, int position) {
  nest.MoveMarker(tiles::kSyncProduceKind, position);
}

// Ties kind `kWholeNestKind` to the nest itself, outside all its loops: a
// sync access of that kind acts once, before the first pass. A loop that
// already carries the kind is fatal.
inline constexpr int kWholeNestKind = tiles::kPosition7Kind;
inline int MarkWholeNest(tiles::LoopNest& nest) {
  KORVEX_CHECK(!nest.FindAttributeLoop(kWholeNestKind).has_value() ||
               nest.nest_attributes.Has(kWholeNestKind));
  nest.nest_attributes.Set(kWholeNestKind);
  return kWholeNestKind;
}

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_SYNC_POINT_H_
