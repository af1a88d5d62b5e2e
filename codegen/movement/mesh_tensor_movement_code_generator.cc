// The mesh movement generator: construction, the infeeds and ring
// receives every road uses, the infeed-pipeline tokens, and the roads this
// chip does not have or that are not built yet.

#include "codegen/movement/mesh_tensor_movement_code_generator.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "codegen/movement/buffer_broadcast_planner.h"
#include "codegen/movement/ring_flags.h"
#include "codegen/subgen/movement_status.h"
#include "isa/instruction_format.h"
#include "loops/builders/row_transfer_builders.h"
#include "loops/builders/split_builders.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {

using isa::InstructionProto;
using tiles::LoopNest;

MeshTensorMovementCodeGenerator::MeshTensorMovementCodeGenerator(
    const ChipConfig* config, const CompilerOptions* options,
    const Parallelism* parallelism,
    const emit::InstructionEmitter* instruction_emitter,
    tiles::SyncFlags* sync_flags, const isa::IdManager* id_manager,
    const emit::SpillMemoryLayout& spill_layout,
    emit::ParameterStreamInfo* parameter_stream_info,
    emit::VirtualChannelManager* vc_manager,
    emit::HibCodeGenerator* hib_code_generator,
    emit::ScalarCoreCodeGenerator* scalar_core_code_generator,
    emit::UnsignedCodeGenerator* unsigned_code_generator,
    NarrowToNarrowCodeGeneratorInterface* narrow_to_narrow_code_generator,
    NarrowWideCodeGenerator* narrow_wide_code_generator,
    const tiles::MemoryGeometry* memory_buffer_converter)
    : emit::TensorMovementCodeGenerator(
          config, options, parallelism, instruction_emitter, sync_flags,
          id_manager, spill_layout, parameter_stream_info),
      vc_manager_(CheckNotNull(vc_manager, "vc_manager")),
      hib_code_generator_(
          CheckNotNull(hib_code_generator, "hib_code_generator")),
      scalar_core_code_generator_(CheckNotNull(scalar_core_code_generator,
                                               "scalar_core_code_generator")),
      unsigned_code_generator_(
          CheckNotNull(unsigned_code_generator, "unsigned_code_generator")),
      narrow_to_narrow_code_generator_(CheckNotNull(
          narrow_to_narrow_code_generator, "narrow_to_narrow_code_generator")),
      narrow_wide_code_generator_(CheckNotNull(narrow_wide_code_generator,
                                               "narrow_wide_code_generator")),
      memory_buffer_converter_(
          CheckNotNull(memory_buffer_converter, "memory_buffer_converter")),
      bandwidth_mode_(MeshBandwidthMode(*config)),
      broadcast_dimension_limit_([&] {
        constexpr int32_t kNarrowToRing = 1;
        const isa::InstructionFormat format(instruction_emitter->isa());
        return format.TraversalLoopCount(
            format.DmaReadOperandKind(kNarrowToRing));
      }()) {
  KORVEX_CHECK(config->tile_config().narrow_memory_row_bytes() ==
               scalar_row_bytes());
}

// ---- Bookkeeping.

emit::TileSet MeshTensorMovementCodeGenerator::NoEndpoints() const {
  return emit::TileSet(
      static_cast<size_t>(id_manager().rows() * id_manager().columns() + 1),
      false);
}

emit::EndpointSet MeshTensorMovementCodeGenerator::ScalarCoreEndpointMask()
    const {
  const int32_t tiles = id_manager().rows() * id_manager().columns();
  emit::EndpointSet set(tiles + 1, false);
  set.Set(tiles);
  return set;
}

emit::TileSet MeshTensorMovementCodeGenerator::ToTileSet(
    const emit::EndpointSet& endpoints) const {
  emit::TileSet set(static_cast<size_t>(endpoints.size()), false);
  for (int32_t bit : endpoints.SetBits()) set[bit] = true;
  return set;
}

emit::EndpointSet MeshTensorMovementCodeGenerator::ToEndpointSet(
    const emit::TileSet& endpoints) const {
  emit::EndpointSet set = ScalarCoreEndpointMask();
  set.Clear(set.size() - 1);
  for (size_t i = 0;
       i < endpoints.size() && i < static_cast<size_t>(set.size()); ++i) {
    if (endpoints[i]) set.Set(static_cast<int32_t>(i));
  }
  return set;
}

int32_t MeshTensorMovementCodeGenerator::CurrentGlobal(int32_t counter) const {
  return static_cast<int32_t>(const_cast<MeshTensorMovementCodeGenerator*>(this)
                                  ->sync_flags()
                                  .global_counters()
                                  .at(counter));
}

