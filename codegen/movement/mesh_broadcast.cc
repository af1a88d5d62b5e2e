// Broadcasts and unicasts between tiles on chips with virtual channels: a
// move planner decides which tiles send and receive with which nests;
// these emitters turn a plan into ring sends and receives on allocated
// channels and keep the flags in step. Each tile has two ring consumers:
// A counts receives on flag 14 and paces senders by flag 17 (global
// counter 5), B on 15 and 18 (counter 6); flag 16 counts a sender's sends.

#include <algorithm>
#include <string>

#include "absl/strings/str_format.h"
#include "codegen/movement/buffer_broadcast_planner.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/movement_status.h"
#include "isa/instruction_format.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;
using tiles::LoopNest;

// Counted on a sender: its sends.
constexpr int32_t kSends = 16;
// Ring moves between tiles own no channel.
constexpr int32_t kTileMoveOwner = 0;

// Only the LoopNest part is assigned; the members that RingLoopNest adds keep their
// default-constructed values.
tiles::RingLoopNest AsRingNest(const LoopNest& nest) {
  tiles::RingLoopNest ring;
  static_cast<LoopNest&>(ring) = nest;
  return ring;
}

bool Contains(const std::vector<TileCoord>& tiles, const TileCoord& tile) {
  return std::find(tiles.begin(), tiles.end(), tile) != tiles.end();
}

}  // namespace

// Each setting is the consumer A value plus the id, so id 1 gives source flag 18, receive flag 15
// and global counter 6. The result keeps the order of the ids, which EmitConsumerBroadcast relies
// on when it pairs the settings with its channels by index.
absl::StatusOr<std::vector<ConsumerSettings>> ConsumerSettingsForIds(
    absl::Span<const int32_t> ids) {
  // An empty list has to fail here: callers take settings.front() or the remainder by
  // settings.size() without checking again.
  if (ids.empty() || ids.size() > 2) {
    return absl::InternalError("Only 1 or 2 consumer ids can be passed.");
  }
  if (ids.size() == 2 && ids[0] == ids[1]) {
    return absl::InternalError("duplicated consumer ids cannot be passed.");
  }
  std::vector<ConsumerSettings> settings;
  for (int32_t id : ids) {
    if (id != 0 && id != 1) {
      return absl::InternalError("Only CONSUMER_A/B can be passed.");
    }
    settings.push_back(ConsumerSettings{id, ring_flags::kRingToken + id,
                                        ring_flags::kReceiveA + id,
                                        ring_flags::kRingTokens + id});
  }
  return settings;
}

int TraversalClassKind(int32_t traversal_class) {
  // The double-buffer loop carries its position's kind; the other classes
  // wait where the receive signals.
  return traversal_class == 2 ? tiles::kPosition2Kind : tiles::kSyncProduceKind;
}

// Turns a move's reader syncs into flag waits on one tile. The flags hold what has been applied so
// far and `pending` what the running emission has counted but not yet applied, so the awaited
// value is the sum of both and the offset. With an applied count of 100, 3 pending and an offset
// of 1, the distance is 4 and the wait is for 104.
std::vector<emit::SyncFlagAccess> ReaderSyncWaits(
    const tiles::SyncFlags& flags, absl::Span<const ReaderSyncUpdate> updates,
    const TileCoord& tile, const tiles::SyncFlagDelta& pending, bool check) {
  std::vector<emit::SyncFlagAccess> waits;
  for (const ReaderSyncUpdate& update : updates) {
    // An update without a unit reads the counter at index 0, yet its wait keeps an empty bank
    // rather than bank 0.
    const int32_t index = update.unit.value_or(0);
    const int64_t d = int64_t{pending.tile_counters().At(
                          update.flag, tile.first, tile.second, index)} +
                      update.offset;
    // The distance ahead of the applied count is checked, not the absolute value, because the
    // counters wrap (see AdvanceTile).
    if (check) CheckTileWaitDistance(flags, d);
    emit::SyncFlagAccess wait = TileFlagCondition(
        flags, update.flag,
        d + flags.tile_counters().At(update.flag, tile.first, tile.second,
                                     index),
        update.step, TraversalClassKind(update.traversal_class));
    wait.bank = update.unit;
    wait.first_flag = update.first_flag;
    wait.second_flag = update.second_flag;
    waits.push_back(wait);
  }
  return waits;
}

