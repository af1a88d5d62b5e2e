/*
 * Fills three callbacks of the compiler's stage table with the graph merging, loop lowering and
 * post-processing, and leaves whatever the caller set in its other stages alone.
 */
#include "tiles/stages/lowering_stages.h"

#include "tiles/lowering/post_processing.h"
#include "tiles/stages/inter_graph_optimization.h"
#include "tiles/stages/loop_lowering_stage.h"

namespace korvex::tiles {

void AddLoweringStages(TensorGraphStages& stages) {
  stages.merge_graphs = OptimizeAcrossGraphs;
  stages.lower_loops = LowerModelLoops;
  stages.post_process = [](const ChipConfig& config, TensorGraph& graph) {
    PostProcessTensorGraph(config, graph);
  };
}

}  // namespace korvex::tiles
