// One group's pieces gathered into a buffer of scalar memory, piece after
// piece in tile order, each over the ring and taken by one outfeed into
// the next rows of the buffer.

#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/sync_point.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

using isa::InstructionProto;
using tiles::LoopNest;

// Both emitters walk one group's tiles row by row, emit a send for each tile that is not skipped,
// and follow it with a ReceiveRows for the rows that piece takes. A running row index, advanced by
// the same count, packs the pieces one after another, so sends and receives must stay in the same
// order. The narrow form stages pieces first, only in the call for group 0, and returns its fills
// and sends as a delta instead of applying them. The wide form stages nothing and returns a status
// alone.
absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitNarrowToScalar(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const RecordView& source, const model::ScalarMemoryBuffer& destination,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(source != nullptr);
  tiles::SyncFlagDelta delta(config());
  if (group == 0) {
    KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta fills,
                            CopyPiecesToStaging(name, tiles, source, program));
    delta.Add(fills);
  }
  const int32_t w = scalar_row_bytes();
  int32_t row = 0;
  for (int32_t i = 0; i < parallelism().group_tile_rows(); ++i) {
    for (int32_t j = 0; j < parallelism().group_tile_columns(); ++j) {
      const TileCoord t = GroupTile(group, i, j);
      const TileInfo& tile = Record(tiles, t.first, t.second);
      const model::MemoryBuffer piece = source(tile);
      if (!HoldsPiece(piece)) continue;
      const int32_t bytes = static_cast<int32_t>(PieceBytes(piece));
      KORVEX_ASSIGN_OR_RETURN(
          const int64_t sends,
          SendStagedToScalarCore(tile, bytes, tiles::kOutsideLoopPosition,
                                 program));
      // Counted under the tile's own coordinates, not its position (i, j) in the group, which
      // would mix up the groups.
      delta.tile_counters().At(ring_flags::kSend, t.first, t.second, 0) +=
          static_cast<int32_t>(sends);
      // A partly filled last row still takes a whole row: with w at 8, 13 bytes take 2 rows and
      // the next piece starts 2 rows on.
      const int32_t rows = model::CeilDivide(bytes, w);
      KORVEX_RETURN_IF_ERROR(ReceiveRows(destination, row, rows, program));
      row += rows;
    }
  }
  return delta;
}

absl::Status TensorMovementCodeGeneratorV1::EmitWideToScalar(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const RecordView& source, const model::ScalarMemoryBuffer& destination,
    std::vector<InstructionProto>& program) {
  (void)name;
  KORVEX_CHECK(source != nullptr);
  const int32_t w = scalar_row_bytes();
  int32_t row = 0;
  for (int32_t i = 0; i < parallelism().group_tile_rows(); ++i) {
    for (int32_t j = 0; j < parallelism().group_tile_columns(); ++j) {
      const TileCoord t = GroupTile(group, i, j);
      const TileInfo& tile = Record(tiles, t.first, t.second);
      if (!HoldsData(tile)) continue;
      const model::MemoryBuffer piece = source(tile);
      KORVEX_RETURN_IF_ERROR(SendWidePiece(tile, piece, program));
      // Nothing is rounded up here, so the piece must fill whole rows: 256 bytes with w at 8 make
      // 32.
      const int32_t rows = static_cast<int32_t>(
          model::ExactDivide<int64_t>(PieceBytes(piece), w));
      KORVEX_RETURN_IF_ERROR(ReceiveRows(destination, row, rows, program));
      row += rows;
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
