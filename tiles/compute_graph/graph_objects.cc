#include "tiles/compute_graph/graph_objects.h"

#include <vector>

#include "support/check.h"
#include "tiles/loops/traversal_regions.h"

namespace korvex::tiles {

MemoryLocation ActivationLocation(const model::TilePosition& tile) {
  return MemoryLocation{tile, std::nullopt, kNarrowMemoryType, 0, 0};
}

MemoryLocation ThreadLocation(const model::TilePosition& tile, int32_t thread) {
  return MemoryLocation{tile, thread, kAbstractMemoryType, 0, 0};
}

model::Region WithDenseBox(model::Region region) {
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

std::string ComputeGraphBaseName(const Layer& layer) {
  return layer.name() + "::ComputeGraph";
}

const model::Region& OnlyPiece(const model::TensorDistribution& distribution,
                               const model::TilePosition& tile) {
  const std::vector<model::Region>& pieces = distribution.pieces.At(tile);
  KORVEX_CHECK(pieces.size() == 1);
  return pieces[0];
}

}  // namespace korvex::tiles
