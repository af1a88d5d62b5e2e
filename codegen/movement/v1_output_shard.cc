// One group's share of an output streamed to the host: each piece goes
// over the ring to the scalar core into a staging buffer of scalar memory
// used as a ring; whenever the next rows would not fit, the filled part
// (in whole alignment units) is written to the host, the host address
// moves on and the rest starts the buffer over. Optional rows go before
// and after the pieces, and optional buffers keep copies of the first and
// the last words of the stream.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/sync_point.h"
#include "loops/buffers/buffer_views.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

using isa::InstructionProto;
using tiles::LoopNest;

namespace {

// Pipeline masks of the scalar core's sync tokens: before a receive, and
// before scalar memory is read again.
constexpr int32_t kReceiveToken = 16;
constexpr int32_t kReadToken = 8;
// The global counter of rows sent onto the ring out of scalar memory.
constexpr int32_t kScalarRowsSent = 4;

}  // namespace

absl::Status TensorMovementCodeGeneratorV1::ReceiveRows(
    const model::ScalarMemoryBuffer& buffer, int32_t row, int32_t rows,
    std::vector<InstructionProto>& program) {
  const tiles::RowMemoryBuffer shape =
      tiles::MakeBufferShape(model::InitPartialMemoryBuffer(buffer, row, rows));
  LoopNest loops;
  tiles::InitNestByRow(loops, shape);
  loops.AddGeometryLoops(shape);
  // Each row counts on the outfeeds' counter once it has landed: what
  // reads the rows waits for it.
  MoveSyncPoint(loops, tiles::kInnermostLoopPosition);
  InstructionProto& receive = program.emplace_back();
  KORVEX_RETURN_IF_ERROR(
      instruction_emitter().OutfeedFromRing("", loops, {}, 0, receive));
  emit::SetInstructionId(1, receive);
  sync_flags().AdvanceGlobal(
      ring_flags::kOutfeeds,
      static_cast<int32_t>(loops.IterationsFromAttribute10()));
  return absl::OkStatus();
}

tiles::SyncFlagAccess TensorMovementCodeGeneratorV1::AllCounted(
    int32_t counter) {
  tiles::SyncFlagAccess all;
  all.counter = counter;
  all.kind = 0;
  all.first_value = static_cast<int32_t>(
      static_cast<uint32_t>(sync_flags().global_counters()[counter]) &
      sync_flags().global_mask());
  all.second_value = 0;
  all.loop_attribute = tiles::kOutsideLoopPosition;
  return all;
}

absl::Status TensorMovementCodeGeneratorV1::ReadToken(
    const std::string& layer, std::vector<InstructionProto>& program) {
  const tiles::SyncFlagAccess received = AllCounted(ring_flags::kOutfeeds);
  return scalar_core_code_generator_->SyncToken(layer, kReadToken,
                                                {&received, 1}, program);
}

absl::StatusOr<int32_t> TensorMovementCodeGeneratorV1::ReceiveIntoStaging(
    absl::string_view name, int32_t bytes,
    const model::ScalarMemoryBuffer& staging, int32_t row,
    const RegisterPair& host_address,
    const std::optional<model::ScalarMemoryBuffer>& capture,
    std::vector<InstructionProto>& program) {
  const std::string layer(name);
  emit::ScalarCoreCodeGenerator& scalar = *scalar_core_code_generator_;
  const int32_t w = scalar_row_bytes();
  const int32_t unit_rows = model::ExactDivide(geometry_product(), w);
  const int32_t alignment = group_transfer_alignment();
  const int32_t first = staging.StartRow();
  const int32_t capacity = staging.RowCount();
  int32_t rows = model::ExactDivide(bytes, w);
  int32_t free = capacity - row;
  // The staging rows may be ones a relay through scalar memory has still
  // to receive into or send from: the receive waits for all of both.
  KORVEX_RETURN_IF_ERROR(scalar.SyncToken(
      layer, kReceiveToken,
      {AllCounted(kScalarRowsSent), AllCounted(ring_flags::kOutfeeds)},
      program));
  bool captured = false;
  const int32_t piece_row = row;
  auto keep_head = [&]() -> absl::Status {
    if (captured || !capture.has_value()) return absl::OkStatus();
    captured = true;
    KORVEX_RETURN_IF_ERROR(ReadToken(layer, program));
    return scalar.CopyRows(capture->StartRow(), first + piece_row,
                           capture->RowCount(), program);
  };
  while (rows > free) {
    const int32_t received = free / unit_rows * unit_rows;
    const int32_t tail = (row + received) % alignment;
    const int32_t flushed = row + received - tail;
    KORVEX_CHECK(flushed >= 0 && capacity >= flushed);
    // A pass that can neither take a row nor write one out would repeat
    // for ever: the buffer is shorter than a transfer unit and an
    // alignment unit together.
    if (received < 1 && flushed < 1) {
      return LayerStatus(
          absl::StatusCode::kInternal, name,
          absl::StrFormat("Output staging buffer of %d rows cannot hold a "
                          "transfer of %d rows beside %d waiting rows",
                          capacity, unit_rows, row));
    }
    if (received >= 1) {
      KORVEX_RETURN_IF_ERROR(ReceiveRows(staging, row, received, program));
      KORVEX_RETURN_IF_ERROR(keep_head());
    }
    KORVEX_RETURN_IF_ERROR(ReadToken(layer, program));
    KORVEX_RETURN_IF_ERROR(hib_code_generator_->Transfer(
        layer, model::InitPartialMemoryBuffer(staging, 0, flushed), 0,
        host_address, program));
    KORVEX_RETURN_IF_ERROR(unsigned_code_generator_->AddImmediate(
        absl::StrCat(layer, "::dma"), host_address, host_address,
        static_cast<uint64_t>(flushed) * w, program));
    if (tail > 0) {
      KORVEX_RETURN_IF_ERROR(
          scalar.CopyRows(first, first + flushed, tail, program));
    }
    rows -= received;
    row = tail;
    free = capacity - tail;
  }
  KORVEX_RETURN_IF_ERROR(ReceiveRows(staging, row, rows, program));
  KORVEX_RETURN_IF_ERROR(keep_head());
  return row + rows;
}

