#ifndef KORVEX_TILES_LOWERING_ABSTRACT_MEMORY_H_
#define KORVEX_TILES_LOWERING_ABSTRACT_MEMORY_H_

#include "config/chip_config.pb.h"
#include "loops/buffers/access_widths.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Places the abstract objects of a graph (memory type 1): a compute node's
// input and second input, and anything nobody reads, go to narrow memory;
// its parameters and partial sums go to wide memory (as compute nodes read
// it), where their shape, layout and the loops that walk them are rewritten
// for the memory's rows. Objects placed already are left alone, so a second
// run changes nothing.

namespace korvex::tiles {

void LowerAbstractMemory(const ChipConfig& config, TensorGraph& graph);
void LowerAbstractMemory(const ChipConfig& config,
                         const AccessWidthTable& widths, TensorGraph& graph);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_LOWERING_ABSTRACT_MEMORY_H_
