// The parameters of the compute-based copies: one-hot vectors (lane p of
// vector p set) and the z-broadcast vectors, written by forward transfers
// into narrow memory and copied from there into wide memory, where the
// tensor operations read them.

#include <vector>

#include "codegen/movement/narrow_to_narrow_code_generator.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/tile_callbacks.h"
#include "model/shapes/memory_buffer.h"
#include "program/forward_transfers.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using model::MemoryBuffer;

// Forward transfers toward a smaller row count on flag 5, the flag the
// preparation then waits for.
constexpr int32_t kForwardDirection = 0;
constexpr int32_t kForwardFlag = 5;
// Signal once per transfer, after the whole transfer.
constexpr int32_t kWholeTransfer = tiles::kOutsideLoopPosition;
constexpr int32_t kNoSignal = tiles::kInvalidLoopPosition;

}  // namespace

absl::Status NarrowToNarrowCodeGenerator::PrepareOneHotParameters(
    const std::string& name, const LayerTileInfo& tiles,
    std::vector<InstructionProto>& program) {
  const auto& first_tile = tiles.rows[0][0].narrow_buffers;
  if (first_tile.count(NarrowMemoryBufferKind::kOneHot) == 0) {
    return absl::OkStatus();
  }
  for (int32_t lane = 0; lane < lane_bytes_; ++lane) {
    std::vector<uint8_t> mask(lane_bytes_, 0);
    mask[lane] = 1;
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta delta,
        program::EmitForwardTransfers(
            *mesh_code_generator_, kForwardDirection, mask,
            [&](const TileCoord& position) {
              MemoryBuffer row =
                  NarrowBuffer(tiles.rows[position.first][position.second],
                               NarrowMemoryBufferKind::kOneHot);
              row.SetRange(1, {lane, lane});
              return row;
            },
            lane == lane_bytes_ - 1 ? kWholeTransfer : kNoSignal, program));
    sync_flags().Apply(delta);
  }
  return MoveParametersToWide(name, NarrowMemoryBufferKind::kOneHot,
                              WideMemoryBufferKind::kOneHot, tiles, program);
}

absl::Status NarrowToNarrowCodeGenerator::PrepareZBroadcastParameters(
    const std::string& name, int32_t element_kind, const LayerTileInfo& tiles,
    std::vector<InstructionProto>& program) {
  const auto vectors = [&](const TileCoord& position) {
    return NarrowBuffer(tiles.rows[position.first][position.second],
                        NarrowMemoryBufferKind::kZBroadcast);
  };
  if (element_kind == 1) {
    // Two-byte elements: lane 0 set in the first vector, lane 1 in the
    // second, each vector a row of a two-row box.
    tiles::SyncFlagDelta delta(config());
    for (int32_t half = 0; half < 2; ++half) {
      std::vector<uint8_t> mask(lane_bytes_, 0);
      mask[half] = 1;
      KORVEX_ASSIGN_OR_RETURN(
          const tiles::SyncFlagDelta sent,
          program::EmitForwardTransfers(
              *mesh_code_generator_, kForwardDirection, mask,
              [&](const TileCoord& position) {
                model::TensorLayout box;
                box.box = model::TensorBox{
                    {0, 2 * lane_bytes_ - 1}, {0, 1}, {0, 0}, {0, 0}, {0, 0}};
                MemoryBuffer pair =
                    model::CopyMemoryBufferWithBox(vectors(position), 0, box);
                box.box.z = {half * lane_bytes_, (half + 1) * lane_bytes_ - 1};
                pair.SetSlice(box);
                return pair;
              },
              half == 1 ? kWholeTransfer : kNoSignal, program));
      delta.Add(sent);
    }
    sync_flags().Apply(delta);
  } else if (element_kind == 0) {
    std::vector<uint8_t> mask(lane_bytes_, 0);
    mask[0] = 1;
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta delta,
        program::EmitForwardTransfers(*mesh_code_generator_, kForwardDirection,
                                      mask, vectors, kWholeTransfer, program));
    sync_flags().Apply(delta);
  } else {
    return LayerStatus(absl::StatusCode::kInternal, name,
                       "Z broadcast not supported for ");
  }
  return MoveParametersToWide(name, NarrowMemoryBufferKind::kZBroadcast,
                              WideMemoryBufferKind::kZBroadcast, tiles,
                              program);
}

absl::Status NarrowToNarrowCodeGenerator::MoveParametersToWide(
    const std::string& name, NarrowMemoryBufferKind narrow_kind,
    WideMemoryBufferKind wide_kind, const LayerTileInfo& tiles,
    std::vector<InstructionProto>& program) {
  const int32_t forward_flag = kForwardFlag;
  KORVEX_RETURN_IF_ERROR(
      WaitSyncFlagsOnAllTiles(name, {&forward_flag, 1}, program));
  // The copy waits for the forward transfers before it reads anything: on
  // the outermost loop of its narrow walk, the batch loop of a walk into
  // whole wide rows or else the row loop of the partial walk (the vectors
  // fill a few lines of a wide row).
  const model::TensorMemoryBuffer& first =
      WideBuffer(tiles.rows[0][0], wide_kind);
  const int outermost = first.ZOutPerRow() * first.line_bytes == first.row_width
                            ? tiles::kPosition6Kind
                            : tiles::kRowTransferKind;
  const tiles::SyncFlagRef forwarded{kForwardFlag, std::nullopt, 0,    0,
                                     outermost,    false,        false};
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta delta,
      narrow_wide_code_generator_->NarrowToWide(
          name,
          [&](const tiles::TileBankKey& key) {
            if (key.bank.value_or(0) != 0) {
              return MemoryBuffer(1, 0, model::TensorLayout());
            }
            return NarrowBuffer(tiles.rows[key.row][key.column], narrow_kind);
          },
          /*option=*/std::nullopt,
          [&](const tiles::TileBankKey& key) {
            return WideBuffer(tiles.rows[key.row][key.column], wide_kind);
          },
          /*attribute=*/0, {&forwarded, 1}, {}, program));
  // One bank holds the vectors.
  sync_flags().Apply(delta);
  return tile_code_generator_->WaitSyncFlags(
      name, [](const TileCoord&) { return false; }, /*flag_mask=*/0,
      /*target=*/0, pipeline_mask_, program);
}

}  // namespace korvex::codegen
