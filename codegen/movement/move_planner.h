#ifndef KORVEX_CODEGEN_MOVEMENT_MOVE_PLANNER_H_
#define KORVEX_CODEGEN_MOVEMENT_MOVE_PLANNER_H_

// What the move planners of the mesh movements share: the planned move of
// one tile, the index of a tensor graph's ring moves, and the traversal
// rules the planners read.
//
// In a layer's tensor graph a ring exchange is a move whose source or
// destination object lies in the ring (memory type 11): a source object in
// a tile memory (8, 9 or 10) is read by one ring move that writes a ring
// object, and each reader of that ring object (a consumer move) writes a
// target object in some tile's narrow memory (10). Planners work on the
// tiles of tile group 0, rows outer, columns inner; broken expectations of
// the graph are fatal.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "loops/builders/compute_loop_nests.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "loops/sync/parallelism.h"
#include "tiles/tensor_graph/graph_dependencies.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

using tiles::TileCoord;

// The ring, and the tile memories a ring exchange reads or writes.
inline constexpr int32_t kRingMemoryType = 11;

// A reader of a move's destination that must learn of the data: the
// reader's per-tile flag (-1 when its path is a global counter), the unit
// of its placement, the wait's offset and step, and the traversal class
// of the move at its sync loop.
struct ReaderSyncUpdate {
  int32_t flag = 0;
  std::optional<int32_t> unit;
  int32_t offset = 0;
  int32_t step = 0;
  int32_t traversal_class = 0;
  bool first_flag = false;
  bool second_flag = false;
};

// One planned move: its name, the tile it runs on, its iteration space
// and the readers to tell.
struct TileMove {
  std::string name;
  TileCoord tile;
  tiles::TileLoopNest loop_nest;
  std::vector<ReaderSyncUpdate> reader_syncs;
};

// "Tile[row][column]".
std::string TileName(const TileCoord& tile);

// The chip and the tiles of tile group 0 that every planner reads; both
// required.
class MovePlannerBase {
 public:
  MovePlannerBase(const ChipConfig* config, const Parallelism* parallelism);
  virtual ~MovePlannerBase() = default;

  const ChipConfig& config() const { return *config_; }
  const Parallelism& parallelism() const { return *parallelism_; }
  // Rows outer, columns inner.
  const std::vector<TileCoord>& tile_ids() const { return tile_ids_; }

 private:
  const ChipConfig* config_;
  const Parallelism* parallelism_;
  std::vector<TileCoord> tile_ids_;
};

// The class of a traversal at its sync loop (slot "sync"): 0 without one;
// else 2 when that loop is also "double", 8 when the loops from it outward
// run once, 1 when it drives the innermost traversal unit. Any other sync
// loop is fatal.
int32_t TraversalClassOfLoop(const tiles::TensorTraversalLoops& loops);

// The iterations of the loops from the "produce" loop up to the "fifo
// entry" loop (exclusive; 1 when they are the same loop); 0 without a
// "fifo entry" loop. A missing "produce" loop, or one outside the other,
// is fatal.
int32_t ProduceToFifoEntryCount(const tiles::TensorTraversalLoops& loops);

// The trip count of the "fifo entry" loop of the writer traversal of the
// source's first consumer move; 0 without one. That loop must also be
// "double" (fatal otherwise).
class RingMoveIndex;
int32_t ConsumerRepeatCount(const RingMoveIndex& index, int32_t source);

// Two traversals that differ only in their outermost loop, the second
// continuing the first: the first with its outermost loop running on to
// the second's end. None when they do not continue each other.
std::optional<tiles::TensorTraversalLoops> MergeAdjacentTraversals(
    const tiles::TensorTraversalLoops& first,
    const tiles::TensorTraversalLoops& second);

// The ring moves of a tensor graph and the objects they connect.
class RingMoveIndex {
 public:
  // Readers and writers of every object, then, over the graph's objects in
  // order, every tile-memory object once per ring move that reads it (a
  // source object) and once per ring move that writes it (a target
  // object).
  explicit RingMoveIndex(const tiles::TensorGraph* tensor_graph);

  const tiles::TensorGraph& graph() const { return *graph_; }
  const std::vector<int32_t>& source_objects() const { return sources_; }
  const std::vector<int32_t>& target_objects() const { return targets_; }
  const std::vector<int32_t>& Readers(int32_t object) const;
  const std::vector<int32_t>& Writers(int32_t object) const;

  // A move that reads or writes a ring object first.
  bool IsRingMove(int32_t node) const;
  // The ring moves that read a tile-memory object (at least one).
  std::vector<int32_t> RingReaders(int32_t object) const;
  // The readers of the ring objects the object's ring moves write.
  std::vector<int32_t> ConsumerMoves(int32_t object) const;
  // Those whose destination lies on `tile`.
  std::vector<int32_t> ConsumerMovesAtTile(int32_t object,
                                           const TileCoord& tile) const;
  // The ring moves reading the source objects on `tile` (at least one),
  // and the single one of them.
  std::vector<int32_t> SourceReaderMoves(const TileCoord& tile) const;
  int32_t SourceReaderMove(const TileCoord& tile) const;
  // Whether a source (target) object lies on `tile`; an object without a
  // tile met before is fatal.
  bool HasSourceOn(const TileCoord& tile) const;
  bool HasTargetOn(const TileCoord& tile) const;

  // The move node, its first input's and first output's objects and
  // traversals (a node of another kind, or without the operand, is
  // fatal).
  const tiles::TensorGraphMove& Move(int32_t node) const;
  const tiles::TensorGraphObject& SourceOf(int32_t node) const;
  const tiles::TensorGraphObject& DestinationOf(int32_t node) const;
  const tiles::TensorTraversalLoops& ReaderLoops(int32_t node) const;
  const tiles::TensorTraversalLoops& WriterLoops(int32_t node) const;
  // The object's tile (fatal without).
  TileCoord TileOf(const tiles::TensorGraphObject& object) const;

 private:
  const tiles::TensorGraph* graph_;
  tiles::ObjectAccessMap readers_;
  tiles::ObjectAccessMap writers_;
  std::vector<int32_t> sources_;
  std::vector<int32_t> targets_;
};

// The nest of a traversal over the chip's narrow rows.
tiles::TileLoopNest NarrowRowNest(const ChipConfig& config,
                                  const tiles::TensorTraversalLoops& loops);
// The send of a source tile of a graph: "::from_<tile>::<ring move>" over
// the reader traversal of the tile's single ring move.
TileMove GraphSourceMove(const ChipConfig& config, const RingMoveIndex& index,
                         const TileCoord& tile);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_MOVE_PLANNER_H_
