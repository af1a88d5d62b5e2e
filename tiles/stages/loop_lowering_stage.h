#ifndef KORVEX_TILES_STAGES_LOOP_LOWERING_STAGE_H_
#define KORVEX_TILES_STAGES_LOOP_LOWERING_STAGE_H_

#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compiler/layer_graphs.h"
#include "tiles/tensor_graph/tensor_graph.h"

// The loop lowering stage of the tensor-graph compiler: parameter double
// buffering and shapes first, then every graph lowered. Graphs with a
// compute node go through level assignment, memory placement, the first
// phase, layout compression and the second phase; the others through both
// phases; finally the immediates of every graph are numbered.

namespace korvex::tiles {

// For every compute node that synchronises on its parameters: a
// double-buffer loop there (or, when the layer's z-in tiling is not double
// buffered, parameters that stop advancing from that loop outward), and
// the parameter object shaped as its loops reach it.
void UpdateParameterShapes(ModelCompileState& state);
void LowerLoops(const MemoryOwnership& ownership, ModelCompileState& state);
// Both, the compiler's loop lowering stage.
void LowerModelLoops(ModelCompileState& state,
                     const MemoryOwnership& ownership);

// Immediates take the memory types 13, 12, 14, 13, 13, ... in object
// order; each must still be of the immediate type 16.
void AssignImmediateMemoryTypes(TensorGraph& graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_STAGES_LOOP_LOWERING_STAGE_H_
