// A host tensor into the tiles' narrow memory: the scalar core prepares a
// staging area in its memory a and a DMA fills it from the host; tile
// after tile the scalar core feeds the piece onto the ring and the tile
// receives it; every tile copies its piece out of its ring staging buffer
// once the ring has delivered it.
//
// Memory a is a ring of rows: the staging area starts at the row global
// counter 0 names, each tile's piece after the previous one. Global
// counter 0 counts rows arrived from the host, 2 rows sent on; per tile,
// flag 14 counts receives and 11 copies out of the staging buffer.

#include "codegen/movement/ring_flags.h"
#include "codegen/movement/ring_to_wide_for_all_channels.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/movement/tensor_movement_code_generator_v1.h"
#include "codegen/subgen/sync_point.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "program/memory_buffer_initializers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

using isa::InstructionProto;
using tiles::LoopNest;

namespace {

// The DMA from the host into memory a.
constexpr int32_t kHostToMemoryA = 1;

// The rows of narrow memory a piece takes: z packed into rows, every other
// position on rows of its own.
int64_t NarrowRows(const model::MemoryBuffer& piece) {
  const model::TensorBox& box = piece.slice().box;
  return model::CeilDivide<int64_t>(model::Extent(box.z) * piece.element_bytes,
                                    piece.row_width) *
         model::Extent(box.x) * model::Extent(box.y) *
         model::Extent(box.batch) * model::Extent(box.thread);
}

}  // namespace

absl::StatusOr<tiles::SyncFlagDelta> TensorMovementCodeGeneratorV1::HostToTiles(
    absl::string_view name, const LayerTileInfo& tiles,
    const std::vector<TileCoord>& tile_list, const HostTensorRecord& host,
    const RecordView& destination, std::vector<InstructionProto>& program) {
  KORVEX_CHECK(destination != nullptr);
  const std::string layer(name);
  const tiles::MemoryGeometry& geometry = *memory_buffer_converter_;
  tiles::SyncFlagDelta delta(config());

  // The host data lands in memory a from the row its arrivals have reached;
  // each tile's infeed reads its piece from there on.
  const int64_t first_row = CurrentGlobal(ring_flags::kMemoryAArrived);
  model::RowMemoryBuffer area(0, 0);
  program::InitRowsMemoryBufferA(geometry, static_cast<int32_t>(first_row),
                                 area);
  const int64_t end =
      host.byte_offset + model::Volume(host.box) * int64_t{host.element_bytes};
  const int64_t global_limit = sync_flags().global_half_mask();
  const int64_t ahead = std::min<int64_t>(
      geometry.memory_a_rows - parallelism().group_tile_rows() + 1,
      global_limit);
  CheckGlobalDistance(1 - ahead);
  KORVEX_ASSIGN_OR_RETURN(
      emit::HostTransfer staged,
      scalar_core_code_generator_->TransferToBuffer(
          layer, static_cast<int32_t>(end), AsScalarBuffer(area),
          tiles::kInnermostLoopPosition,
          {GlobalCondition(
              ring_flags::kMemoryASent,
              int64_t{CurrentGlobal(ring_flags::kMemoryASent)} + 1 - ahead, 1,
              tiles::kSyncProduceKind)},
          program));
  KORVEX_RETURN_IF_ERROR(hib_code_generator_->Dma(
      layer, kHostToMemoryA, host.address, staged.bytes, program));

  const int32_t rows_per_unit =
      model::ExactDivide(geometry_product(), geometry.narrow_row_bytes);
  const int32_t row_a = memory_a_row_bytes();
  TileSet endpoints = NoEndpoints();
  int64_t offset = 0;
  bool first = true;
  for (const TileCoord& position : tile_list) {
    const TileInfo& tile = Record(tiles, position.first, position.second);
    const model::MemoryBuffer piece = destination(tile);
    if (!HoldsPiece(piece)) continue;
    std::fill(endpoints.begin(), endpoints.end(), false);
    endpoints[EndpointBit({tile.y, tile.x})] = true;
    const int64_t bytes = AlignUp(NarrowRows(piece) * geometry.narrow_row_bytes,
                                  tile_transfer_alignment());

    LoopNest receive = MakeDoubleBufferedCopyLoops(RingStagingBuffer(tile),
                                                   static_cast<int32_t>(bytes));
    MoveSyncPoint(receive, kDoubleBufferPosition);
    const tiles::SyncFlagRef wait =
        RelativeWait(ring_flags::kDrain, -rows_per_unit, rows_per_unit,
                     tiles::kPosition2Kind);
    KORVEX_ASSIGN_OR_RETURN(
        const tiles::SyncFlagDelta received,
        RingToWideForAllChannels(*this, name, 0, receive, endpoints, {&wait, 1},
                                 program));
    delta.Add(received);

    const int64_t row = model::ExactDivide<int64_t>(offset, row_a);
    model::ExactDivide<int64_t>(bytes, row_a);
    model::RowMemoryBuffer from(0, 0);
    program::InitRowsMemoryBufferA(geometry,
                                   static_cast<int32_t>(first_row + row), from);
    LoopNest send;
    tiles::InitNestByRow(send, from);
    send.AddDoubleBufferLoop(from, static_cast<int32_t>(bytes),
                             geometry_product());
    MoveSyncPoint(send, tiles::kInnermostLoopPosition);
    std::vector<SyncFlagAccess> conditions = {GlobalCondition(
        ring_flags::kMemoryAArrived,
        int64_t{CurrentGlobal(ring_flags::kMemoryAArrived)} + row + 1, 1,
        tiles::kSyncProduceKind)};
    if (first) {
      CheckGlobalDistance(row + 1);
      // Once, before the first piece: at the whole nest.
      send.MarkPosition(send.size(), tiles::kPosition7Kind);
      conditions.push_back(GlobalCondition(
          ring_flags::kRingTokensB, CurrentGlobal(ring_flags::kRingTokensB), 1,
          tiles::kPosition7Kind));
      first = false;
    }
    KORVEX_RETURN_IF_ERROR(
        EmitActivationInfeed(name, send, endpoints, 0, 1, conditions, program));
    offset += bytes;
  }

  // The copies out of the staging buffers wait for the receives above;
  // they follow them, so that no wait precedes the transfer it waits for.
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta copies,
      narrow_wide_code_generator_->WideDoubleBufferToNarrow(
          layer,
          [&](const TileCoord& t) {
            return RingStagingBuffer(Record(tiles, t.first, t.second));
          },
          [&](const TileCoord& t) {
            return destination(Record(tiles, t.first, t.second));
          },
          tiles::kInnermostLoopPosition,
          {RelativeWait(ring_flags::kReceiveA, 1, 1, tiles::kPosition2Kind)},
          {}, program));
  delta.Add(copies);

  sync_flags().AdvanceGlobal(
      ring_flags::kMemoryASent,
      static_cast<int32_t>(model::CeilDivide<int64_t>(end, row_a)));
  sync_flags().Apply(staged.delta);
  return delta;
}

}  // namespace korvex::codegen