// Changes the live flags at once, unlike counts put into a SyncFlagDelta, so the next wait built
// in the same emission already includes it. The sum is taken in 64 bits and then masked, so a
// counter wraps instead of overflowing: under a mask of 255, 255 plus 1 becomes 0.
void MeshTensorMovementCodeGenerator::AdvanceTile(int32_t flag,
                                                  const TileCoord& tile,
                                                  int64_t count) {
  int32_t& value =
      sync_flags().mutable_tile_counters().At(flag, tile.first, tile.second, 0);
  value = static_cast<int32_t>((static_cast<int64_t>(value) + count) &
                               sync_flags().tile_mask());
}

// Builds the ring send of one tile but does not queue it; the caller adds the result to the
// instruction list where its order requires. The send waits until the tile's `source_flag` reaches
// the count recorded so far, which places it behind the sends whose tokens were recorded there.
// Its own token must then be recorded by the caller through AdvanceTile.
absl::StatusOr<InstructionProto> MeshTensorMovementCodeGenerator::FillSend(
    const LoopNest& loops, const TileCoord& tile, int32_t channel,
    const emit::TileSet& endpoints, int32_t source_flag,
    tiles::SyncFlagDelta& delta) {
  LoopNest nest = loops;
  nest.unit_size = scalar_row_bytes();
  // With the token point outside the loops a send signals once, however many steps it has. The
  // callers depend on this when they advance the flag by exactly 1 per send.
  MoveRingTokenPoint(nest, tiles::kOutsideLoopPosition);
  InstructionProto send;
  const int32_t channels[] = {channel};
  // The awaited value comes from the live flags alone and not from `delta`, because AdvanceTile
  // writes tokens straight into the flags.
  KORVEX_RETURN_IF_ERROR(instruction_emitter().NarrowToRing(
      "", nest, channels, endpoints,
      {TileFlagCondition(sync_flags(), source_flag,
                         sync_flags().tile_counters().At(
                             source_flag, tile.first, tile.second, 0),
                         1, tiles::kSecondSyncProduceKind)},
      send));
  emit::SetInstructionId(1, send);
  delta.tile_counters().At(kSends, tile.first, tile.second, 0) +=
      static_cast<int32_t>(nest.IterationsFromAttribute10());
  KORVEX_VLOG(7) << "producer " << TileName(tile) << ": " << nest.ToString();
  return send;
}

// Queues one receive on `tile`; nothing reaches the program until the caller finalizes the list.
// Ring consumer 1 selects the second of the two consumers, and `waits` may be empty when the
// receive has nothing to wait for.
absl::Status MeshTensorMovementCodeGenerator::ReceiveFromRing(
    const LoopNest& loops, int32_t ring_consumer, int32_t channel,
    absl::Span<const emit::SyncFlagAccess> waits, const TileCoord& tile,
    std::optional<int32_t> counted_flag, tiles::SyncFlagDelta& delta) {
  const int32_t channels[] = {channel};
  InstructionProto receive;
  KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
      "", ring_consumer == 1, AsRingNest(loops), receive, channels, waits));
  emit::SetInstructionId(1, receive);
  instruction_list().Add(0, tile, {0}, receive);
  // A counted receive adds one count per iteration to `delta`, where ReaderSyncWaits finds it as
  // pending. A dummy receive passes no flag, so no later wait expects counts from it.
  if (counted_flag.has_value()) {
    delta.tile_counters().At(*counted_flag, tile.first, tile.second, 0) +=
        static_cast<int32_t>(loops.IterationsFromAttribute10());
  }
  return absl::OkStatus();
}

