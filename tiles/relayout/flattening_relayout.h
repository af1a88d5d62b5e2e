#ifndef KORVEX_TILES_RELAYOUT_FLATTENING_RELAYOUT_H_
#define KORVEX_TILES_RELAYOUT_FLATTENING_RELAYOUT_H_

#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/region.h"
#include "model/shapes/typed_array.h"
#include "tiles/relayout/parameter_relayout.h"

namespace korvex::tiles {

// The parameter images of a layer whose compute loops walk a kernel
// dimension completely together with the one inside it: the two loops and
// dimensions are fused, and a z-out block is relaid from its narrow-memory
// reading order into wide-memory rows of cells by one movement. Falls back
// to PackParametersByLoops when the block cannot be described that way.
RelayoutBlocks RelayoutByFlattening(RelayoutContext& context,
                                    const TypedArray& parameters);

// The fusing step, x then y: where exactly one loop of `loops` (innermost
// first, all walking "param") walks parameter dimension d of `shape`
// completely, the loop just inside it walks its own dimension completely,
// the loop has no role and the two dimensions can merge, both loops and
// both dimensions become one. Each refused step is logged at level 5.
void FlattenParameterDimensions(model::Region& shape,
                                TensorTraversalLoops& loops);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_RELAYOUT_FLATTENING_RELAYOUT_H_
