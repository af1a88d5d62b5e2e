#ifndef KORVEX_TILES_COMPUTE_GRAPH_GRAPH_OBJECTS_H_
#define KORVEX_TILES_COMPUTE_GRAPH_GRAPH_OBJECTS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "loops/nests/tensor_traversal_loops.h"
#include "model/layers/layer.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/tensor_graph/tensor_graph.h"

// What the compute-graph builders of the layers share: where their objects
// live, the regions their loops reach and the graph's name.

namespace korvex::tiles {

// A tile's input or output activations: its narrow memory.
MemoryLocation ActivationLocation(const model::TilePosition& tile);
// The parameters or partial sums of one thread of a tile, not yet placed.
MemoryLocation ThreadLocation(const model::TilePosition& tile, int32_t thread);

// The region with a dense box of its own extents.
model::Region WithDenseBox(model::Region region);
// The region's ranges without a box.
model::Region WithoutBox(const model::Region& region);
// The part of the tensor in `slot` that the loops reach, densely laid out.
model::Region LoopRegion(const TensorTraversalLoops& loops, int slot);

// Fills an operand slot of a compute node.
void SetOperand(NodeOperand& slot, TensorGraphObject* object,
                int32_t data_type);

// "<layer>::ComputeGraph"; the graph adds "::tg" and its number.
std::string ComputeGraphBaseName(const Layer& layer);
// The list of the one finished compute graph of a layer, logged at verbose
// level 4 as "Compute graph for <layer>: " and its text.
std::vector<std::unique_ptr<TensorGraph>> FinishedComputeGraph(
    const Layer& layer, std::unique_ptr<TensorGraph> graph);

// The single piece a tile of the distribution holds; none or several are
// fatal.
const model::Region& OnlyPiece(const model::TensorDistribution& distribution,
                               const model::TilePosition& tile);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_GRAPH_OBJECTS_H_
