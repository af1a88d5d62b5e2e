#ifndef KORVEX_TILES_STAGES_INTER_GRAPH_OPTIMIZATION_H_
#define KORVEX_TILES_STAGES_INTER_GRAPH_OPTIMIZATION_H_

#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compile_state/narrow_memory_plan.h"

// Moving work between the graphs of neighbouring layers so that a tensor
// movement next to a convolution runs inside the convolution's step. Both
// rewrites move or fuse whole, unlowered graphs; neither changes a node.

namespace korvex::tiles {

// A convolution whose output is small takes the first graph of a
// following tensor movement with at least two graphs; the narrow blocks of
// the moved graph live from the start of the convolution's outputs.
void PullMovementGraphsIntoConvolutions(ModelCompileState& state,
                                        NarrowMemoryPlan& plan);

// A batch-one convolution reading a replicated tensor movement that feeds
// only it fuses the movement's last graph into its own first graph.
void MergeInputMovementGraphs(ModelCompileState& state);

// Both, in that order.
void OptimizeAcrossGraphs(ModelCompileState& state, NarrowMemoryPlan& plan);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_STAGES_INTER_GRAPH_OPTIMIZATION_H_
