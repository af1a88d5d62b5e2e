// The all-to-all exchange of a layer's tensor graph on chips with virtual
// channels: every scatter source sends once to the set of all targets,
// each target receives its pieces into narrow memory and, where the graph
// says so, passes them through wide memory and back. The tiles order
// themselves by their own flags: receives on 14 (15), staging through wide
// memory on 13 and 11 (at the wide unit), sends on 17 (18) and 16.

#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "codegen/movement/mesh_tensor_movement_code_generator.h"
#include "codegen/movement/movement_conditions.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/movement/scatter_move_planner.h"
#include "codegen/movement/staging_buffers.h"
#include "codegen/subgen/movement_status.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using isa::InstructionProto;

constexpr int32_t kWideDrained = 11;
constexpr int32_t kWideFilled = 13;
constexpr int32_t kTileMoveOwner = 0;

// Per narrow allocation of a tile: the wide unit of the staging pass that
// last drained it.
using StagedAllocations = absl::flat_hash_map<int32_t, std::optional<int32_t>>;

}  // namespace

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitGraphScatter(
    absl::string_view name, const tiles::TensorGraph& graph,
    absl::Span<const int32_t> consumer_ids,
    std::vector<InstructionProto>& program) {
  if (parallelism().group_count() > 1) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       "Data parallelism not supported yet in AllToAll");
  }
  KORVEX_ASSIGN_OR_RETURN(
      const auto plan,
      CreateTensorGraphScatterPlanner(&config(), &parallelism(), &graph));
  emit::TileSet targets = NoEndpoints();
  for (const TileCoord& t : plan->tile_ids()) {
    if (!plan->IsTargetTile(t)) continue;
    KORVEX_VLOG(7) << TileName(t) << " is scatter target";
    targets[FlatIndex(t)] = true;
  }
  KORVEX_ASSIGN_OR_RETURN(const std::vector<ConsumerSettings> settings,
                          ConsumerSettingsForIds(consumer_ids));
  KORVEX_ASSIGN_OR_RETURN(
      const std::vector<int32_t> channels,
      vc_manager_->AllocateForTransfer(ToEndpointSet(targets),
                                       static_cast<int32_t>(settings.size()),
                                       kTileMoveOwner, program));
  KORVEX_CHECK(channels.size() == settings.size());
  std::vector<StagedAllocations> staged(tile_count() + 1);
  tiles::SyncFlagDelta delta(config());
  // A wait for the pending value of a flag (modelled plus not yet
  // applied), once before the transfer's first pass: the value is what
  // the whole earlier transfer signals.
  const auto pending = [&](int32_t flag, const TileCoord& t, int32_t bank) {
    const int64_t d = delta.tile_counters().At(flag, t.first, t.second, bank);
    CheckTileWaitDistance(sync_flags(), d);
    emit::SyncFlagAccess wait = TileFlagCondition(
        sync_flags(), flag,
        d + sync_flags().tile_counters().At(flag, t.first, t.second, bank), 1,
        kBeforeAllLoopsKind);
    wait.bank = bank;
    return wait;
  };

  int32_t sources = 0;
  for (const TileCoord& source : plan->tile_ids()) {
    if (!plan->IsSourceTile(source)) continue;
    if (!targets[FlatIndex(source)]) {
      return LayerStatus(absl::StatusCode::kInvalidArgument, name,
                         "Every scatter source must also be a scatter target "
                         "in order to use instruction synchronization");
    }
    const size_t k = sources % settings.size();
    const ConsumerSettings& use = settings[k];
    KORVEX_ASSIGN_OR_RETURN(const std::vector<ScatterTargetMove> moves,
                            plan->MakeTargetMoves(source));
    for (const ScatterTargetMove& move : moves) {
      const TileCoord t = move.target_move.tile;
      if (!targets[FlatIndex(t)] ||
          !move.destination_allocation_id.has_value()) {
        return absl::InternalError("Compiler internal error.");
      }
      std::optional<int32_t>& drained =
          staged[FlatIndex(t)][*move.destination_allocation_id];
      // A receive into an allocation staged before waits until every pass
      // into wide memory has drained it.
      std::vector<emit::SyncFlagAccess> waits;
      tiles::TileLoopNest receive = move.target_move.loop_nest;
      if (drained.has_value()) {
        waits.push_back(pending(kWideFilled, t, *drained));
        MarkBeforeAllLoops(receive);
      }
      KORVEX_RETURN_IF_ERROR(ReceiveFromRing(receive, use.ring_consumer,
                                             channels[k], waits, t,
                                             use.received_flag, delta));
      if (!move.staging.has_value()) continue;
      const WideStaging& staging = *move.staging;
      KORVEX_CHECK(staging.wide_unit.has_value());
      const int32_t unit = *staging.wide_unit;
      // The copy into wide memory reads what the whole receive brought,
      // and writes as its readers allow.
      const emit::SyncFlagAccess received = pending(use.received_flag, t, 0);
      tiles::TileLoopNest read = staging.narrow_to_wide_source.loop_nest;
      MarkBeforeAllLoops(read);
      InstructionProto to_wide;
      KORVEX_RETURN_IF_ERROR(instruction_emitter().NarrowToWide(
          "", read, std::nullopt, staging.narrow_to_wide_destination.loop_nest,
          {&received, 1},
          ReaderSyncWaits(sync_flags(),
                          staging.narrow_to_wide_destination.reader_syncs, t,
                          delta, true),
          unit, to_wide));
      instruction_list().Add(1, t, {unit}, to_wide);
      drained = unit;
      InstructionProto to_narrow;
      KORVEX_RETURN_IF_ERROR(instruction_emitter().WideToNarrow(
          "", staging.wide_to_narrow_source.loop_nest,
          staging.wide_to_narrow_destination.loop_nest,
          ReaderSyncWaits(sync_flags(),
                          staging.wide_to_narrow_source.reader_syncs, t, delta,
                          true),
          {}, to_narrow));
      instruction_list().Add(2, t, {unit}, to_narrow);
      delta.tile_counters().At(kWideFilled, t.first, t.second, unit) +=
          static_cast<int32_t>(staging.narrow_to_wide_destination.loop_nest
                                   .IterationsFromAttribute10());
      delta.tile_counters().At(kWideDrained, t.first, t.second, unit) +=
          static_cast<int32_t>(staging.wide_to_narrow_destination.loop_nest
                                   .IterationsFromAttribute10());
    }
    KORVEX_ASSIGN_OR_RETURN(const TileMove move, plan->MakeSourceMove(source));
    KORVEX_ASSIGN_OR_RETURN(const InstructionProto send,
                            FillSend(move.loop_nest, source, channels[k],
                                     targets, use.source_flag, delta));
    instruction_list().Add(3, source, {0}, send);
    for (int32_t id = 0; id < tile_count(); ++id) {
      if (targets[id])
        AdvanceTile(use.source_flag, id_manager().SplitId(id), 1);
    }
    instruction_list().Finalize(program);
    ++sources;
  }
  return delta;
}

}  // namespace korvex::codegen
