#ifndef KORVEX_TILES_COMPILER_MEMORY_BLOCKS_H_
#define KORVEX_TILES_COMPILER_MEMORY_BLOCKS_H_

#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compile_state/narrow_memory_plan.h"

namespace korvex::tiles {

// Reconciles the planner's narrow-memory blocks with what the lowered
// graphs access: every block of a narrow object takes the access alignment
// (the interconnect's data width in bytes with the ring disabled, else 1);
// with option 37 its rows follow the object's access bound (a block only
// live inside one graph is resized to it, others can only grow); and every
// block of a graph that is not live into it starts no later than the first
// step of the graph's window.
void UpdateMemoryBlocks(const ModelCompileState& state,
                        NarrowMemoryPlan& planner);

// At verbose level 10, one line per planner block with the allocation ids
// that name it.
void DumpMemoryBlocks(const ModelCompileState& state,
                      const NarrowMemoryPlan& planner);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILER_MEMORY_BLOCKS_H_
