#ifndef KORVEX_TILES_STAGES_LOWERING_STAGES_H_
#define KORVEX_TILES_STAGES_LOWERING_STAGES_H_

#include "tiles/compiler/tensor_graph_compiler.h"

// The stages of the tensor-graph compiler that optimise across graphs,
// lower the graphs' loops and post-process them.

namespace korvex::tiles {

// Fills the graph-merging, loop-lowering and post-processing stages.
void AddLoweringStages(TensorGraphStages& stages);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_STAGES_LOWERING_STAGES_H_
