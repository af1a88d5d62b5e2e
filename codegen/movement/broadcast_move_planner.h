#ifndef KORVEX_CODEGEN_MOVEMENT_BROADCAST_MOVE_PLANNER_H_
#define KORVEX_CODEGEN_MOVEMENT_BROADCAST_MOVE_PLANNER_H_

// Broadcast planning: which tiles send over the ring, which receive, the
// loop nest each move runs and the readers each receive must tell. The
// planners decide everything before the mesh movements emit anything.
// Two planners implement the interface: one reads the broadcast out of a
// layer's tensor graph (here), the other out of per-tile buffer views
// (buffer_broadcast_planner.h).

#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "codegen/movement/move_planner.h"

namespace korvex::codegen {

class BroadcastMovePlanner : public MovePlannerBase {
 public:
  using MovePlannerBase::MovePlannerBase;

  virtual bool IsSourceTile(const TileCoord& tile) const = 0;
  virtual bool IsTargetTile(const TileCoord& tile) const = 0;
  // The send of a source tile.
  virtual absl::StatusOr<TileMove> MakeSourceMove(
      const TileCoord& tile) const = 0;
  // The receives of what the source tile sends.
  virtual absl::StatusOr<std::vector<TileMove>> MakeTargetMoves(
      const TileCoord& tile) const = 0;
  // One receive of everything the listed sources send; `dummy` keeps the
  // nest's sync point where the loop builder put it.
  virtual absl::StatusOr<TileMove> MakeMergedTargetMove(
      absl::Span<const TileCoord> source_tiles, bool dummy) const = 0;
  // The tiles of group 0 for which IsSourceTile (IsTargetTile) holds, rows
  // outer, columns inner.
  virtual std::vector<TileCoord> SourceTiles() const;
  virtual std::vector<TileCoord> TargetTiles() const;
  virtual absl::Status Validate() const = 0;
};

// The broadcast of a tensor graph: every source object is read by one ring
// move, whose ring object the consumer moves read into narrow memory.
// Sources are ordered by the first address their first consumer writes
// (ties keep graph order).
class TensorGraphBroadcastPlanner : public BroadcastMovePlanner {
 public:
  // All three required (fatal when null).
  TensorGraphBroadcastPlanner(const ChipConfig* config,
                              const Parallelism* parallelism,
                              const tiles::TensorGraph* tensor_graph);

  bool IsSourceTile(const TileCoord& tile) const override;
  bool IsTargetTile(const TileCoord& tile) const override;
  // "::from_<tile>::<ring move>" over the ring move's reader traversal.
  absl::StatusOr<TileMove> MakeSourceMove(const TileCoord& tile) const override;
  // "::to_<tile>::<consumer>" per consumer of the tile's ring object, over
  // the consumer's writer traversal, with the reader syncs of consumers
  // that have a sync loop.
  absl::StatusOr<std::vector<TileMove>> MakeTargetMoves(
      const TileCoord& tile) const override;
  // "::merged_ring_to_narrow_<tile>" on the first target tile: its
  // consumer moves of all sources, in source order, as one traversal
  // (fatal when they do not merge: ask CanMergeTargetMoves first). The
  // arguments are not read.
  absl::StatusOr<TileMove> MakeMergedTargetMove(
      absl::Span<const TileCoord> source_tiles, bool dummy) const override;
  // INVALID_ARGUMENT "empty target objects", "source objects have
  // non-unique reader moves" or "All target objects must have the same
  // shape.", the first that applies.
  absl::Status Validate() const override;

  // Every source tile also receives, and the first target tile's consumer
  // moves write one object with traversals that continue each other.
  bool CanMergeTargetMoves() const;

  const RingMoveIndex& index() const { return index_; }
  const std::vector<int32_t>& sorted_sources() const { return sorted_sources_; }
  // The reader syncs of consumer move `consumer`: one per reader of its
  // destination, on the reader's per-tile flag.
  std::vector<ReaderSyncUpdate> ReaderSyncUpdates(int32_t consumer) const;

 private:
  std::vector<int32_t> MergeCandidates() const;

  const tiles::TensorGraph* tensor_graph_;
  RingMoveIndex index_;
  std::vector<int32_t> sorted_sources_;
};

// The planner over the graph once it validates; Validate's status
// otherwise.
absl::StatusOr<std::unique_ptr<TensorGraphBroadcastPlanner>>
CreateTensorGraphBroadcastPlanner(const ChipConfig* config,
                                  const Parallelism* parallelism,
                                  const tiles::TensorGraph* tensor_graph);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_BROADCAST_MOVE_PLANNER_H_
