// A tensor spilled from the tiles of the ring order to the host on chips
// with virtual channels, relayed along a chain: each tile copies its piece
// into slot 0 of its spill-fetch buffer (slots along y, the two halves
// along the batch), the last tile of the chain pushes its slot to the tile
// before it, which receives it behind its own and pushes the growing run
// on; the first tile pushes the whole run to the scalar core, and one
// outfeed and one host DMA finish the move. Flag 20 counts the copies
// into the buffer, 16 the pushes, 14 the receives.

#include <string>
#include <vector>

#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/sync_point.h"
#include "loops/builders/double_buffer_builders.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "loops/builders/tile_region.h"
#include "memory/buffer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

constexpr int32_t kSends = 16;
constexpr int kSlotDimension = 2;
constexpr int kHalfDimension = 3;
// The DMA from the scalar core's stream to the host.
constexpr int32_t kStreamToHost = 3;

// The tile's spill-fetch buffer narrowed to slots [first, last] and, when
// given, one half.
model::MemoryBuffer Slots(const TileInfo& tile, int32_t first, int32_t last,
                          std::optional<int32_t> half) {
  const auto found =
      tile.narrow_buffers.find(NarrowMemoryBufferKind::kSpillFetchIntermediate);
  KORVEX_CHECK(found != tile.narrow_buffers.end());
  model::MemoryBuffer buffer = found->second;
  buffer.SetRange(kSlotDimension, {first, last});
  if (half.has_value()) buffer.SetRange(kHalfDimension, {*half, *half});
  return buffer;
}

