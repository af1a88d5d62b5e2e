/*
 * Plans a broadcast out of two views that give, for each tile, the buffer piece it sends and the
 * one it receives. A receive is the target's buffer cut down to what one source piece covers.
 * Every nest steps by the single row count that RowsPerIteration finds, so that sends and receives
 * advance alike. Validate demands the same box on every target tile, which lets the merged receive
 * work from the first target alone. No plan is stored: each call asks the views again.
 */
#include "codegen/movement/buffer_broadcast_planner.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "codegen/movement/staging_buffers.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::codegen {
namespace {

// The nest over the buffer's rows in which `rows` rows move per step.
tiles::TileLoopNest RowSteps(const model::MemoryBuffer& buffer, int32_t rows,
                             std::optional<int32_t> source_tiles,
                             bool unaddressed) {
  tiles::TileLoopNest nest;
  tiles::InitNestByRow(nest, buffer);
  tiles::AddSourceTileLoops(nest, buffer, rows, source_tiles, unaddressed,
                            false);
  return nest;
}

}  // namespace

emit::BandwidthModeSelector MeshBandwidthMode(const ChipConfig& config) {
  const int32_t row = config.tile_config().narrow_memory_row_bytes();
  const int32_t transfer = config.tile_config().narrow_transfer_bytes();
  const int32_t packet = config.interconnect().data_width_bits() / 8;
  // Both widths must be whole numbers of rows, or the divisions below would drop bytes. With
  // 32-byte rows, 64-byte transfers and a 1024-bit link, a packet is 128 bytes, giving 2 normal
  // and 4 high-bandwidth rows.
  KORVEX_CHECK(row > 0 && packet % row == 0 && transfer % row == 0);
  return emit::BandwidthModeSelector{.normal_rows = transfer / row,
                                     .high_bandwidth_rows = packet / row,
                                     .enabled = true};
}

BufferBroadcastPlanner::BufferBroadcastPlanner(const ChipConfig* config,
                                               const Parallelism* parallelism,
                                               emit::TileView source,
                                               emit::TileView target)
    : BroadcastMovePlanner(config, parallelism),
      route_(MeshBandwidthMode(*config)),
      source_(std::move(source)),
      target_(std::move(target)) {
  // Checks the members because the parameters have been moved from by now. The other methods call
  // both views without testing them again.
  KORVEX_CHECK(source_ != nullptr);
  KORVEX_CHECK(target_ != nullptr);
}

bool BufferBroadcastPlanner::IsSourceTile(const TileCoord& tile) const {
  return HoldsPiece(source_(tile));
}

bool BufferBroadcastPlanner::IsTargetTile(const TileCoord& tile) const {
  return HoldsPiece(target_(tile));
}

absl::Status BufferBroadcastPlanner::Validate() const {
  std::optional<model::TensorBox> first;
  // The first target piece found sets the box that the later ones are compared with. Tiles without
  // a piece are skipped, and a broadcast with no target at all passes.
  for (const TileCoord& tile : tile_ids()) {
    const model::MemoryBuffer target = target_(tile);
    if (!HoldsPiece(target)) continue;
    const model::TensorBox& box = target.slice().box;
    if (!first.has_value()) {
      first = box;
      continue;
    }
    const auto bounds = [](const model::TensorBox& b) {
      return std::make_tuple(b.z.first, b.z.last, b.x.first, b.x.last,
                             b.y.first, b.y.last, b.batch.first, b.batch.last,
                             b.thread.first, b.thread.last);
    };
    if (bounds(box) != bounds(*first)) {
      return absl::InvalidArgumentError(
          "If targets are not the same, cannot be broadcasted.");
    }
  }
  return absl::OkStatus();
}

// The buffer stays the target's and only its slice shrinks. If the target spans z 0 to 15 and the
// source piece z 0 to 7, the result covers z 0 to 7.
model::MemoryBuffer BufferBroadcastPlanner::Overlap(
    const TileCoord& tile, const model::MemoryBuffer& source) const {
  model::MemoryBuffer target = target_(tile);
  target.SetSlice(model::TensorBoxIntersect(target.slice(), source.slice()));
  return target;
}

