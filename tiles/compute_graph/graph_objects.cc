/*
 * Small helpers that place tensor-graph objects, shape their regions and wrap up a finished graph.
 * LoopRegion joins two of the steps: it takes the region the loops cover in a slot and gives it a
 * dense box.
 */
#include "tiles/compute_graph/graph_objects.h"

#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "loops/nests/traversal_regions.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {

MemoryLocation ActivationLocation(const model::TilePosition& tile) {
  // No thread is named, because the activations belong to the tile as a whole.
  return MemoryLocation{tile, std::nullopt, kNarrowMemoryType, 0, 0};
}

MemoryLocation ThreadLocation(const model::TilePosition& tile, int32_t thread) {
  return MemoryLocation{tile, thread, kAbstractMemoryType, 0, 0};
}

model::Region WithDenseBox(model::Region region) {
  // The box is computed from the region's own ranges, so it has to be made again if those change.
  region.box = model::MakeStridedBox(region);
  return region;
}

model::Region WithoutBox(const model::Region& region) {
  model::Region copy = region;
  copy.box = model::StridedBox();
  return copy;
}

model::Region LoopRegion(const TensorTraversalLoops& loops, int slot) {
  return WithDenseBox(PerDimensionLoops(loops, slot));
}

void SetOperand(NodeOperand& slot, TensorGraphObject* object,
                int32_t data_type) {
  slot.object = object;
  slot.data_type = data_type;
}

std::string ComputeGraphBaseName(const Layer& layer) {
  return layer.name() + "::ComputeGraph";
}

std::vector<std::unique_ptr<TensorGraph>> FinishedComputeGraph(
    const Layer& layer, std::unique_ptr<TensorGraph> graph) {
  // The check keeps the graph from being printed to text when nobody reads it.
  if (VerboseEnabled(4)) {
    KORVEX_VLOG(4) << absl::StrFormat("Compute graph for %s: ", layer.name())
                   << PrintTensorGraph(*graph);
  }
  // Filled by push_back because an initialiser list would copy the unique_ptr, which cannot be
  // copied.
  std::vector<std::unique_ptr<TensorGraph>> graphs;
  graphs.push_back(std::move(graph));
  return graphs;
}

const model::Region& OnlyPiece(const model::TensorDistribution& distribution,
                               const model::TilePosition& tile) {
  const std::vector<model::Region>& pieces = distribution.pieces.At(tile);
  KORVEX_CHECK(pieces.size() == 1);
  return pieces[0];
}

}  // namespace korvex::tiles
