#ifndef KORVEX_CODEGEN_RESHAPE_MOVEMENT_SCHEDULE_H_
#define KORVEX_CODEGEN_RESHAPE_MOVEMENT_SCHEDULE_H_

// The vocabulary of a reshape's inter-tile moves: the chunks of data that
// travel from one tile to another, the problem that collects them by tile
// pair, and the schedule that says, per timestep and link between
// neighbouring tiles, which chunk crosses it.
//
// The scheduler works on the 4 x 4 tile mesh: tile index = row x 4 +
// column; the neighbours of tile a are a - 1 and a + 1 in its row and
// a - 4 and a + 4 in its column.

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "model/shapes/index_range.h"

namespace korvex::codegen {

inline constexpr int32_t kMeshColumns = 4;
inline constexpr int32_t kMeshTiles = 16;
// Links per tile: slot 0 to tile - 1, 1 to tile + 1, 2 to tile - 4, 3 to
// tile + 4.
inline constexpr int32_t kLinkSlots = 4;
// The order in which a tile's links are visited wherever order matters
// (replay, encoding, emission).
inline constexpr std::array<int32_t, kLinkSlots> kLinkVisitOrder = {1, 0, 2, 3};

inline int32_t TileRow(int32_t tile) { return tile / kMeshColumns; }
inline int32_t TileColumn(int32_t tile) { return tile % kMeshColumns; }
// The Manhattan distance of two tiles on the mesh.
int32_t TileDistance(int32_t a, int32_t b);

// One piece of data to move: runs of element offsets in the reshape's
// dense order, carried together.
struct MovementChunk {
  MovementChunk() = default;
  // Size and offsets from the intervals (an empty one counts 0 elements
  // but keeps its offset).
  explicit MovementChunk(std::vector<model::Interval> intervals);

  // The elements the chunk carries.
  int32_t size = 0;
  std::vector<model::Interval> intervals;
  // Where each interval starts inside the chunk.
  std::vector<int32_t> offsets;
};

// Equal sizes and intervals (empty intervals equal whatever their bounds);
// offsets are not compared.
bool operator==(const MovementChunk& a, const MovementChunk& b);
inline bool operator!=(const MovementChunk& a, const MovementChunk& b) {
  return !(a == b);
}
template <typename H>
H AbslHashValue(H h, const MovementChunk& chunk) {
  h = H::combine(std::move(h), chunk.size, chunk.intervals.size());
  for (const model::Interval& interval : chunk.intervals) {
    h = interval.empty()
            ? H::combine(std::move(h), false)
            : H::combine(std::move(h), true, interval.first, interval.last);
  }
  return h;
}

// (source tile, destination tile).
using TilePair = std::pair<int32_t, int32_t>;
// The chunks that must travel from each source tile to each destination
// tile, pairs in order.
using TileMovementMap = std::map<TilePair, std::vector<MovementChunk>>;

struct FlatMovement {
  int32_t source = 0;
  int32_t destination = 0;
  MovementChunk chunk;
};
// One entry per chunk: pairs in map order, each pair's chunks in order.
// A chunk's position here is its flat index.
std::vector<FlatMovement> FlattenMovements(const TileMovementMap& movements);

// One step of one chunk: a wait (same tile) or a move to a neighbour, from
// one timestep to the next.
struct TileHop {
  int32_t from_row = 0;
  int32_t from_column = 0;
  int32_t from_timestep = 0;
  int32_t to_row = 0;
  int32_t to_column = 0;
  int32_t to_timestep = 0;
  MovementChunk chunk;
};
bool operator==(const TileHop& a, const TileHop& b);
template <typename H>
H AbslHashValue(H h, const TileHop& hop) {
  return H::combine(std::move(h), hop.from_row, hop.from_column,
                    hop.from_timestep, hop.to_row, hop.to_column,
                    hop.to_timestep, hop.chunk);
}

// Which chunk crosses which link at which timestep. A chunk in the link
// slot of tile a at timestep t leaves a at t and is on the neighbour at
// t + 1. Slots hold a chunk's index in the schedule's chunk list, or -1.
class MovementSchedule {
 public:
  // `horizon` timesteps of free links over copies of the chunks; each
  // distinct chunk is indexed at its first occurrence.
  MovementSchedule(int32_t horizon, std::vector<MovementChunk> chunks);

  int32_t horizon() const { return static_cast<int32_t>(links_.size()); }
  int32_t occupied() const { return occupied_; }
  const std::vector<MovementChunk>& chunks() const { return chunks_; }

  // The slot of the link from `from` to `to`, chosen by the index
  // difference alone (+1, -1, +4, -4 in that order of tests); any other
  // pair is fatal.
  static int32_t SlotOf(int32_t from, int32_t to);
  // The tile a slot of `tile` leads to.
  static int32_t NeighbourOf(int32_t tile, int32_t slot) {
    static constexpr int32_t kSteps[kLinkSlots] = {-1, 1, -kMeshColumns,
                                                   kMeshColumns};
    return tile + kSteps[slot];
  }

  // The raw slot value, -1 when free. Every timestep below must be below
  // the horizon (fatal otherwise).
  int32_t Slot(int32_t tile, int32_t slot, int32_t timestep) const;
  // Puts the chunk (one of the schedule's) on the link, whatever the slot
  // held, and counts it occupied.
  void Place(int32_t from, int32_t to, int32_t timestep,
             const MovementChunk& chunk);
  // Frees the link and counts one occupied slot less.
  void ClearLink(int32_t from, int32_t to, int32_t timestep);
  // The chunk on the link; an empty chunk when it is free or when `from`
  // is `to`.
  MovementChunk ChunkOnLink(int32_t from, int32_t to, int32_t timestep) const;
  const MovementChunk& ChunkAt(int32_t index) const;
  // The index of the chunk's first occurrence; a chunk the schedule does
  // not hold is fatal.
  int32_t IndexOf(const MovementChunk& chunk) const;
  // Grows the schedule to `horizon` timesteps of free links; never
  // shrinks it.
  void Resize(int32_t horizon);

 private:
  using LinkTable = std::array<std::array<int32_t, kLinkSlots>, kMeshTiles>;

  int32_t& MutableSlot(int32_t from, int32_t to, int32_t timestep);
  void CheckTimestep(int32_t timestep) const;

  std::vector<LinkTable> links_;
  std::vector<MovementChunk> chunks_;
  absl::flat_hash_map<MovementChunk, int32_t> index_;
  int32_t occupied_ = 0;
};

// The chunk's intervals as "[first:last]" joined by ", "; nothing for no
// intervals.
std::ostream& PrintIntervalList(std::ostream& stream,
                                const MovementChunk& chunk);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_RESHAPE_MOVEMENT_SCHEDULE_H_
