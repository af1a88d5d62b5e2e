#ifndef KORVEX_CODEGEN_MOVEMENT_BUFFER_BROADCAST_PLANNER_H_
#define KORVEX_CODEGEN_MOVEMENT_BUFFER_BROADCAST_PLANNER_H_

// Broadcast planning over per-tile buffer views: every tile whose source
// view holds data sends it over the ring, and every tile whose target view
// is not empty takes the part of it that overlaps the sender's piece.
// Every target must want the same slice.

#include <functional>
#include <memory>
#include <vector>

#include "codegen/movement/broadcast_move_planner.h"
#include "emit/bandwidth_mode_selector.h"
#include "emit/tensor_movement_code_generator.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The rows per ring step of a mesh chip: normal steps of the tile's narrow
// transfer (tile option 22), high-bandwidth steps of a whole ring packet
// (interconnect option 1, in bits), both in narrow rows (tile option 20).
// A packet or transfer that is not whole rows is fatal.
emit::BandwidthModeSelector MeshBandwidthMode(const ChipConfig& config);

class BufferBroadcastPlanner : public BroadcastMovePlanner {
 public:
  // All four required (fatal when null; so is a chip whose ring steps are
  // not whole rows).
  BufferBroadcastPlanner(const ChipConfig* config,
                         const Parallelism* parallelism, emit::TileView source,
                         emit::TileView target);

  bool IsSourceTile(const TileCoord& tile) const override;
  bool IsTargetTile(const TileCoord& tile) const override;
  // "::from_<tile>" over the source piece; INTERNAL "source tile has no
  // valid data to broadcast" for a tile without one.
  absl::StatusOr<TileMove> MakeSourceMove(const TileCoord& tile) const override;
  // "::to_<tile>" for every target tile (the source included), over the
  // part of its target that overlaps the source piece, synchronised at the
  // whole transfer; none for a tile without source data.
  absl::StatusOr<std::vector<TileMove>> MakeTargetMoves(
      const TileCoord& tile) const override;
  // "::to_<first source>" over the first target tile's overlap with the
  // first source's piece, counting one pass per listed source.
  absl::StatusOr<TileMove> MakeMergedTargetMove(
      absl::Span<const TileCoord> source_tiles, bool dummy) const override;
  // INVALID_ARGUMENT "If targets are not the same, cannot be broadcasted."
  // when two target slices differ.
  absl::Status Validate() const override;

  // The rows each step from a source tile moves: what every source piece
  // and every target's overlap with it allow (one step for all sources).
  int32_t RowsPerIteration(const TileCoord& source) const;
  // The first tile with a target (fatal without).
  TileCoord FirstTargetTile() const;
  const emit::BandwidthModeSelector& route() const { return route_; }

 private:
  // The target of `tile` narrowed to its overlap with `source`'s slice.
  model::MemoryBuffer Overlap(const TileCoord& tile,
                              const model::MemoryBuffer& source) const;

  emit::BandwidthModeSelector route_;
  emit::TileView source_;
  emit::TileView target_;
};

absl::StatusOr<std::unique_ptr<BufferBroadcastPlanner>>
CreateBufferBroadcastPlanner(const ChipConfig* config,
                             const Parallelism* parallelism,
                             emit::TileView source, emit::TileView target);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_MOVEMENT_BUFFER_BROADCAST_PLANNER_H_
