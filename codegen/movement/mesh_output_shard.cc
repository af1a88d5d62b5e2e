// One group's share of an output to the host through a stage of scalar
// memory used as a ring of rows: the tiles push their pieces to the scalar
// core, outfeeds write each tile's stream into the stage behind the last
// one, and whenever the next rows would not fit the filled rows are
// streamed to the host and writing starts over at row 0. One host DMA
// covers the whole output: an optional head, the tiles' pieces, an
// optional tail and the padding up to the host alignment. Two optional
// capture buffers keep copies of the stream's first and last rows.

#include <algorithm>
#include <string>

#include "absl/strings/str_format.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/sync_point.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/tile_region.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;
using tiles::TtuTransferShape;

// The DMA from the scalar core's stream to the host.
constexpr int32_t kStreamToHost = 3;
// Pipeline masks of the scalar core's sync tokens: before the head or
// tail rows are read, before the pushes, before stage rows are read again.
constexpr int32_t kHeadTailToken = 16;
constexpr int32_t kPushToken = 4;
constexpr int32_t kReadToken = 8;
// The token pipeline of the outfeed handshake.
constexpr uint32_t kHandshakeMask = 32;

// The selector-8 token before stage rows are read (or written behind the
// outfeeds): it holds the scalar core until every outfeed counted so far
// has landed its rows, as the token alone orders nothing on the outfeeds.
absl::Status ReadToken(emit::ScalarCoreCodeGenerator& scalar,
                       const tiles::SyncFlags& flags, const std::string& layer,
                       std::vector<InstructionProto>& program) {
  tiles::SyncFlagAccess outfed;
  outfed.counter = ring_flags::kOutfeeds;
  outfed.kind = 0;
  outfed.first_value = static_cast<int32_t>(
      static_cast<uint32_t>(flags.global_counters()[ring_flags::kOutfeeds]) &
      flags.global_mask());
  outfed.second_value = 0;
  outfed.loop_attribute = tiles::kOutsideLoopPosition;
  return scalar.SyncToken(layer, kReadToken, {&outfed, 1}, program);
}

// The rows one step of a transfer shape covers.
int64_t StepRows(const TtuTransferShape& shape) {
  return int64_t{shape.count} * shape.rows +
         int64_t{shape.last_count} * shape.last_rows;
}

}  // namespace

absl::StatusOr<std::vector<TtuTransferShape>>
MeshTensorMovementCodeGenerator::StagePieces(absl::string_view name,
                                             const TtuTransferShape& shape,
                                             int32_t stage_rows) {
  if (StepRows(shape) <= stage_rows)
    return std::vector<TtuTransferShape>{shape};
  // A step longer than the stage is cut into runs of whole rows groups, the
  // last one keeping the step's shorter part; every step is cut alike.
  std::vector<TtuTransferShape> step;
  int32_t uncut = shape.count;
  while (int64_t{shape.rows} * uncut > stage_rows) {
    const int32_t run = std::min(stage_rows / std::max(shape.rows, 1), uncut);
    if (run < 1) {
      return LayerStatus(
          absl::StatusCode::kUnimplemented, name,
          absl::StrFormat("Output stage of %d rows is shorter than a ring "
                          "transfer of %d rows",
                          stage_rows, shape.rows));
    }
    step.push_back({shape.rows, run, 0, 0, 1});
    uncut -= run;
  }
  step.push_back({shape.rows, uncut, shape.last_rows, shape.last_count, 1});
  if (StepRows(step.back()) > stage_rows) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       absl::StrFormat("Output stage of %d rows is shorter "
                                       "than the end of a ring transfer step",
                                       stage_rows));
  }
  std::vector<TtuTransferShape> pieces;
  for (int32_t k = 0; k < shape.outer_count; ++k) {
    pieces.insert(pieces.end(), step.begin(), step.end());
  }
  return pieces;
}

absl::Status MeshTensorMovementCodeGenerator::OutfeedIntoStage(
    const model::ScalarMemoryBuffer& stage, int32_t first_row, int32_t rows,
    absl::Span<const int32_t> channels,
    std::vector<InstructionProto>& program) {
  const tiles::RowMemoryBuffer part =
      tiles::MakePartialBufferShape(stage, first_row, rows);
  LoopNest receive;
  tiles::InitNestByRow(receive, part);
  receive.AddGeometryLoops(part);
  receive.target_value = 0;
  MoveSyncPoint(receive, tiles::kOutsideLoopPosition);
  InstructionProto& outfeed = program.emplace_back();
  KORVEX_RETURN_IF_ERROR(
      instruction_emitter().OutfeedToHost("", receive, channels, {}, outfeed));
  emit::SetInstructionId(1, outfeed);
  sync_flags().AdvanceGlobal(ring_flags::kOutfeeds, 1);
  return absl::OkStatus();
}

