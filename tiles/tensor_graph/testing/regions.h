#ifndef KORVEX_TILES_TENSOR_GRAPH_TESTING_REGIONS_H_
#define KORVEX_TILES_TENSOR_GRAPH_TESTING_REGIONS_H_

#include <cstdint>
#include <vector>

#include "model/shapes/region.h"
#include "tiles/tensor_graph/tensor_graph.h"

// Regions and locations for tensor-graph tests.

namespace korvex::tiles::testing {

// [0:n-1] per dimension (batch, y, x, z) with its dense box.
inline model::Region Boxed(int batch, int y, int x, int z) {
  model::Region region = model::DenseRegion(batch, y, x, z);
  region.box = model::MakeStridedBox(region);
  return region;
}

// The ranges alone, without a box.
inline model::Region Plain(int batch, int y, int x, int z) {
  return model::DenseRegion(batch, y, x, z);
}

inline MemoryLocation NarrowAt(int32_t row, int32_t column,
                               int32_t address = 0) {
  return MemoryLocation{TileCoord{row, column}, std::nullopt, kNarrowMemoryType,
                        address, 0};
}

// The memory types of the graph's objects, in order.
inline std::vector<int32_t> ObjectMemoryTypes(const TensorGraph& graph) {
  std::vector<int32_t> types;
  for (const auto& object : graph.objects()) {
    types.push_back(object->location.memory_type);
  }
  return types;
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_TENSOR_GRAPH_TESTING_REGIONS_H_