absl::StatusOr<tiles::SyncFlagDelta> TensorMovementCodeGeneratorV1::ShardToHost(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const ShardDescription& shard, bool wide,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(shard.source != nullptr);
  const std::string layer(name);
  emit::ScalarCoreCodeGenerator& scalar = *scalar_core_code_generator_;
  tiles::SyncFlagDelta delta(config());
  if (!wide && group == 0) {
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta fills,
        CopyPiecesToStaging(name, tiles, shard.source, program));
    delta.Add(fills);
  }
  const model::ScalarMemoryBuffer& staging = shard.staging;
  const int32_t first = staging.StartRow();
  const int32_t capacity = staging.RowCount();
  const int32_t w = scalar_row_bytes();
  int32_t row = 0;
  int64_t total = 0;
  if (shard.prefix.has_value()) {
    KORVEX_RETURN_IF_ERROR(scalar.CopyRows(first, shard.prefix->StartRow(),
                                           shard.prefix->RowCount(), program));
    row = shard.prefix->RowCount();
    total = int64_t{row} * w;
  }

  bool head_pending = shard.head_capture.has_value();
  for (int32_t i = 0; i < parallelism().group_tile_rows(); ++i) {
    for (int32_t j = 0; j < parallelism().group_tile_columns(); ++j) {
      const TileCoord t = GroupTile(group, i, j);
      const TileInfo& tile = Record(tiles, t.first, t.second);
      const model::MemoryBuffer piece = shard.source(tile);
      if (!HoldsPiece(piece)) continue;
      const int32_t bytes = static_cast<int32_t>(PieceBytes(piece));
      if (wide) {
        KORVEX_RETURN_IF_ERROR(SendWidePiece(tile, piece, program));
      } else {
        // Every pass of the double buffer is a transfer of its own.
        KORVEX_ASSIGN_OR_RETURN(
            const int64_t sends,
            SendStagedToScalarCore(tile, bytes, kDoubleBufferPosition,
                                   program));
        delta.tile_counters().At(ring_flags::kSend, t.first, t.second, 0) +=
            static_cast<int32_t>(sends);
      }
      std::optional<model::ScalarMemoryBuffer> capture;
      if (head_pending) capture = shard.head_capture;
      head_pending = false;
      KORVEX_ASSIGN_OR_RETURN(
          row, ReceiveIntoStaging(name, bytes, staging, row, shard.host_address,
                                  capture, program));
      total += bytes;
    }
  }

  if (shard.tail_capture.has_value()) {
    const model::ScalarMemoryBuffer& tail = *shard.tail_capture;
    const int32_t kept = tail.RowCount();
    KORVEX_RETURN_IF_ERROR(ReadToken(layer, program));
    // The words before the buffer's start sit at its end, from the last
    // flush.
    const int32_t wrapped = kept - row;
    if (wrapped > 0) {
      KORVEX_RETURN_IF_ERROR(scalar.CopyRows(
          tail.StartRow(), first + capacity - wrapped, wrapped, program));
    }
    const int32_t recent = std::min(kept, row);
    KORVEX_RETURN_IF_ERROR(scalar.CopyRows(tail.StartRow() + kept - recent,
                                           first + row - recent, recent,
                                           program));
  }
  if (shard.suffix.has_value()) {
    const model::ScalarMemoryBuffer& suffix = *shard.suffix;
    KORVEX_RETURN_IF_ERROR(ReadToken(layer, program));
    KORVEX_RETURN_IF_ERROR(scalar.CopyRows(first + row, suffix.StartRow(),
                                           suffix.RowCount(), program));
    row += suffix.RowCount();
    total += int64_t{suffix.RowCount()} * suffix.row_width;
  }

  const int32_t alignment = group_transfer_alignment();
  KORVEX_CHECK(alignment > 0 && (alignment & (alignment - 1)) == 0);
  if (row < 1) return delta;
  const int64_t pad = AlignUp(total, alignment) - total;
  const int32_t pad_unit = config().scalar_core().alu_immediate_bits() / 8;
  const int32_t pad_units =
      static_cast<int32_t>(model::ExactDivide<int64_t>(pad, pad_unit));
  KORVEX_RETURN_IF_ERROR(ReadToken(layer, program));
  KORVEX_CHECK(capacity >= row);
  KORVEX_RETURN_IF_ERROR(hib_code_generator_->Transfer(
      layer, model::InitPartialMemoryBuffer(staging, 0, row), pad_units,
      shard.host_address, program));
  return delta;
}

}  // namespace korvex::codegen
