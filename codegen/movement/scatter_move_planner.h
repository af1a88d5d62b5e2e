#ifndef KORVEX_CODEGEN_MOVEMENT_SCATTER_MOVE_PLANNER_H_
#define KORVEX_CODEGEN_MOVEMENT_SCATTER_MOVE_PLANNER_H_

// Scatter planning over a layer's tensor graph: like the graph broadcast,
// but targets may receive different data, and a target that is moved on
// to wide memory and back (staged through wide memory) brings the two
// staging moves with it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "codegen/movement/move_planner.h"

namespace korvex::codegen {

// A move of the wide-memory staging, its nest over the wide rows.
struct StagedTileMove {
  std::string name;
  TileCoord tile;
  tiles::TileLoopNest loop_nest;
  std::vector<ReaderSyncUpdate> reader_syncs;
};

// The staging of a narrow target through wide memory and back.
struct WideStaging {
  // The unit of the wide object's placement.
  std::optional<int32_t> wide_unit;
  TileMove narrow_to_wide_source;
  StagedTileMove narrow_to_wide_destination;
  StagedTileMove wide_to_narrow_source;
  TileMove wide_to_narrow_destination;
};

// One consumer of a source tile's ring object.
struct ScatterTargetMove {
  TileMove target_move;
  std::optional<int32_t> destination_allocation_id;
  // When the target has a reader.
  std::optional<WideStaging> staging;
};

class TensorGraphScatterPlanner : public MovePlannerBase {
 public:
  // All three required (fatal when null).
  TensorGraphScatterPlanner(const ChipConfig* config,
                            const Parallelism* parallelism,
                            const tiles::TensorGraph* tensor_graph);

  bool IsSourceTile(const TileCoord& tile) const;
  bool IsTargetTile(const TileCoord& tile) const;
  // As the graph broadcast's source move.
  absl::StatusOr<TileMove> MakeSourceMove(const TileCoord& tile) const;
  // One record per consumer of the tile's ring object, in reader order.
  absl::StatusOr<std::vector<ScatterTargetMove>> MakeTargetMoves(
      const TileCoord& tile) const;

  const RingMoveIndex& index() const { return index_; }

 private:
  std::vector<ReaderSyncUpdate> NarrowToWideSyncs(int32_t to_wide,
                                                  int32_t to_narrow) const;
  std::vector<ReaderSyncUpdate> WideToNarrowSyncs(int32_t to_wide,
                                                  int32_t to_narrow) const;
  // The per-tile flag of the node's move path, -1 for a global counter.
  int32_t PathFlag(int32_t node) const;

  const tiles::TensorGraph* tensor_graph_;
  RingMoveIndex index_;
};

// Never fails.
absl::StatusOr<std::unique_ptr<TensorGraphScatterPlanner>>
CreateTensorGraphScatterPlanner(const ChipConfig* config,
                                const Parallelism* parallelism,
                                const tiles::TensorGraph* tensor_graph);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_SCATTER_MOVE_PLANNER_H_
