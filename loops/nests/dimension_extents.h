#ifndef KORVEX_LOOPS_NESTS_DIMENSION_EXTENTS_H_
#define KORVEX_LOOPS_NESTS_DIMENSION_EXTENTS_H_

#include <array>

#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/index_range.h"

// The extents of the four tensor dimensions that a traversal reaches, read
// from the loops as they are. RegionOf and PerDimensionLoops ask them on every
// call; building the one-dimension views (DimensionView, PerDimensionView)
// copied the whole nest four times only to read one interval from each. The
// views are still what the verbose logs print; these give the same intervals
// and end the process on the same nests (the check named may differ when a nest
// breaks two).

namespace korvex::tiles {

// The addresses the outermost loop of `view` reaches, {0, 0} for no loop.
model::Interval OuterExtent(const TensorTraversalLoops& view);
// OuterExtent(DimensionView(loops, slot, d)) for d = 0..3.
std::array<model::Interval, 4> DimensionViewExtents(
    const TensorTraversalLoops& loops, int slot);
// OuterExtent(PerDimensionView(loops, slot, d)) for d = 0..3.
std::array<model::Interval, 4> PerDimensionViewExtents(
    const TensorTraversalLoops& loops, int slot);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_DIMENSION_EXTENTS_H_