absl::StatusOr<int32_t> MeshTensorMovementCodeGenerator::OutfeedThroughStage(
    absl::string_view name, absl::Span<const int32_t> channels,
    const LoopNest& nest, int64_t bytes, const model::ScalarMemoryBuffer& stage,
    int32_t position, const std::optional<model::ScalarMemoryBuffer>& first,
    const std::optional<model::ScalarMemoryBuffer>& last,
    std::vector<InstructionProto>& program) {
  const std::string layer(name);
  emit::ScalarCoreCodeGenerator& scalar = *scalar_core_code_generator_;
  const int32_t stage_rows = stage.RowCount();
  KORVEX_ASSIGN_OR_RETURN(
      std::vector<TtuTransferShape> pieces,
      StagePieces(name, tiles::TtuLoopShape(nest), stage_rows));
  int64_t n = model::ExactDivide<int64_t>(bytes, scalar_row_bytes());
  int32_t free = stage_rows - position;
  int32_t o = position;
  bool first_copied = !first.has_value();
  const auto copy_first = [&]() -> absl::Status {
    if (first_copied) return absl::OkStatus();
    first_copied = true;
    KORVEX_RETURN_IF_ERROR(ReadToken(scalar, sync_flags(), layer, program));
    return scalar.CopyRows(first->StartRow(), stage.StartRow() + position,
                           first->RowCount(), program);
  };
  size_t front = 0;
  while (free < n) {
    KORVEX_CHECK(front < pieces.size());
    TtuTransferShape& piece = pieces[front];
    const int64_t step = StepRows(piece);
    // Never more steps than the piece has: the rows beyond belong to the
    // pieces after it.
    const int32_t t = static_cast<int32_t>(std::min<int64_t>(
        free / std::max<int64_t>(step, 1), piece.outer_count));
    const int32_t u = static_cast<int32_t>(t * step);
    if (u < 1 && o == 0) {
      return LayerStatus(absl::StatusCode::kUnimplemented, name,
                         absl::StrFormat("Output stage of %d rows cannot take "
                                         "a ring transfer step of %d rows",
                                         stage_rows, step));
    }
    if (u >= 1) {
      KORVEX_RETURN_IF_ERROR(OutfeedIntoStage(stage, o, u, channels, program));
      piece.outer_count -= t;
      if (piece.outer_count == 0) ++front;
      KORVEX_RETURN_IF_ERROR(copy_first());
    }
    KORVEX_RETURN_IF_ERROR(ReadToken(scalar, sync_flags(), layer, program));
    const int32_t w = o + u;
    KORVEX_CHECK(w >= 0 && w <= stage_rows);
    KORVEX_RETURN_IF_ERROR(hib_code_generator_->ScalarLoopTransfer(
        model::InitPartialMemoryBuffer(stage, 0, w), 0, program));
    n -= u;
    o = 0;
    free = stage_rows;
  }
  // The rest fits: the remaining pieces one after the other.
  int32_t row = o;
  for (; front < pieces.size(); ++front) {
    const int32_t rows = static_cast<int32_t>(StepRows(pieces[front]) *
                                              pieces[front].outer_count);
    if (rows < 1) continue;
    KORVEX_RETURN_IF_ERROR(
        OutfeedIntoStage(stage, row, rows, channels, program));
    row += rows;
  }
  KORVEX_CHECK(row == o + n);
  KORVEX_RETURN_IF_ERROR(copy_first());
  position = static_cast<int32_t>(o + n);

  if (last.has_value()) {
    KORVEX_RETURN_IF_ERROR(ReadToken(scalar, sync_flags(), layer, program));
    if (position < last->RowCount()) {
      return LayerStatus(absl::StatusCode::kUnimplemented, name,
                         "Compiler needs support.");
    }
    KORVEX_RETURN_IF_ERROR(scalar.CopyRows(
        last->StartRow(), stage.StartRow() + position - last->RowCount(),
        last->RowCount(), program));
  }
  // The next stream starts where the stage's wider rows allow, or the stage
  // is drained now.
  const int64_t unit = stage.alignment_b_bytes.value_or(stage.row_width);
  if (position < stage_rows &&
      (int64_t{position} * stage.row_width % unit != 0 ||
       int64_t{stage_rows - position} * stage.row_width % unit != 0)) {
    KORVEX_RETURN_IF_ERROR(ReadToken(scalar, sync_flags(), layer, program));
    KORVEX_RETURN_IF_ERROR(hib_code_generator_->ScalarLoopTransfer(
        model::InitPartialMemoryBuffer(stage, 0, position), 0, program));
    position = 0;
  }
  return position;
}

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitShardNarrowToHost(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const emit::ShardDescription& shard,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(shard.source != nullptr);
  const std::string layer(name);
  emit::ScalarCoreCodeGenerator& scalar = *scalar_core_code_generator_;
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                 ring_flags::kGatherOwner, false, program));
  struct Piece {
    TileCoord tile;
    LoopNest nest;
    int64_t bytes = 0;
  };
  std::vector<Piece> pieces;
  int64_t total = shard.prefix.has_value()
                      ? int64_t{shard.prefix->RowCount()} * scalar_row_bytes()
                      : 0;
  for (int32_t r = 0; r < parallelism().group_tile_rows(); ++r) {
    for (int32_t c = 0; c < parallelism().group_tile_columns(); ++c) {
      const TileCoord t = GroupTilePosition(parallelism(), group, r, c);
      const model::MemoryBuffer piece =
          shard.source(TileRecordAt(tiles, t.first, t.second));
      if (!HoldsPiece(piece)) continue;
      pieces.push_back({t, PieceSendNest(piece), PieceBytes(piece)});
      total += pieces.back().bytes;
    }
  }
  if (shard.suffix.has_value()) {
    total += int64_t{shard.suffix->RowCount()} * shard.suffix->row_width;
  }
  const int32_t alignment = group_transfer_alignment();
  const int64_t aligned = AlignUp(total, alignment);

  if (shard.prefix.has_value() || shard.suffix.has_value()) {
    KORVEX_RETURN_IF_ERROR(scalar.SyncToken(layer, kHeadTailToken, program));
  }
  KORVEX_RETURN_IF_ERROR(
      hib_code_generator_->Dma(layer, kStreamToHost, shard.host_address,
                               static_cast<int32_t>(aligned), program));
  if (shard.prefix.has_value()) {
    KORVEX_RETURN_IF_ERROR(
        hib_code_generator_->ScalarLoopTransfer(*shard.prefix, 0, program));
  }
  KORVEX_RETURN_IF_ERROR(scalar.SyncToken(layer, kPushToken, program));
  for (const Piece& piece : pieces) {
    KORVEX_RETURN_IF_ERROR(
        PushNestToScalarCore(piece.nest, piece.tile, channels, {}, {}));
    sync_flags().Advance(ring_flags::kRingToken, 1);
    sync_flags().AdvanceGlobal(ring_flags::kRingTokens, 1);
  }
  instruction_list().Finalize(program);

  // Each tile's stream into the stage, behind the one before.
  int32_t position = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    KORVEX_RETURN_IF_ERROR(
        vc_manager_->WaitTokens(channels, ring_flags::kGatherOwner, program));
    std::optional<model::ScalarMemoryBuffer> first;
    std::optional<model::ScalarMemoryBuffer> last;
    if (i == 0) first = shard.head_capture;
    if (i + 1 == pieces.size()) last = shard.tail_capture;
    KORVEX_ASSIGN_OR_RETURN(
        position,
        OutfeedThroughStage(name, channels, pieces[i].nest, pieces[i].bytes,
                            shard.staging, position, first, last, program));
    KORVEX_RETURN_IF_ERROR(instruction_emitter().IncrementGlobalSync(
        kHandshakeMask, {}, program.emplace_back()));
    sync_flags().AdvanceGlobal(ring_flags::kRingTokens, 1);
  }

  if (shard.suffix.has_value()) {
    KORVEX_RETURN_IF_ERROR(ReadToken(scalar, sync_flags(), layer, program));
    KORVEX_RETURN_IF_ERROR(scalar.CopyRows(shard.staging.StartRow() + position,
                                           shard.suffix->StartRow(),
                                           shard.suffix->RowCount(), program));
    position += shard.suffix->RowCount();
  }
  if (aligned != total || position >= 1) {
    const int32_t pad_unit = config().scalar_core().alu_immediate_bits() / 8;
    const int32_t pad_units = static_cast<int32_t>(
        model::ExactDivide<int64_t>(aligned - total, pad_unit));
    KORVEX_RETURN_IF_ERROR(ReadToken(scalar, sync_flags(), layer, program));
    KORVEX_RETURN_IF_ERROR(hib_code_generator_->ScalarLoopTransfer(
        model::InitPartialMemoryBuffer(shard.staging, 0, position), pad_units,
        program));
  }
  return tiles::SyncFlagDelta(config());
}

}  // namespace korvex::codegen
