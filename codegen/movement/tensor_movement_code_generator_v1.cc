// The first-generation movement generator: construction, the steps its
// roads share and the operations that need no road of their own.

#include "codegen/movement/tensor_movement_code_generator_v1.h"

#include "codegen/movement/movement_conditions.h"
#include "codegen/subgen/movement_status.h"
#include "codegen/subgen/narrow_wide_code_generator.h"
#include "support/check.h"

namespace korvex::codegen {

using isa::InstructionProto;
using tiles::LoopNest;

// The first eight arguments go to the base class and the last five become members. CheckNotNull
// passes each pointer through or ends the process naming it. Members are initialised in the order
// the class declares them, whatever the order written here, so moving a field in the header
// changes which absent service is reported first. The pointers are borrowed.
TensorMovementCodeGeneratorV1::TensorMovementCodeGeneratorV1(
    const ChipConfig* config, const CompilerOptions* options,
    const Parallelism* parallelism,
    const emit::InstructionEmitter* instruction_emitter,
    tiles::SyncFlags* sync_flags, const isa::IdManager* id_manager,
    const emit::SpillMemoryLayout& spill_layout,
    emit::ParameterStreamInfo* parameter_stream_info,
    emit::HibCodeGenerator* hib_code_generator,
    emit::ScalarCoreCodeGenerator* scalar_core_code_generator,
    emit::UnsignedCodeGenerator* unsigned_code_generator,
    NarrowWideCodeGenerator* narrow_wide_code_generator,
    const tiles::MemoryGeometry* memory_buffer_converter)
    : emit::TensorMovementCodeGenerator(
          config, options, parallelism, instruction_emitter, sync_flags,
          id_manager, spill_layout, parameter_stream_info),
      hib_code_generator_(
          CheckNotNull(hib_code_generator, "hib_code_generator")),
      scalar_core_code_generator_(CheckNotNull(scalar_core_code_generator,
                                               "scalar_core_code_generator")),
      unsigned_code_generator_(
          CheckNotNull(unsigned_code_generator, "unsigned_code_generator")),
      narrow_wide_code_generator_(CheckNotNull(narrow_wide_code_generator,
                                               "narrow_wide_code_generator")),
      memory_buffer_converter_(
          CheckNotNull(memory_buffer_converter, "memory_buffer_converter")) {}

// Delegates to the narrow-wide generator's own nest, so both classes walk the staging halves in
// the same way. It is static and needs none of the services above.
LoopNest TensorMovementCodeGeneratorV1::MakeDoubleBufferedCopyLoops(
    const model::TensorMemoryBuffer& buffer, int32_t bytes) {
  return NarrowWideCodeGenerator::HalvesNest(buffer, bytes);
}

// ---- Operations without a road.

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitHostToNarrowSlices(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const HostTensorRecord& host, const RecordView& destination,
    absl::Span<const uint8_t> fill_value,
    std::vector<InstructionProto>& program) {
  (void)tiles;
  (void)group;
  (void)host;
  (void)destination;
  (void)fill_value;
  (void)program;
  // Input layers take this road only on chips with virtual channels, which
  // never get this generator.
  Fatal(absl::StrCat(name, ": host slices on a chip without virtual channels"));
}

// A plain error status, unlike the fatal end of EmitHostToNarrowSlices: the caller gets the
// layer's name back and the program is left as it was.
absl::Status TensorMovementCodeGeneratorV1::EmitHostToTilesReplicated(
    absl::string_view name, const LayerTileInfo&, const HostTensorRecord&,
    const RecordView&, absl::Span<const uint8_t>,
    std::vector<InstructionProto>&) {
  return LayerStatus(absl::StatusCode::kUnimplemented, name, "Unimplemented");
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitGroupNarrowToHost(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const RecordView& source, const RegisterPair& host_address,
    bool merge_by_sync, std::vector<InstructionProto>& program) {
  // Tested before the group index, so a merge request with a bad group still comes back as a
  // status and does not end the process.
  if (merge_by_sync) {
    return LayerStatus(absl::StatusCode::kUnimplemented, name,
                       "Merge by sync is not supported in 1.0.");
  }
  // `group` indexes the table below. With four groups, 0 to 3 pass, while -1 and 4 are fatal. The
  // size is cast to a signed type so that the comparison is between signed values.
  KORVEX_CHECK(group >= 0 &&
               group < static_cast<int32_t>(group_tiles().size()));
  // Pieces are rounded up to the group alignment here; the whole-chip forms below pass the tile
  // alignment instead.
  return TilesToHost(name, tiles, group, group_tiles()[group], source,
                     host_address, group_transfer_alignment(), program);
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitTilesToHost(
    absl::string_view name, const LayerTileInfo& tiles,
    const RecordView& source, const RegisterPair& host_address,
    std::vector<InstructionProto>& program) {
  // The tile list, not a group table, says which tiles send, so the group argument is a constant 0
  // and needs no range check.
  return TilesToHost(name, tiles, 0, ring_order_tiles(), source, host_address,
                     tile_transfer_alignment(), program);
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitTilesToHostStream(
    absl::string_view name, const LayerTileInfo& tiles,
    const RecordView& source, const RegisterPair& host_address,
    std::vector<InstructionProto>& program) {
  // Makes the same call as EmitTilesToHost, so the stream form yields the same instructions and
  // delta. A change meant for both has to be made in both.
  return TilesToHost(name, tiles, 0, ring_order_tiles(), source, host_address,
                     tile_transfer_alignment(), program);
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitHostToTiles(
    absl::string_view name, const LayerTileInfo& tiles,
    const HostTensorRecord& host, const RecordView& destination,
    std::vector<InstructionProto>& program) {
  // The tiles are served in ring order. The delta is passed on as HostToTiles returns it, and
  // nothing is added to the modelled flags at this level.
  return HostToTiles(name, tiles, ring_order_tiles(), host, destination,
                     program);
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitHostToTilesStream(
    absl::string_view name, const LayerTileInfo& tiles,
    const HostTensorRecord& host, const RecordView& destination,
    std::vector<InstructionProto>& program) {
  // Same road and same tile order as EmitHostToTiles; streaming makes no difference on this
  // generator.
  return HostToTiles(name, tiles, ring_order_tiles(), host, destination,
                     program);
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitShardNarrowToHost(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const ShardDescription& shard, std::vector<InstructionProto>& program) {
  // Narrow and wide shards share one road, and the flag alone tells it which memory the pieces are
  // sent from.
  return ShardToHost(name, tiles, group, shard, /*wide=*/false, program);
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitShardWideToHost(
    absl::string_view name, const LayerTileInfo& tiles, int32_t group,
    const ShardDescription& shard, std::vector<InstructionProto>& program) {
  return ShardToHost(name, tiles, group, shard, /*wide=*/true, program);
}

absl::Status TensorMovementCodeGeneratorV1::EmitBroadcastBySync(
    absl::string_view name, const LayerTileInfo& tiles, const TileView& source,
    const TileView& destination, std::vector<InstructionProto>& program) {
  // EmitBroadcast is virtual, so a subclass that overrides it changes this operation too.
  return EmitBroadcast(name, tiles, source, destination, program);
}

// ---- The operations this generation does not have.

absl::Status TensorMovementCodeGeneratorV1::EmitNarrowToVirtualNetwork(
    absl::string_view name, const LayerTileInfo&, const RecordView&, int32_t,
    std::vector<InstructionProto>&) {
  return LayerStatus(absl::StatusCode::kUnimplemented, name,
                     "No real system supports this combination.");
}

absl::Status TensorMovementCodeGeneratorV1::EmitVirtualNetworkToNarrow(
    absl::string_view name, const LayerTileInfo&, int32_t, const RecordView&,
    std::vector<InstructionProto>&) {
  return LayerStatus(absl::StatusCode::kUnimplemented, name,
                     "No real system supports this combination.");
}

absl::Status TensorMovementCodeGeneratorV1::EmitMultiInfeedSync(
    absl::string_view name, std::vector<InstructionProto>&) {
  // With 0 or 1 pipelines there is nothing to synchronise, so the call succeeds without emitting.
  // From 2 on it fails with an internal error, not an unimplemented one, since this generator is
  // built for a single pipeline.
  if (config().scalar_core().infeed_pipeline_count() < 2) {
    return absl::OkStatus();
  }
  return LayerStatus(absl::StatusCode::kInternal, name,
                     "Expect single infeed pipeline.");
}

absl::Status TensorMovementCodeGeneratorV1::EmitMultiInfeedSyncForTiles(
    absl::string_view name, int32_t, std::vector<InstructionProto>& program) {
  // The tile count has no influence; the answer depends on the chip's pipeline count alone.
  return EmitMultiInfeedSync(name, program);
}

absl::Status TensorMovementCodeGeneratorV1::EmitRingToNarrow(
    absl::string_view name, int32_t, const model::MemoryBuffer&, const TileSet&,
    int32_t, absl::Span<const SyncFlagAccess>, std::vector<InstructionProto>&) {
  return LayerStatus(absl::StatusCode::kUnimplemented, name, "Not implemented");
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitGraphBroadcast(
    absl::string_view name, const tiles::TensorGraph&,
    absl::Span<const int32_t>, std::vector<InstructionProto>&) {
  // The result holds an error and no delta, so a caller must test the status before reading a
  // value. Neither the program nor the modelled flags have changed.
  return LayerStatus(absl::StatusCode::kUnimplemented, name, "Not implemented");
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitGraphBroadcastBySync(
    absl::string_view name, const tiles::TensorGraph&,
    absl::Span<const int32_t>, std::vector<InstructionProto>&) {
  return LayerStatus(absl::StatusCode::kUnimplemented, name, "Not implemented");
}

absl::StatusOr<tiles::SyncFlagDelta>
TensorMovementCodeGeneratorV1::EmitGraphScatter(
    absl::string_view name, const tiles::TensorGraph&,
    absl::Span<const int32_t>, std::vector<InstructionProto>&) {
  return LayerStatus(absl::StatusCode::kUnimplemented, name, "Not implemented");
}

// ---- Shared steps.

const TileInfo& TensorMovementCodeGeneratorV1::Record(
    const LayerTileInfo& tiles, int32_t row, int32_t column) {
  // Hands back a reference, so `tiles` has to outlive the use of the record.
  return TileRecordAt(tiles, row, column);
}

TileCoord TensorMovementCodeGeneratorV1::GroupTile(int32_t group, int32_t r,
                                                   int32_t c) const {
  // Turns a position inside a group into one on the chip's grid; the parallelism decides how
  // groups are laid out.
  return GroupTilePosition(parallelism(), group, r, c);
}

int32_t TensorMovementCodeGeneratorV1::Current(int32_t flag,
                                               const TileCoord& tile,
                                               int32_t bank) {
  // A snapshot of the model at the moment of the call. Reading before or after the flag is
  // advanced gives different wait values, so the order of the two matters to callers. The
  // coordinate is passed as row, then column.
  return sync_flags().tile_counters().At(flag, tile.first, tile.second, bank);
}

int32_t TensorMovementCodeGeneratorV1::CurrentGlobal(int32_t counter) {
  // Global counters belong to no tile, so the index alone finds the value. The cast brings it to
  // the same type that Current returns.
  return static_cast<int32_t>(sync_flags().global_counters().at(counter));
}

SyncFlagAccess TensorMovementCodeGeneratorV1::TileCondition(int32_t flag,
                                                            int64_t value,
                                                            int32_t count,
                                                            int kind) {
  // `value` is 64 bits wide so that a caller can add a distance to a counter before it is masked:
  // 2147483647 + 1, added as int64_t, stays 2147483648 where 32 bits would overflow.
  return TileFlagCondition(sync_flags(), flag, value, count, kind);
}

SyncFlagAccess TensorMovementCodeGeneratorV1::GlobalCondition(int32_t counter,
                                                              int64_t value,
                                                              int32_t count,
                                                              int kind) {
  // The counterpart of TileCondition for a counter shared by the chip; no tile is involved in the
  // wait.
  return GlobalCounterCondition(sync_flags(), counter, value, count, kind);
}

void TensorMovementCodeGeneratorV1::CheckTileDistance(int64_t distance) {
  // Needs the unmasked distance, because masking hides an overlong wait. In a field of 4 bits, for
  // example, distances 3 and 19 from zero both become 3, and the wait would end 16 counts early.
  CheckTileWaitDistance(sync_flags(), distance);
}

void TensorMovementCodeGeneratorV1::CheckGlobalDistance(int64_t distance) {
  // Global counters have a check of their own, so a distance accepted for a tile flag is not
  // thereby accepted here.
  CheckGlobalWaitDistance(sync_flags(), distance);
}

TileSet TensorMovementCodeGeneratorV1::NoEndpoints() const {
  // One entry per tile plus a last one for the scalar core, all cleared. A grid of 4 by 8 gives 33
  // entries: 0 to 31 for the tiles and 32 for the scalar core.
  return TileSet(
      static_cast<size_t>(id_manager().rows() * id_manager().columns() + 1),
      false);
}

TileSet TensorMovementCodeGeneratorV1::ScalarCoreEndpoints() const {
  TileSet set = NoEndpoints();
  // Relies on NoEndpoints placing the scalar core last; putting further entries behind it would
  // make this mark the wrong endpoint.
  set.back() = true;
  return set;
}

int32_t TensorMovementCodeGeneratorV1::EndpointBit(
    const TileCoord& tile) const {
  // Row-major index into the sets made by NoEndpoints. With 8 columns, tile (2, 3) is entry 2 * 8
  // + 3 = 19. The coordinate must lie inside the grid, as nothing checks it here: (0, 8) would
  // give 8, the entry of tile (1, 0).
  return tile.first * id_manager().columns() + tile.second;
}

}  // namespace korvex::codegen