absl::Status MeshTensorMovementCodeGenerator::NotBuilt(absl::string_view name) {
  return LayerStatus(absl::StatusCode::kUnimplemented, name,
                     "this movement is not built yet for chips with virtual "
                     "channels");
}

// ---- Infeeds and the infeed pipelines.

absl::Status MeshTensorMovementCodeGenerator::Infeed(
    const isa::InfeedTypeProto& source, const LoopNest& loops,
    const emit::TileSet& endpoints, int32_t value,
    absl::Span<const emit::SyncFlagAccess> conditions,
    std::vector<InstructionProto>& program) {
  const std::vector<int32_t> channels =
      vc_manager_->FindChannels(ToEndpointSet(endpoints), std::nullopt);
  InstructionProto& infeed = program.emplace_back();
  KORVEX_RETURN_IF_ERROR(instruction_emitter().ScalarCoreToRing(
      "", source, loops, channels, endpoints, value, conditions, infeed));
  CountInfeedTokens(endpoints);
  return absl::OkStatus();
}

void MeshTensorMovementCodeGenerator::CountInfeedTokens(
    const emit::TileSet& endpoints) {
  // The infeed gives its listed executors one ring token each: flag 17 on
  // a tile, global counter 5 on the scalar core (the last entry).
  const int32_t tiles = tile_count();
  for (int32_t id = 0;
       id < tiles && id < static_cast<int32_t>(endpoints.size()); ++id) {
    if (endpoints[id]) {
      AdvanceTile(ring_flags::kRingToken, id_manager().SplitId(id), 1);
    }
  }
  if (static_cast<int32_t>(endpoints.size()) > tiles && endpoints[tiles]) {
    sync_flags().AdvanceGlobal(ring_flags::kRingTokens, 1);
  }
}

absl::Status MeshTensorMovementCodeGenerator::EmitActivationInfeed(
    absl::string_view, const LoopNest& loops, const emit::TileSet& endpoints,
    int32_t, int32_t channel, absl::Span<const emit::SyncFlagAccess> conditions,
    std::vector<InstructionProto>& program) {
  isa::InfeedTypeProto source;
  source.mutable_narrow_memory();
  return Infeed(source, loops, endpoints, channel, conditions, program);
}

absl::Status MeshTensorMovementCodeGenerator::EmitParameterInfeed(
    absl::string_view, const LoopNest& loops, const emit::TileSet& endpoints,
    int32_t, int32_t channel, absl::Span<const emit::SyncFlagAccess> conditions,
    std::vector<InstructionProto>& program) {
  isa::InfeedTypeProto source;
  source.mutable_wide_memory();
  return Infeed(source, loops, endpoints, channel, conditions, program);
}

absl::Status MeshTensorMovementCodeGenerator::EmitScalarMemoryInfeed(
    absl::string_view, const LoopNest& loops, const emit::TileSet& endpoints,
    int32_t, int32_t channel, absl::Span<const emit::SyncFlagAccess> conditions,
    std::vector<InstructionProto>& program) {
  isa::InfeedTypeProto source;
  source.mutable_scalar_memory();
  return Infeed(source, loops, endpoints, channel, conditions, program);
}

absl::Status MeshTensorMovementCodeGenerator::MultiInfeedToken(
    const std::string& name, std::vector<InstructionProto>& program) {
  constexpr int32_t kInfeedPipelines = 4;
  return scalar_core_code_generator_->SyncToken(name, kInfeedPipelines,
                                                program);
}

absl::Status MeshTensorMovementCodeGenerator::EmitMultiInfeedSync(
    absl::string_view name, std::vector<InstructionProto>& program) {
  if (config().scalar_core().infeed_pipeline_count() <= 1) {
    return absl::OkStatus();
  }
  return MultiInfeedToken(std::string(name), program);
}

absl::Status MeshTensorMovementCodeGenerator::EmitMultiInfeedSyncForTiles(
    absl::string_view name, int32_t count,
    std::vector<InstructionProto>& program) {
  if (config().scalar_core().infeed_pipeline_count() <= 1 ||
      static_cast<int64_t>(count) <= sync_flags().global_half_mask()) {
    return absl::OkStatus();
  }
  return MultiInfeedToken(absl::StrCat(name, "::multi_infeed"), program);
}

// ---- Ring receives.

