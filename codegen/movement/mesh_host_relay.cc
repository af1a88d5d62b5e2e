// A spilled tensor back from the host into the tiles of the ring order on
// chips with virtual channels: the host window is staged in memory a and
// streamed onto the ring to all receiving tiles at once, packet after
// packet in turn; each tile takes its own packets into its spill-fetch
// double buffer (flag 14) and the narrow-to-narrow generator copies them
// into place (flag 19).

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
#include "memory/buffer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

// Hands out a reference into the tile's own buffer map, so it stays valid as long as that tile
// record does. A tile without this buffer kind fails the check, so callers ask for receiving
// tiles.
const model::MemoryBuffer& SpillFetchBuffer(const TileInfo& tile) {
  const auto found =
      tile.narrow_buffers.find(NarrowMemoryBufferKind::kSpillFetchIntermediate);
  KORVEX_CHECK(found != tile.narrow_buffers.end());
  return found->second;
}

}  // namespace

// Emits in the order staging, copies out of the double buffers, ring receives, the push from
// memory a, then leftover skips. The returned delta covers the copies and the receives and is not
// applied to sync_flags() here; the staging and push counts are.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitHostToTilesStream(
    absl::string_view name, const LayerTileInfo& tiles,
    const HostTensorRecord& host, const RecordView& destination,
    std::vector<InstructionProto>& program) {
  KORVEX_CHECK(destination != nullptr);
  tiles::SyncFlagDelta delta(config());
  const tiles::TileRegion region = HostRegion(host);
  const HostRange window =
      HostWindow(host, region.OffsetOf(host.box), region.EndOffsetOf(host.box));
  const model::RowMemoryBuffer staging = MemoryAStaging();
  KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta staged,
                          StageHostRange(name, host, window, staging, program));

  // A tile's index in this list is also its turn in the stream, so the list has to keep the ring
  // order in which the packets are dealt. Tiles without a piece get no turn.
  std::vector<TileCoord> receivers;
  emit::TileSet endpoints = NoEndpoints();
  for (const TileCoord& t : ring_order_tiles()) {
    if (!HoldsPiece(destination(TileRecordAt(tiles, t.first, t.second)))) {
      continue;
    }
    receivers.push_back(t);
    endpoints[FlatIndex(t)] = true;
  }
  // The list's size is a divisor further down, so an empty one must stop here.
  KORVEX_CHECK(!receivers.empty());
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->RouteTransfer(ToEndpointSet(endpoints),
                                 ring_flags::kHostInputOwner, false, program));

  // Each tile's copy out of its spill-fetch buffer once a packet is in.
  const tiles::SyncFlagRef arrived =
      RelativeWait(ring_flags::kReceiveA, 1, 1, tiles::kPosition2Kind);
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta copies,
      narrow_to_narrow_code_generator_->CopyFromDoubleBuffer(
          std::string(name),
          [&](const TileCoord& t) {
            return SpillFetchBuffer(TileRecordAt(tiles, t.first, t.second));
          },
          [&](const TileCoord& t) {
            return destination(TileRecordAt(tiles, t.first, t.second));
          },
          kDoubleBufferPosition, {&arrived, 1}, {}, program));
  delta.Add(copies);

  // The stream: packets dealt to the tiles in turn.
  const int64_t packet = infeed_row_bytes();
  const int64_t m = static_cast<int64_t>(receivers.size());
  // Rounds of the stream, one packet per receiver in each. The window has to be a whole number of
  // rounds: with 64-byte packets and 4 receivers, 2048 bytes give 8 rounds.
  const int64_t packets =
      model::ExactDivide<int64_t>(window.byte_size, packet * m);
  const int32_t skip_limit =
      (1 << config().interconnect().row_address_bits()) - 1;
  // The stream as a box with inclusive bounds: z runs over the bytes of a packet, x over the
  // receivers' turns and y over the rounds.
  model::TensorBox stream;
  stream.z = {0, static_cast<int32_t>(packet - 1)};
  stream.x = {0, static_cast<int32_t>(m - 1)};
  stream.y = {0, static_cast<int32_t>(packets - 1)};
  stream.batch = {0, 0};
  stream.thread = {0, 0};
  // Rounds cut from the end of a tile's main receive, to be passed over by a second one. The count
  // is in rounds, not in packets or bytes.
  struct Deferred {
    TileCoord tile;
    int64_t packets = 0;
  };
  std::vector<Deferred> deferred;
  for (int64_t k = 0; k < m; ++k) {
    const TileCoord t = receivers[k];
    const TileInfo& tile = TileRecordAt(tiles, t.first, t.second);
    const model::MemoryBuffer& fetch = SpillFetchBuffer(tile);
    // Rounds in which this tile stores something; a partly filled last packet counts whole, so 100
    // bytes in 64-byte packets take 2.
    const int64_t own =
        model::CeilDivide<int64_t>(PieceBytes(destination(tile)), packet);
    // All receivers see the whole stream, so a tile with a smaller piece still has to pass the
    // rounds after its last one. With one-byte elements, 4 receivers, 300 rounds and 8 of its own,
    // the gap is 4 * 292 = 1168, too long for a 10-bit limit of 1023.
    const int64_t gap =
        own < packets ? m * (packets - own) * fetch.element_bytes : 0;
    model::TensorBox box = stream;
    if (gap > skip_limit) {
      const int64_t kept = own + skip_limit / m;
      box.y = {0, static_cast<int32_t>(kept - 1)};
      deferred.push_back({t, packets - kept});
    }
    // The tile's share of the box: its turn k in the first own rounds. With 4 receivers, turn 1
    // takes stream packets 1, 5, 9 and so on.
    model::TensorBox part = stream;
    part.x = {static_cast<int32_t>(k), static_cast<int32_t>(k)};
    part.y = {0, static_cast<int32_t>(own - 1)};
    const int32_t rows = bandwidth_mode_.RowsFor(fetch);
    tiles::RingLoopNest nest;
    tiles::InitNestByRow(nest, fetch);
    tiles::AddDoubleBufferLoopsForRegion(nest, fetch, rows, box, part);
    nest.SetAttribute16(rows * fetch.row_width);
    MoveSyncPoint(nest, kDoubleBufferPosition);
    // Counted in the delta alone, so sync_flags() keeps the values from before this transfer while
    // the waits are built. The skipping receives at the end add nothing here.
    delta.tile_counters().At(ring_flags::kReceiveA, t.first, t.second, 0) +=
        static_cast<int32_t>(nest.IterationsFromAttribute10());
    CheckTileWaitDistance(sync_flags(), 1);
    // The wait starts one below the present copy count, because both halves of the double buffer
    // may be filled before the first new copy. With a count of 6 the first pass needs 5 and can
    // start at once.
    const emit::SyncFlagAccess copied = TileFlagCondition(
        sync_flags(), ring_flags::kStagedCopyOut,
        int64_t{sync_flags().tile_counters().At(ring_flags::kStagedCopyOut,
                                                t.first, t.second, 0)} -
            1,
        1, tiles::kPosition2Kind);
    InstructionProto receive;
    KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
        "", false, nest, receive, channels, {&copied, 1}));
    instruction_list().Add(0, t, {0}, receive);
  }
  instruction_list().Finalize(program);

  LoopNest push;
  tiles::InitNestByRow(push, staging);
  push.AddDoubleBufferLoop(staging, window.byte_size,
                           static_cast<int32_t>(packet));
  MoveSyncPoint(push, tiles::kInnermostLoopPosition);
  KORVEX_CHECK(sync_flags().global_half_mask() >= 1);
  // The count read here does not include the staging yet, so adding 1 names its first arrival:
  // with 40 counted so far, the push starts at 41.
  const emit::SyncFlagAccess ready = GlobalCounterCondition(
      sync_flags(), ring_flags::kMemoryAArrived,
      int64_t{CurrentGlobal(ring_flags::kMemoryAArrived)} + 1, 1,
      tiles::kSyncProduceKind);
  KORVEX_RETURN_IF_ERROR(
      EmitActivationInfeed(name, push, endpoints, 0, 1, {&ready, 1}, program));
  const int32_t pushed = static_cast<int32_t>(push.IterationsFromAttribute10());
  sync_flags().AdvanceGlobal(ring_flags::kMemoryASent, pushed);
  // Applied after the push's wait has been built; earlier, the wait would start beyond the first
  // staged arrival.
  sync_flags().Apply(staged);

  // What a tile skips beyond what one receive can reach.
  for (const Deferred& rest : deferred) {
    const model::MemoryBuffer& fetch = SpillFetchBuffer(
        TileRecordAt(tiles, rest.tile.first, rest.tile.second));
    const int32_t rows = bandwidth_mode_.RowsFor(fetch);
    tiles::RingLoopNest nest;
    tiles::InitNestByRow(nest, fetch);
    // Turns the leftover rounds back into a length over all receivers' packets. Nothing is stored,
    // so this receive carries no wait on the copies.
    tiles::AddDummyLoop(
        nest, fetch, rows,
        static_cast<int32_t>(rest.packets * m * packet * fetch.element_bytes),
        skip_limit);
    nest.SetAttribute16(rows * fetch.row_width);
    InstructionProto receive;
    KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
        "", false, nest, receive, channels, {}));
    instruction_list().Add(0, rest.tile, {0}, receive);
  }
  instruction_list().Finalize(program);
  KORVEX_RETURN_IF_ERROR(EmitMultiInfeedSyncForTiles(name, pushed, program));
  return delta;
}

}  // namespace korvex::codegen
