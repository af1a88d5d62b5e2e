#ifndef KORVEX_LOOPS_NESTS_TILED_LOOPS_H_
#define KORVEX_LOOPS_NESTS_TILED_LOOPS_H_

// Two operations on traversal loops for the lowering and the sync-flag
// setup: dropping leading iterations of the loop that drives the innermost
// traversal unit, and counting the iterations from the "produce" loop in.

#include <cstdint>

#include "loops/nests/tensor_traversal_loops.h"

namespace korvex::tiles {

// Removes `count` iterations from the loop carrying "innermost_ttu" (loop 0
// when none does). When that loop is not the outermost one that iterates,
// the loop just outside it must be: the two are merged, shortened and split
// again by the inner loop's trip (the outer part named with ".tiled"). Any
// other shape is fatal.
void FlattenTiledLoops(int32_t count, TensorTraversalLoops& loops);

// The iterations the loops from the "produce" loop up to, but not
// including, loop `index` perform; 1 at the "produce" loop itself. A nest
// without a "produce" loop, or an index inside it, is fatal.
int32_t TripCountFromKind5Level(const TensorTraversalLoops& loops, int index);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_TILED_LOOPS_H_
