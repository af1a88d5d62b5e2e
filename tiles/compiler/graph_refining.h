#ifndef KORVEX_TILES_COMPILER_GRAPH_REFINING_H_
#define KORVEX_TILES_COMPILER_GRAPH_REFINING_H_

#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// Settles the compute types the compute-graph builders leave open: types
// 10 and 11 get a wide "vector" allocation of the layer and, on a chip
// with the high-bandwidth layout (tile field 112), become type 15 with
// blocked loops and their own parameter and partial-sum objects; type 12
// becomes 6 (it needs tile field 113). Then every move without a placement
// is placed. Broken contracts are fatal.
void RefineTensorGraph(ModelCompileState& state, const Layer& layer,
                       TensorGraph& graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILER_GRAPH_REFINING_H_
