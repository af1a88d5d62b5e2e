#ifndef KORVEX_TILES_STAGES_TESTING_LOWERABLE_GRAPHS_H_
#define KORVEX_TILES_STAGES_TESTING_LOWERABLE_GRAPHS_H_

#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/region.h"
#include "tiles/compile_state/layer_graph_builder.h"

// The compiler's stand-in compute graphs shaped so that the lowering can
// take them: convolutions, depthwise convolutions and fully connected
// layers are tensor operations of type 1 (outside cell-group mode), and an
// element-wise layer streams its two inputs (type 6) over z in cycles of
// four elements, without partial sums.

namespace korvex::tiles::testing {

LayerGraphBuilder LowerableStandInGraphs();

// z in cycles of 4 elements within blocks of 4, then x and y, each loop
// walking the input, the second input and the output alike.
TensorTraversalLoops StreamedElementWiseLoops(const model::Region& region);

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_STAGES_TESTING_LOWERABLE_GRAPHS_H_
