#ifndef KORVEX_LOOPS_NESTS_DIMENSION_EXTENTS_H_
#define KORVEX_LOOPS_NESTS_DIMENSION_EXTENTS_H_

#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/index_range.h"

// The extent of one tensor dimension that a traversal reaches, read from the
// loops as they are. RegionOf and PerDimensionLoops ask it four times per
// call; building the one-dimension views (DimensionView, PerDimensionView)
// copied the whole nest each time only to read one interval. The views are
// still what the verbose logs print, and these give the same interval and
// fail the same checks.

namespace korvex::tiles {

// The addresses the outermost loop of `view` reaches, {0, 0} for no loop.
model::Interval OuterExtent(const TensorTraversalLoops& view);
// OuterExtent(DimensionView(loops, slot, dimension)).
model::Interval DimensionViewExtent(const TensorTraversalLoops& loops, int slot,
                                    int dimension);
// OuterExtent(PerDimensionView(loops, slot, dimension)).
model::Interval PerDimensionViewExtent(const TensorTraversalLoops& loops,
                                       int slot, int dimension);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_DIMENSION_EXTENTS_H_