absl::StatusOr<std::vector<int32_t>>
MeshTensorMovementCodeGenerator::AllocatedChannels(
    absl::string_view name, const emit::TileSet& endpoints) const {
  std::vector<int32_t> channels =
      vc_manager_->FindChannels(ToEndpointSet(endpoints), std::nullopt);
  if (channels.empty()) {
    return LayerStatus(absl::StatusCode::kFailedPrecondition, name,
                       "VC must have been allocated for this to work.");
  }
  return channels;
}

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitRingToWide(
    absl::string_view name, int32_t consumer, const LoopNest& loops,
    const emit::TileSet& endpoints, emit::WaitListCallback waits,
    absl::Span<const int32_t> ids, std::vector<InstructionProto>& program) {
  KORVEX_ASSIGN_OR_RETURN(const std::vector<int32_t> channels,
                          AllocatedChannels(name, endpoints));
  const int32_t flag =
      consumer == 1 ? ring_flags::kReceiveB : ring_flags::kReceiveA;
  const std::vector<int32_t> list =
      ids.empty() ? std::vector<int32_t>{0}
                  : std::vector<int32_t>(ids.begin(), ids.end());
  tiles::SyncFlagDelta delta(config());
  const int64_t passes = loops.IterationsFromAttribute10();
  for (int32_t id = 0; id < tile_count(); ++id) {
    if (id >= static_cast<int32_t>(endpoints.size()) || !endpoints[id]) {
      continue;
    }
    const TileCoord tile = id_manager().SplitId(id);
    const std::vector<emit::SyncFlagAccess> conditions = sync_flags().Values(
        waits(tile), {tile.first, tile.second, std::nullopt}, true);
    InstructionProto receive;
    KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToWideWithLoops(
        "", consumer == 1, loops, receive, channels, conditions));
    emit::SetInstructionId(1, receive);
    instruction_list().Add(0, tile, list, receive);
    delta.tile_counters().At(flag, tile.first, tile.second, 0) +=
        static_cast<int32_t>(passes);
  }
  instruction_list().Finalize(program);
  return delta;
}

absl::Status MeshTensorMovementCodeGenerator::EmitRingToNarrow(
    absl::string_view name, int32_t consumer,
    const model::MemoryBuffer& destination, const emit::TileSet& endpoints,
    int32_t loop_attribute, absl::Span<const emit::SyncFlagAccess> conditions,
    std::vector<InstructionProto>& program) {
  KORVEX_ASSIGN_OR_RETURN(const std::vector<int32_t> channels,
                          AllocatedChannels(name, endpoints));
  const int32_t rows =
      model::ExactDivide(memory_b_row_bytes(), scalar_row_bytes());
  tiles::RingLoopNest nest;
  tiles::InitNestByRow(nest, destination);
  tiles::AddSourceTileLoops(nest, destination, rows, std::nullopt, false,
                            false);
  nest.ClearAttribute(tiles::kSyncProduceKind);
  if (loop_attribute != 0) {
    nest.MarkPosition(nest.FindLoopWithAttribute(loop_attribute),
                      tiles::kSyncProduceKind);
  }
  InstructionProto receive;
  KORVEX_RETURN_IF_ERROR(instruction_emitter().RingToNarrow(
      "", consumer == 1, nest, receive, channels, conditions));
  emit::SetInstructionId(1, receive);
  for (int32_t id = 0; id < tile_count(); ++id) {
    if (id >= static_cast<int32_t>(endpoints.size()) || !endpoints[id]) {
      continue;
    }
    instruction_list().Add(0, id_manager().SplitId(id), {0}, receive);
  }
  instruction_list().Finalize(program);
  return absl::OkStatus();
}

// ---- What this chip has no road for.

absl::StatusOr<tiles::SyncFlagDelta>
MeshTensorMovementCodeGenerator::EmitShardWideToHost(
    absl::string_view name, const LayerTileInfo&, int32_t,
    const emit::ShardDescription&, std::vector<InstructionProto>&) {
  return LayerStatus(absl::StatusCode::kUnimplemented, name,
                     "outputs in wide memory cannot be streamed to the host "
                     "on chips with virtual channels");
}

// ---- The roads not built yet.

absl::Status MeshTensorMovementCodeGenerator::EmitNarrowToVirtualNetwork(
    absl::string_view name, const LayerTileInfo&, const RecordView&, int32_t,
    std::vector<InstructionProto>&) {
  return NotBuilt(name);
}

absl::Status MeshTensorMovementCodeGenerator::EmitVirtualNetworkToNarrow(
    absl::string_view name, const LayerTileInfo&, int32_t, const RecordView&,
    std::vector<InstructionProto>&) {
  return NotBuilt(name);
}

}  // namespace korvex::codegen