// Each visited tile gets a single receive that takes in the pieces of all sources, and the sources
// then send one after another on one channel. The order comes from tokens: each send raises the
// flag on the visited tiles, and the next source waits for that count. If the flag stands at 7,
// three sources wait for 7, 8 and 9. This pacing needs the sources to be among the visited tiles,
// as CanBroadcastContiguously requires. The receive and send counts are returned for the caller to
// apply.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitContiguousBroadcast(
    const BroadcastMovePlanner& plan, int32_t consumer_id,
    std::vector<InstructionProto>& program) {
  const std::vector<TileCoord> sources = plan.SourceTiles();
  const std::vector<TileCoord> targets = plan.TargetTiles();
  KORVEX_CHECK(!sources.empty());
  // With a single target the sources are visited instead, because they too must see each other's
  // tokens to send in turn. Those that are not the target take the data with the dummy nest.
  const std::vector<TileCoord>& visited =
      targets.size() == 1 ? sources : targets;
  const int32_t consumer[] = {consumer_id};
  KORVEX_ASSIGN_OR_RETURN(const std::vector<ConsumerSettings> settings,
                          ConsumerSettingsForIds(consumer));
  const ConsumerSettings& use = settings.front();
  // Both nests are made once, since the groups differ only in the positions that `at` maps the
  // tiles to.
  KORVEX_ASSIGN_OR_RETURN(const TileMove merged,
                          plan.MakeMergedTargetMove(sources, false));
  KORVEX_ASSIGN_OR_RETURN(const TileMove dummy,
                          plan.MakeMergedTargetMove(sources, true));
  tiles::SyncFlagDelta delta(config());
  for (int32_t g = 0; g < parallelism().group_count(); ++g) {
    const auto at = [&](const TileCoord& t) {
      return GroupTilePosition(parallelism(), g, t.first, t.second);
    };
    emit::TileSet endpoints = NoEndpoints();
    for (const TileCoord& t : visited) {
      endpoints[FlatIndex(at(t))] = true;
      KORVEX_VLOG(7) << TileName(at(t)) << " is broadcast target";
    }
    KORVEX_ASSIGN_OR_RETURN(
        const std::vector<int32_t> channels,
        vc_manager_->AllocateForTransfer(ToEndpointSet(endpoints), 1,
                                         kTileMoveOwner, program));
    for (const TileCoord& t : visited) {
      if (plan.IsTargetTile(t)) {
        const std::vector<emit::SyncFlagAccess> waits = ReaderSyncWaits(
            sync_flags(), merged.reader_syncs, at(t), delta, true);
        KORVEX_RETURN_IF_ERROR(ReceiveFromRing(
            merged.loop_nest, use.ring_consumer, channels.front(), waits, at(t),
            use.received_flag, delta));
      } else {
        KORVEX_RETURN_IF_ERROR(
            ReceiveFromRing(dummy.loop_nest, use.ring_consumer,
                            channels.front(), {}, at(t), std::nullopt, delta));
      }
    }
    // Receives and sends are both queued under 0 here, so it is this call between them that keeps
    // the receives ahead of the sends.
    instruction_list().Finalize(program);
    for (const TileCoord& t : sources) {
      KORVEX_ASSIGN_OR_RETURN(const TileMove move, plan.MakeSourceMove(t));
      KORVEX_ASSIGN_OR_RETURN(const InstructionProto send,
                              FillSend(move.loop_nest, at(t), channels.front(),
                                       endpoints, use.source_flag, delta));
      instruction_list().Add(0, at(t), {0}, send);
      // This has to follow FillSend: recorded earlier, the token would make the send wait for
      // itself.
      for (const TileCoord& v : visited) AdvanceTile(use.source_flag, at(v), 1);
    }
    instruction_list().Finalize(program);
  }
  return delta;
}