int32_t BufferBroadcastPlanner::RowsPerIteration(
    const TileCoord& /*source*/) const {
  // One receive may take the lines of every source in turn: all of them
  // step alike, by what every source piece and overlap allow.
  int32_t rows = route_.high_bandwidth_rows;
  // Takes the minimum over every source piece and every overlap. If the packet allows 4 rows but a
  // single overlap allows only 2, all moves of the broadcast step by 2. The views are asked for
  // each pair of source and target tile.
  for (const TileCoord& from : tile_ids()) {
    if (!IsSourceTile(from)) continue;
    const model::MemoryBuffer piece = source_(from);
    for (const TileCoord& tile : tile_ids()) {
      if (!IsTargetTile(tile)) continue;
      rows = std::min(rows, route_.Value(Overlap(tile, piece)));
    }
    rows = std::min(rows, route_.Value(piece));
  }
  return rows;
}

TileCoord BufferBroadcastPlanner::FirstTargetTile() const {
  for (const TileCoord& tile : tile_ids()) {
    if (IsTargetTile(tile)) return tile;
  }
  Fatal("A broadcast without a target tile");
}

absl::StatusOr<TileMove> BufferBroadcastPlanner::MakeSourceMove(
    const TileCoord& tile) const {
  if (!IsSourceTile(tile)) {
    return absl::InternalError("source tile has no valid data to broadcast");
  }
  return TileMove{
      absl::StrCat("::from_", TileName(tile)),
      tile,
      RowSteps(source_(tile), RowsPerIteration(tile), std::nullopt, false),
      {}};
}

absl::StatusOr<std::vector<TileMove>> BufferBroadcastPlanner::MakeTargetMoves(
    const TileCoord& source) const {
  std::vector<TileMove> moves;
  // A tile that sends nothing gives an empty list here, whereas MakeSourceMove returns an error
  // for it.
  if (!IsSourceTile(source)) return moves;
  const model::MemoryBuffer piece = source_(source);
  const int32_t rows = RowsPerIteration(source);
  for (const TileCoord& tile : tile_ids()) {
    if (!IsTargetTile(tile)) continue;
    const model::MemoryBuffer target = Overlap(tile, piece);
    TileMove move{absl::StrCat("::to_", TileName(tile)),
                  tile,
                  RowSteps(target, rows, std::nullopt, false),
                  {}};
    // Moves the sync point from where the loop builder put it to the outside-loop position;
    // without the clearing, the old mark would remain beside the new one.
    move.loop_nest.ClearAttribute(tiles::kSyncProduceKind);
    move.loop_nest.MarkPosition(
        move.loop_nest.FindLoopWithAttribute(tiles::kOutsideLoopPosition),
        tiles::kSyncProduceKind);
    KORVEX_VLOG(7) << "consumer: " << model::MemoryBufferToString(target)
                   << "\n"
                   << move.loop_nest.ToString();
    moves.push_back(std::move(move));
  }
  return moves;
}

absl::StatusOr<TileMove> BufferBroadcastPlanner::MakeMergedTargetMove(
    absl::Span<const TileCoord> source_tiles, bool dummy) const {
  KORVEX_CHECK(!source_tiles.empty());
  const TileCoord first = source_tiles.front();
  const model::MemoryBuffer piece = source_(first);
  // With all target boxes equal, any target tile would give the same overlap region, so the first
  // one stands for all.
  const model::MemoryBuffer target = Overlap(FirstTargetTile(), piece);
  // Only the first source's piece shapes the nest; the other sources enter through their number
  // alone.
  TileMove move{absl::StrCat("::to_", TileName(first)),
                first,
                RowSteps(target, RowsPerIteration(first),
                         static_cast<int32_t>(source_tiles.size()), dummy),
                {}};
  if (!dummy) {
    move.loop_nest.ClearAttribute(tiles::kSyncProduceKind);
    move.loop_nest.MarkPosition(move.loop_nest.FindLoopWithAttribute(7),
                                tiles::kSyncProduceKind);
  }
  KORVEX_VLOG(7) << (dummy ? "dummy" : "")
                 << " consumer: " << model::MemoryBufferToString(target) << "\n"
                 << move.loop_nest.ToString();
  return move;
}

absl::StatusOr<std::unique_ptr<BufferBroadcastPlanner>>
CreateBufferBroadcastPlanner(const ChipConfig* config,
                             const Parallelism* parallelism,
                             emit::TileView source, emit::TileView target) {
  auto planner = std::make_unique<BufferBroadcastPlanner>(
      config, parallelism, std::move(source), std::move(target));
  // On failure the planner is destroyed on return and the caller gets only the status.
  const absl::Status valid = planner->Validate();
  if (!valid.ok()) return valid;
  return planner;
}

}  // namespace korvex::codegen
