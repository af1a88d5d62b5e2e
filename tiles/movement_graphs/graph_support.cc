#include "tiles/movement_graphs/graph_support.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {

MemoryLocation TileLocation(const model::TilePosition& tile,
                            int32_t memory_type, int32_t index,
                            std::optional<int32_t> unit) {
  MemoryLocation location;
  location.tile = tile;
  location.tile_unit = unit;
  location.memory_type = memory_type;
  location.address = index;
  return location;
}

MemoryLocation FreeLocation(int32_t memory_type, int32_t index) {
  MemoryLocation location;
  location.memory_type = memory_type;
  location.address = index;
  return location;
}

int32_t RingMemoryType(const ChipConfig& config) {
  return config.interconnect().mesh_enabled() ? kMeshRingMemory : kRingMemory;
}

int32_t NarrowWordBytes(const ChipConfig& config) {
  return config.tile_config().narrow_memory_row_bytes();
}

bool HasDenseLayout(const model::Region& piece) {
  const model::StridedBox& box = piece.box;
  if (!box.is_set()) return false;
  std::array<int, 4> order = {0, 1, 2, 3};
  std::sort(order.begin(), order.end(), [&box](int a, int b) {
    return std::abs(int64_t{box.strides[a]}) <
           std::abs(int64_t{box.strides[b]});
  });
  int64_t dense = 1;
  for (int p : order) {
    // A single index can have any stride.
    if (box.intervals[p].size() == 1) continue;
    if (std::abs(int64_t{box.strides[p]}) != dense) return false;
    dense *= box.intervals[p].size();
  }
  return true;
}

int32_t LastObjectId(const TensorGraph& graph) {
  KORVEX_CHECK(!graph.objects().empty());
  return graph.objects().back()->id();
}

TensorGraphMove& LastMove(TensorGraph& graph) {
  KORVEX_CHECK(!graph.nodes().empty());
  return *graph.nodes().back()->AsMove();
}

int32_t AddPieceObject(TensorGraph& graph, int32_t element_bytes,
                       const model::TensorDistribution& d,
                       const model::TilePosition& p,
                       const model::Region& piece) {
  return graph
      .AddObject(element_bytes, piece,
                 TileLocation(p, kNarrowMemoryType, d.memory_offsets.At(p)))
      ->id();
}

void LogGraph(const TensorGraph& graph, absl::string_view title,
              int verbosity) {
  if (!VerboseEnabled(verbosity)) return;
  KORVEX_VLOG(verbosity) << title;
  LogTensorGraph(graph, verbosity);
}

int32_t TileObjectGrid::At(const model::TilePosition& p) const {
  const std::optional<int32_t>& id = grid_.At(p);
  KORVEX_CHECK(id.has_value());
  return *id;
}

}  // namespace korvex::tiles