// Handles one source at a time: the receives of its targets, then its send, then with `by_sync` an
// announcement, queued under 0, 1 and 2 and finalized together. Sources take the consumers in
// turn, so with two ids sends 0, 1, 2, 3 use settings 0, 1, 0, 1. Tokens go into the live flags as
// they are emitted, while receive and send counts are returned in the delta, which the caller must
// apply.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitConsumerBroadcast(
    absl::string_view name, const BroadcastMovePlanner& plan,
    absl::Span<const int32_t> consumer_ids, bool by_sync,
    std::vector<InstructionProto>& program) {
  if (!by_sync && parallelism().group_count() > 1) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       "Data parallelism not supported yet in AllToAll");
  }
  KORVEX_ASSIGN_OR_RETURN(const std::vector<ConsumerSettings> settings,
                          ConsumerSettingsForIds(consumer_ids));
  const std::vector<TileCoord> targets = plan.TargetTiles();
  tiles::SyncFlagDelta delta(config());
  const int32_t groups = by_sync ? parallelism().group_count() : 1;
  for (int32_t g = 0; g < groups; ++g) {
    const auto at = [&](const TileCoord& t) {
      return GroupTilePosition(parallelism(), g, t.first, t.second);
    };
    emit::TileSet endpoints = NoEndpoints();
    for (const TileCoord& t : targets) {
      endpoints[FlatIndex(at(t))] = true;
      KORVEX_VLOG(7) << TileName(at(t)) << " is broadcast target";
    }
    KORVEX_ASSIGN_OR_RETURN(
        const std::vector<int32_t> channels,
        vc_manager_->AllocateForTransfer(ToEndpointSet(endpoints),
                                         static_cast<int32_t>(settings.size()),
                                         kTileMoveOwner, program));
    // The same index picks the consumer settings and the channel below, so the two lists must be
    // equally long.
    KORVEX_CHECK(channels.size() == settings.size());
    int32_t sends = 0;
    for (const TileCoord& source : plan.tile_ids()) {
      if (!plan.IsSourceTile(source)) continue;
      const size_t k = sends % settings.size();
      const ConsumerSettings& use = settings[k];
      KORVEX_ASSIGN_OR_RETURN(const std::vector<TileMove> receives,
                              plan.MakeTargetMoves(source));
      for (const TileMove& receive : receives) {
        // The send's endpoints are built from `targets`, so a receive on a tile outside them would
        // wait for data that is never delivered to it.
        if (!Contains(targets, receive.tile)) {
          return absl::InternalError("Compiler internal error.");
        }
        const std::vector<emit::SyncFlagAccess> waits = ReaderSyncWaits(
            sync_flags(), receive.reader_syncs, at(receive.tile), delta, true);
        KORVEX_RETURN_IF_ERROR(
            ReceiveFromRing(receive.loop_nest, use.ring_consumer, channels[k],
                            waits, at(receive.tile), use.received_flag, delta));
      }
      KORVEX_ASSIGN_OR_RETURN(const TileMove move, plan.MakeSourceMove(source));
      KORVEX_ASSIGN_OR_RETURN(const InstructionProto send,
                              FillSend(move.loop_nest, at(source), channels[k],
                                       endpoints, use.source_flag, delta));
      instruction_list().Add(1, at(source), {0}, send);
      if (by_sync) {
        // The announcement goes to the source when it receives too, else
        // to the receiver before it on the ring.
        const int32_t announced = id_manager().NearestSetPredecessor(
            FlatIndex(at(source)), endpoints);
        InstructionProto increment;
        KORVEX_RETURN_IF_ERROR(instruction_emitter().IncrementGlobalSyncFlags(
            1u << use.source_flag, increment));
        instruction_list().Add(2, id_manager().SplitId(announced), {0},
                               increment);
        // The announcement counts on all tiles and the send's token on the targets as well. With
        // `by_sync` a target's flag therefore rises by 2 per source and another tile's by 1;
        // without it the rises are 1 and 0.
        sync_flags().Advance(use.source_flag, 1);
        sync_flags().AdvanceGlobal(use.global_counter, 1);
      }
      // The send's own token reaches every tile it sends to, whether or
      // not an announcement follows: a later wait on the flag there
      // counts it, or it would be met before the sends it is to follow.
      for (const TileCoord& t : targets) AdvanceTile(use.source_flag, at(t), 1);
      instruction_list().Finalize(program);
      ++sends;
    }
  }
  return delta;
}

// Tells whether EmitContiguousBroadcast can serve these views. The source pieces, taken in the
// order of SourceTiles, must stack along z without gaps, with equal z extents and identical other
// intervals. Pieces of z 0..15, 16..31 and 32..47 pass; 0..15 followed by 16..23 fails on the
// extent. Nothing is emitted.
bool MeshTensorMovementCodeGenerator::CanBroadcastContiguously(
    const emit::TileView& source, const emit::TileView& destination) const {
  auto planner = CreateBufferBroadcastPlanner(&config(), &parallelism(), source,
                                              destination);
  // A planner that cannot be built means "no" here and not an error; callers that need the reason
  // create the planner again themselves.
  if (!planner.ok()) return false;
  const std::vector<TileCoord> sources = (*planner)->SourceTiles();
  const std::vector<TileCoord> targets = (*planner)->TargetTiles();
  // A single source has nothing to merge with, so it takes the other road.
  if (sources.size() < 2 || targets.empty()) return false;
  const model::TensorBox first = source(sources.front()).slice().box;
  const int64_t z = model::Extent(first.z);
  model::TensorBox previous = first;
  for (size_t i = 1; i < sources.size(); ++i) {
    const model::TensorBox box = source(sources[i]).slice().box;
    if (box.z.first != previous.z.last + 1 || model::Extent(box.z) != z ||
        box.x != first.x || box.y != first.y || box.batch != first.batch ||
        box.thread != first.thread) {
      return false;
    }
    previous = box;
  }
  // Counts one dimension to begin with and one more for each interval of the first piece longer
  // than 1. A piece of 16 by 8 by 8 with a single batch and thread index gives 1 + 3 = 4.
  int32_t dimensions = 1;
  for (const model::Interval& interval :
       {first.z, first.x, first.y, first.batch, first.thread}) {
    dimensions += model::Extent(interval) > 1;
  }
  if (dimensions > broadcast_dimension_limit_) return false;
  // The vectors are compared element by element, so the targets must be the same tiles in the same
  // order. Otherwise there may be just one target, and it must itself be a source.
  return targets == sources ||
         (targets.size() == 1 && Contains(sources, targets.front()));
}

