#ifndef KORVEX_TILES_MOVEMENT_GRAPHS_GRAPH_SUPPORT_H_
#define KORVEX_TILES_MOVEMENT_GRAPHS_GRAPH_SUPPORT_H_

// What the movement graph builders share: the memory types of their
// objects, placements, the element size of a data type, the narrow-memory
// word, and the grid of target objects per tile.

#include <cstdint>
#include <functional>
#include <optional>

#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "model/shapes/tensor_distribution.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::tiles {

// Memory types of graph objects besides the tile memories (8 wide, 10
// narrow) and immediates (16).
inline constexpr int32_t kHostInputMemory = 2;
inline constexpr int32_t kHostConstantMemory = 3;
inline constexpr int32_t kScalarMemory = 4;
inline constexpr int32_t kRingMemory = 7;
inline constexpr int32_t kMeshRingMemory = 11;

// {tile, memory type, index}, optionally with a unit inside the tile.
MemoryLocation TileLocation(const model::TilePosition& tile,
                            int32_t memory_type, int32_t index,
                            std::optional<int32_t> unit = std::nullopt);
// {no tile, memory type, index}.
MemoryLocation FreeLocation(int32_t memory_type, int32_t index = 0);

// The ring's memory type: 11 on chips with the mesh, 7 otherwise.
int32_t RingMemoryType(const ChipConfig& config);

// Bytes of a narrow-memory word (tile-geometry field 20).
int32_t NarrowWordBytes(const ChipConfig& config);

// The piece's box holds its elements without gaps, in whatever dimension
// order (a permuted layout is dense too).
bool HasDenseLayout(const model::Region& piece);

// The id of the graph's last object and last node.
int32_t LastObjectId(const TensorGraph& graph);
TensorGraphMove& LastMove(TensorGraph& graph);

// An object for `piece` of `d` in the narrow memory of tile `p`, at the
// distribution's offset there; returns its id.
int32_t AddPieceObject(TensorGraph& graph, int32_t element_bytes,
                       const model::TensorDistribution& d,
                       const model::TilePosition& p,
                       const model::Region& piece);

// Logs the title and the graph at `verbosity`.
void LogGraph(const TensorGraph& graph, absl::string_view title, int verbosity);

// Gives the narrow-memory objects of a finished graph that have no
// allocation id the source's, the target's or, between two hops, the relay
// temporary's id: the allocation ids of compute-graph activation objects.
using ComputeGraphIdAssigner = std::function<void(
    int32_t source_id, int32_t target_id,
    std::optional<int32_t> relay_temporary_id, TensorGraph& graph)>;

// Per tile, the id of the graph object made for that tile's target piece.
class TileObjectGrid {
 public:
  explicit TileObjectGrid(const model::Region2D& tiles)
      : grid_(tiles, std::nullopt) {}
  void Set(const model::TilePosition& p, int32_t id) { grid_.At(p) = id; }
  // Fatal outside the grid or when the tile has no object.
  int32_t At(const model::TilePosition& p) const;

 private:
  model::TileGrid<std::optional<int32_t>> grid_;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_MOVEMENT_GRAPHS_GRAPH_SUPPORT_H_