// Slot 0 of one half as a buffer of its own, placed where that half
// starts: the buffer-pair copy walks one z-x plane of each buffer and
// takes the distance between the two buffers' addresses as the distance
// between the halves, so the halves must not share an address.
model::MemoryBuffer OwnSlotHalf(const TileInfo& tile, int32_t half) {
  model::MemoryBuffer view = Slots(tile, 0, 0, half);
  view.byte_address = view.address() +
                      view.DimensionByteOffset(kSlotDimension) +
                      view.DimensionByteOffset(kHalfDimension);
  for (model::TensorLayout* layout :
       {&view.mutable_allocated(), &view.mutable_slice()}) {
    layout->box.y = {0, 0};
    layout->box.batch = {0, 0};
  }
  return view;
}

}  // namespace

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitTilesToHostStream(
    absl::string_view name, const LayerTileInfo& tiles,
    const RecordView& source, const emit::RegisterPair& host_address,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(source != nullptr);
  tiles::SyncFlagDelta delta(config());
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ScalarCoreEndpointMask(),
                                 ring_flags::kGatherOwner, false, program));
  constexpr int32_t kInfeedPipelines = 4;
  KORVEX_RETURN_IF_ERROR(scalar_core_code_generator_->SyncToken(
      std::string(name), kInfeedPipelines, program));

  // The chain and its slot size.
  const int32_t alignment = tile_transfer_alignment();
  std::vector<TileCoord> chain;
  int64_t slot = 0;
  for (const TileCoord& t : ring_order_tiles()) {
    const model::MemoryBuffer piece =
        source(TileRecordAt(tiles, t.first, t.second));
    if (!HoldsPiece(piece)) continue;
    chain.push_back(t);
    slot = std::max(slot, AlignUp(PieceBytes(piece), alignment));
  }
  const int32_t n = static_cast<int32_t>(chain.size());
  KORVEX_CHECK(n * slot >= 1);
  const auto record = [&](const TileCoord& t) -> const TileInfo& {
    return TileRecordAt(tiles, t.first, t.second);
  };

  // Each tile's own piece into slot 0, half by half. The push drains
  // half 0 first, and the copy fills the second of two equal buffers
  // first: half 1 goes in as the first.
  const tiles::SyncFlagRef sent =
      RelativeWait(kSends, -1, 1, tiles::kPosition2Kind);
  const auto slot_half = [&](int32_t half) {
    return [&, half](const TileCoord& t) {
      return HoldsPiece(source(record(t)))
                 ? OwnSlotHalf(record(t), half)
                 : model::MemoryBuffer(0, 0, model::TensorLayout{});
    };
  };
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta copies,
      narrow_to_narrow_code_generator_->CopyToBufferPair(
          std::string(name),
          [&](const TileCoord& t) { return source(record(t)); }, slot_half(1),
          slot_half(0), 0, {}, {&sent, 1}, program));
  delta.Add(copies);
  KORVEX_RETURN_IF_ERROR(
      hib_code_generator_->Dma(std::string(name), kStreamToHost, host_address,
                               static_cast<int32_t>(n * slot), program));

  tiles::TileStride stride(config(), tiles::TtuTransferShape{});
  CheckTileWaitDistance(sync_flags(), 1);
  for (int32_t k = 0; k < n; ++k) {
    const TileCoord t = chain[k];
    const TileInfo& tile = record(t);
    // The run of slots [0, n - k - 1] to the tile before, or the scalar
    // core.
    emit::TileSet next = NoEndpoints();
    if (k == 0) {
      next.back() = true;
    } else {
      next[FlatIndex(chain[k - 1])] = true;
    }
    const model::MemoryBuffer run = Slots(tile, 0, n - k - 1, std::nullopt);
    LoopNest push;
    tiles::InitNestByRow(push, run);
    push.unit_size = scalar_row_bytes();
    tiles::AddBatchDoubleBufferLoops(
        push, Slots(tile, 0, n - k - 1, 0), Slots(tile, 0, n - k - 1, 1),
        bandwidth_mode_.RowsFor(run), static_cast<int32_t>((n - k) * slot));
    MoveSyncPoint(push, kDoubleBufferPosition);
    delta.tile_counters().At(kSends, t.first, t.second, 0) +=
        static_cast<int32_t>(push.IterationsFromAttribute10());
    std::vector<emit::SyncFlagAccess> waits = {TileFlagCondition(
        sync_flags(), ring_flags::kStagedCopyIn,
        int64_t{sync_flags().tile_counters().At(ring_flags::kStagedCopyIn,
                                                t.first, t.second, 0)} +
            1,
        1, tiles::kPosition2Kind)};
    if (k != n - 1) {
      waits.push_back(
          TileFlagCondition(sync_flags(), ring_flags::kReceiveA,
                            int64_t{sync_flags().tile_counters().At(
                                ring_flags::kReceiveA, t.first, t.second, 0)} +
                                1,
                            1, tiles::kPosition2Kind));
    }
    InstructionProto send;
    KORVEX_RETURN_IF_ERROR(instruction_emitter().NarrowToRing(
        "", push, channels, next, waits, send));
    emit::SetInstructionId(1, send);
    instruction_list().Add(0, t, {0}, send);
    // The receiver counts the transfer: the tile before, or the scalar core.
    if (k == 0) {
      sync_flags().AdvanceGlobal(ring_flags::kRingTokens, 1);
      stride.Advance(tiles::TtuLoopShape(push));
    } else {
      AdvanceTile(ring_flags::kRingToken, chain[k - 1], 1);
    }

    if (k == n - 1) continue;
    // What the tiles behind send, into slots [1, n - k - 1].
    const model::MemoryBuffer behind = Slots(tile, 1, n - k - 1, std::nullopt);
    tiles::RingLoopNest receive;
    tiles::InitNestByRow(receive, behind);
    tiles::AddBatchDoubleBufferLoops(receive, Slots(tile, 1, n - k - 1, 0),
                                     Slots(tile, 1, n - k - 1, 1),
                                     bandwidth_mode_.RowsFor(behind),
                                     static_cast<int32_t>((n - k - 1) * slot));
    MoveSyncPoint(receive, kDoubleBufferPosition);
    delta.tile_counters().At(ring_flags::kReceiveA, t.first, t.second, 0) +=
        static_cast<int32_t>(receive.IterationsFromAttribute10());
    const emit::SyncFlagAccess drained = TileFlagCondition(
        sync_flags(), kSends,
        int64_t{sync_flags().tile_counters().At(kSends, t.first, t.second, 0)} -
            1,
        1, tiles::kPosition2Kind);
    InstructionProto taken;
    KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
        "", false, receive, taken, channels, {&drained, 1}));
    instruction_list().Add(1, t, {0}, taken);
  }
  instruction_list().Finalize(program);

  LoopNest outfeed;
  outfeed.AddIndexLoop(static_cast<int32_t>(
      model::CeilDivide<int64_t>(stride.bytes, alignment)));
  outfeed.target_value = 0;
  MoveSyncPoint(outfeed, tiles::kOutsideLoopPosition);
  KORVEX_RETURN_IF_ERROR(instruction_emitter().OutfeedToBuffer(
      "", outfeed, channels, {}, program.emplace_back()));
  sync_flags().AdvanceGlobal(ring_flags::kOutfeeds, 1);
  sync_flags().Apply(delta);
  KORVEX_RETURN_IF_ERROR(
      WaitSyncFlagsOnAllTiles(name, {ring_flags::kStagedCopyIn}, program));
  return tiles::SyncFlagDelta(config());
}

}  // namespace korvex::codegen