// Uses consumer A alone when the pieces can be merged, and alternates between both consumers when
// they cannot.
absl::Status MeshTensorMovementCodeGenerator::EmitBroadcast(
    absl::string_view name, const LayerTileInfo&, const emit::TileView& source,
    const emit::TileView& destination, std::vector<InstructionProto>& program) {
  KORVEX_ASSIGN_OR_RETURN(
      auto plan, CreateBufferBroadcastPlanner(&config(), &parallelism(), source,
                                              destination));
  const int32_t both[] = {0, 1};
  absl::StatusOr<tiles::SyncFlagDelta> delta =
      CanBroadcastContiguously(source, destination)
          ? EmitContiguousBroadcast(*plan, 0, program)
          : EmitConsumerBroadcast(name, *plan, both, false, program);
  if (!delta.ok()) return delta.status();
  // The counts are applied once the whole broadcast is emitted. Until then ReaderSyncWaits adds
  // them as pending, so applying them earlier would count them twice.
  sync_flags().Apply(*delta);
  return absl::OkStatus();
}

// Goes straight to the announced form without trying the merged one; this form also covers more
// than one parallel group, which the form without announcements refuses.
absl::Status MeshTensorMovementCodeGenerator::EmitBroadcastBySync(
    absl::string_view name, const LayerTileInfo&, const emit::TileView& source,
    const emit::TileView& destination, std::vector<InstructionProto>& program) {
  KORVEX_ASSIGN_OR_RETURN(
      auto plan, CreateBufferBroadcastPlanner(&config(), &parallelism(), source,
                                              destination));
  const int32_t both[] = {0, 1};
  KORVEX_ASSIGN_OR_RETURN(
      const tiles::SyncFlagDelta delta,
      EmitConsumerBroadcast(name, *plan, both, true, program));
  sync_flags().Apply(delta);
  return absl::OkStatus();
}

// Unlike EmitBroadcast this returns the delta unapplied, so the caller has to apply it before it
// builds waits on these counts.
absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitGraphBroadcast(
    absl::string_view name, const tiles::TensorGraph& graph,
    absl::Span<const int32_t> consumer_ids,
    std::vector<InstructionProto>& program) {
  KORVEX_ASSIGN_OR_RETURN(auto plan, CreateTensorGraphBroadcastPlanner(
                                         &config(), &parallelism(), &graph));
  // The merged form receives on one ring consumer, so a caller that passes two ids gets the
  // alternating form even if the plan could merge.
  if (consumer_ids.size() == 1 && plan->CanMergeTargetMoves()) {
    return EmitContiguousBroadcast(*plan, consumer_ids.front(), program);
  }
  return EmitConsumerBroadcast(name, *plan, consumer_ids, false, program);
}

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitGraphBroadcastBySync(
    absl::string_view name, const tiles::TensorGraph& graph,
    absl::Span<const int32_t> consumer_ids,
    std::vector<InstructionProto>& program) {
  KORVEX_ASSIGN_OR_RETURN(auto plan, CreateTensorGraphBroadcastPlanner(
                                         &config(), &parallelism(), &graph));
  return EmitConsumerBroadcast(name, *plan, consumer_ids, true, program);
}

// Where the pieces cannot be merged, walks all pairs of consumer and producer and emits one
// transfer for each non-empty overlap: receive, send and announcement. Transfers alternate between
// the two ring consumers and their channels, and each is finalized on its own. Tokens go straight
// into the live flags, so the next transfer on the same consumer waits behind this one.
absl::Status MeshTensorMovementCodeGenerator::EmitUnicast(
    absl::string_view name, const LayerTileInfo& tiles,
    const emit::TileView& source, const emit::TileView& destination,
    emit::SendHook send_hook, std::vector<InstructionProto>& program) {
  if (CanBroadcastContiguously(source, destination)) {
    KORVEX_ASSIGN_OR_RETURN(
        auto plan, CreateBufferBroadcastPlanner(&config(), &parallelism(),
                                                source, destination));
    KORVEX_ASSIGN_OR_RETURN(const tiles::SyncFlagDelta delta,
                            EmitContiguousBroadcast(*plan, 0, program));
    sync_flags().Apply(delta);
    return absl::OkStatus();
  }
  (void)name;
  // The two channels are allocated once for all pairs; only the endpoints of the sends change with
  // the consumer.
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->AllocateForTransfer(ScalarCoreEndpointMask(), 2,
                                       kTileMoveOwner, program));
  KORVEX_CHECK(channels.size() == 2);
  int32_t transfer = 0;
  for (const TileCoord& consumer : all_tiles()) {
    emit::TileSet endpoints = NoEndpoints();
    endpoints[FlatIndex(consumer)] = true;
    for (const TileCoord& producer : all_tiles()) {
      // Both views are read anew for each pair because SetSlice below narrows the buffers in
      // place. A buffer kept from the previous producer would have lost the rest of its slice.
      model::MemoryBuffer to = destination(consumer);
      model::MemoryBuffer from = source(producer);
      if (!HoldsPiece(to) || !HoldsPiece(from)) continue;
      const model::TensorLayout overlap =
          model::TensorBoxIntersect(from.slice(), to.slice());
      if (overlap.box.empty()) continue;
      from.SetSlice(overlap);
      to.SetSlice(overlap);
      // Data that already lies where the tile wants it needs no transfer; a tile still sends to
      // itself when the layouts differ.
      if (producer == consumer && model::SameLayout(from, to)) continue;
      const int32_t i = transfer % 2;
      // Both ends must move the same number of rows per step, so the smaller one decides: 4 rows
      // at the producer and 8 at the consumer give 4.
      const int32_t rows =
          std::min(bandwidth_mode_.Value(from), bandwidth_mode_.Value(to));
      KORVEX_VLOG(7) << absl::StrFormat("%s -> %s: rows_per_iteration = %d",
                                        TileName(producer), TileName(consumer),
                                        rows);
      tiles::RingLoopNest receive;
      tiles::InitNestByRow(receive, to);
      tiles::AddSourceTileLoops(receive, to, rows, std::nullopt, false, false);
      InstructionProto taken;
      const int32_t channel[] = {channels[i]};
      KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
          "", i == 1, receive, taken, channel, {}));
      emit::SetInstructionId(1, taken);
      instruction_list().Add(0, consumer, {0}, taken);

      // The send nest is built after the receive nest because it takes over that nest's loop
      // shape, which keeps the steps of both ends matched.
      LoopNest send;
      tiles::InitNestByRow(send, from);
      tiles::AddInnermostRepeatBatchLoops(send, from, rows,
                                          tiles::TtuLoopShape(receive));
      tiles::SyncFlagDelta unused(config());
      KORVEX_ASSIGN_OR_RETURN(InstructionProto sent,
                              FillSend(send, producer, channels[i], endpoints,
                                       ring_flags::kRingToken + i, unused));
      // The hook gets the send before it is queued, together with the program. Instructions it
      // appends there come before this transfer's own, which are still waiting in the list.
      KORVEX_RETURN_IF_ERROR(
          send_hook(from, TileRecordAt(tiles, producer.first, producer.second),
                    sent, program));
      instruction_list().Add(1, producer, {0}, sent);
      InstructionProto announce;
      KORVEX_RETURN_IF_ERROR(instruction_emitter().IncrementGlobalSyncFlags(
          1u << (ring_flags::kRingToken + i), announce));
      instruction_list().Add(2, consumer, {0}, announce);
      // The announcement reaches every tile, the send's token the
      // consumer.
      sync_flags().Advance(ring_flags::kRingToken + i, 1);
      sync_flags().AdvanceGlobal(ring_flags::kRingTokens + i, 1);
      AdvanceTile(ring_flags::kRingToken + i, consumer, 1);
      instruction_list().Finalize(program);
      ++transfer;
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
