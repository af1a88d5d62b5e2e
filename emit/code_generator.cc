#include "emit/code_generator.h"

#include <algorithm>
#include <limits>

#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

constexpr char kTooLargeDifference[] =
    "Cannot handle too large sync flag difference";

uint32_t AllOnes(int32_t bits) {
  return bits >= 32 ? ~uint32_t{0} : (uint32_t{1} << bits) - 1;
}

}  // namespace

CodeGenerator::CodeGenerator(const ChipConfig* config,
                             const CompilerOptions* options,
                             const Parallelism* parallelism,
                             const InstructionEmitter* instruction_emitter,
                             tiles::SyncFlags* sync_flags,
                             const isa::IdManager* id_manager)
    : config_(CheckNotNull(config, "config")),
      options_(CheckNotNull(options, "options")),
      parallelism_(CheckNotNull(parallelism, "parallelism")),
      instruction_emitter_(
          CheckNotNull(instruction_emitter, "instruction_emitter")),
      sync_flags_(CheckNotNull(sync_flags, "sync_flags")),
      id_manager_(CheckNotNull(id_manager, "id_manager")),
      partition_tiles_(parallelism->TileIds(0)),
      all_tiles_(id_manager->AllTiles()),
      tile_count_(config->tile_config().tile_columns() *
                  config->tile_config().tile_rows()),
      geometry_product_(config->tile_config().cells_per_tile() *
                        config->tile_config().wide_memory_bytes_per_cell()),
      instruction_list_(*config, options->parallelism()) {}

std::vector<TileCoord> CodeGenerator::Replicas(const TileCoord& tile) const {
  std::vector<TileCoord> replicas;
  for (int32_t i = 0; i < parallelism_->groups_y(); ++i) {
    for (int32_t j = 0; j < parallelism_->groups_x(); ++j) {
      replicas.push_back(
          {tile.first + i * parallelism_->group_tile_rows(),
           tile.second + j * parallelism_->group_tile_columns()});
    }
  }
  return replicas;
}

FenceSettings CodeGenerator::DefaultFence(uint32_t flag_mask,
                                          int32_t flag_value,
                                          uint32_t pipeline_mask) const {
  const int32_t banks = config_->tile_config().threads_per_tile();
  FenceSettings fence;
  fence.flag_mask = flag_mask;
  fence.flag_bank_mask = AllOnes(banks);
  fence.flag_value = flag_value;
  fence.pipeline_mask = pipeline_mask;
  fence.pipeline_bank_mask = AllOnes(banks);
  fence.clear_modes = true;
  return fence;
}

absl::StatusOr<InstructionProto> CodeGenerator::DifferenceFence(
    uint32_t flag_mask, int32_t low, int32_t high,
    uint32_t pipeline_mask) const {
  if (int64_t{high} - low > sync_flags_->tile_half_mask()) {
    return absl::InternalError(kTooLargeDifference);
  }
  InstructionProto fence;
  KORVEX_RETURN_IF_ERROR(instruction_emitter_->Fence(
      "", DefaultFence(flag_mask, high, pipeline_mask), fence));
  return fence;
}

int32_t CodeGenerator::Value(int32_t flag, const TileCoord& tile) const {
  return sync_flags_->tile_counters().At(flag, tile.first, tile.second, 0);
}

void CodeGenerator::SetWaitedFlags(uint32_t flag_mask,
                                   absl::Span<const TileCoord> tiles,
                                   int32_t value) {
  tiles::TileCounterTable& counters = sync_flags_->mutable_tile_counters();
  const int32_t masked = static_cast<int32_t>(value & sync_flags_->tile_mask());
  for (int32_t flag = 0; flag < counters.kinds() && flag < 32; ++flag) {
    if (((flag_mask >> flag) & 1) == 0) continue;
    const int32_t banks = tiles::OpcodeInClassC(flag) ? counters.flags() : 1;
    for (const TileCoord& tile : tiles) {
      for (int32_t bank = 0; bank < banks; ++bank) {
        counters.At(flag, tile.first, tile.second, bank) = masked;
      }
    }
  }
}

absl::Status CodeGenerator::WaitSyncFlags(
    absl::string_view name,
    const std::function<bool(const TileCoord&)>& exclude, uint32_t flag_mask,
    int32_t target, uint32_t pipeline_mask,
    std::vector<InstructionProto>& out) {
  (void)name;
  InstructionProto fence;
  KORVEX_RETURN_IF_ERROR(instruction_emitter_->Fence(
      "", DefaultFence(flag_mask, target, pipeline_mask), fence));
  std::vector<TileCoord> waiting;
  for (const TileCoord& tile : partition_tiles_) {
    if (exclude && exclude(tile)) continue;
    waiting.push_back(tile);
    const int32_t bank = 0;
    instruction_list_.Add(0, tile, {&bank, 1}, fence);
  }
  instruction_list_.ReplicateToTiles();
  instruction_list_.Finalize(out);

  const int32_t flags = config_->sync_flags().sync_flags_per_tile();
  tiles::TileCounterTable& counters = sync_flags_->mutable_tile_counters();
  for (int32_t flag = 0; flag < flags && flag < 32; ++flag) {
    if (((flag_mask >> flag) & 1) == 0) continue;
    for (const TileCoord& tile : waiting) {
      for (const TileCoord& replica : Replicas(tile)) {
        counters.At(flag, replica.first, replica.second, 0) = target;
      }
    }
  }
  return absl::OkStatus();
}

absl::Status CodeGenerator::WaitSyncFlagDifference(
    absl::string_view name, absl::Span<const int32_t> flags,
    std::vector<InstructionProto>& out, absl::Span<const TileCoord> tiles) {
  (void)name;
  // With no tile there is nothing to wait for.
  if (flags.empty() || tiles.empty()) return absl::OkStatus();
  uint32_t flag_mask = 0;
  uint32_t pipeline_mask = 0;
  int32_t low = std::numeric_limits<int32_t>::max();
  int32_t high = std::numeric_limits<int32_t>::min();
  for (int32_t flag : flags) {
    const int32_t pipeline = tiles::SyncWaitGroupForCounter(flag);
    int32_t flag_low = std::numeric_limits<int32_t>::max();
    int32_t flag_high = std::numeric_limits<int32_t>::min();
    for (const TileCoord& tile : tiles) {
      flag_low = std::min(flag_low, Value(flag, tile));
      flag_high = std::max(flag_high, Value(flag, tile));
    }
    if (flag_low == flag_high) continue;
    flag_mask |= uint32_t{1} << flag;
    pipeline_mask |= uint32_t{1} << pipeline;
    low = std::min(low, flag_low);
    high = std::max(high, flag_high);
  }
  if (flag_mask == 0) return absl::OkStatus();
  KORVEX_ASSIGN_OR_RETURN(InstructionProto fence,
                          DifferenceFence(flag_mask, low, high, pipeline_mask));
  std::vector<bool> lagging(tile_count_, false);
  for (const TileCoord& tile : tiles) {
    for (int32_t flag = 0; flag < 32; ++flag) {
      if (((flag_mask >> flag) & 1) != 0 && Value(flag, tile) != high) {
        lagging[FlatIndex(tile)] = true;
        break;
      }
    }
  }
  for (bool enabled : lagging) fence.add_tile_enables(enabled);
  out.push_back(std::move(fence));

  SetWaitedFlags(flag_mask, tiles, high);
  return absl::OkStatus();
}

absl::Status CodeGenerator::WaitSyncFlagDifferenceWithFence(
    absl::string_view name, uint32_t pipeline_mask,
    std::vector<InstructionProto>& out) {
  (void)name;
  if (pipeline_mask == 0) return absl::OkStatus();
  const int32_t pipelines = config_->tile_config().sync_wait_units();
  const int32_t flags = config_->sync_flags().sync_flags_per_tile();
  uint32_t flag_mask = 0;
  int32_t low = std::numeric_limits<int32_t>::max();
  int32_t high = std::numeric_limits<int32_t>::min();
  for (int32_t pipeline = 0; pipeline < pipelines && pipeline < 32;
       ++pipeline) {
    if (((pipeline_mask >> pipeline) & 1) == 0) continue;
    for (int32_t flag : tiles::SyncFlagWaitList(*config_, pipeline)) {
      if (flag >= flags) continue;  // not a flag of this chip
      for (const TileCoord& tile : all_tiles_) {
        low = std::min(low, Value(flag, tile));
        high = std::max(high, Value(flag, tile));
      }
      flag_mask |= uint32_t{1} << flag;
    }
  }
  // No flag behind the pipelines: nothing to bring together.
  if (flag_mask == 0) return absl::OkStatus();
  KORVEX_ASSIGN_OR_RETURN(InstructionProto fence,
                          DifferenceFence(flag_mask, low, high, pipeline_mask));
  for (int32_t t = 0; t < tile_count_; ++t) fence.add_tile_enables(true);
  out.push_back(std::move(fence));

  SetWaitedFlags(flag_mask, all_tiles_, high);
  return absl::OkStatus();
}

absl::Status CodeGenerator::WaitForAllPipelines(
    bool clearing, std::vector<InstructionProto>& out) {
  FenceSettings settings =
      DefaultFence(0, 0, AllOnes(config_->tile_config().sync_wait_units()));
  settings.fence_bit_a = true;
  settings.clear_modes = clearing;
  InstructionProto& fence = out.emplace_back();
  KORVEX_RETURN_IF_ERROR(instruction_emitter_->Fence("", settings, fence));
  for (int32_t t = 0; t < tile_count_; ++t) fence.add_tile_enables(true);
  return absl::OkStatus();
}

absl::Status CodeGenerator::EmitFullFenceAndToken(
    bool flag, std::vector<InstructionProto>& out) {
  KORVEX_RETURN_IF_ERROR(WaitForAllPipelines(flag, out));

  const TileSet everyone(tile_count_, true);
  std::optional<bool> preempt;
  if (config_->scalar_core().preemption_supported()) preempt = true;
  return instruction_emitter_->GlobalSyncToken(
      "", /*mask=*/0, /*value=*/0, /*conditions=*/12, {}, everyone, everyone,
      /*auxiliary_value=*/0, preempt, out.emplace_back());
}

bool CodeGenerator::ReplicasShareLayout(
    const std::function<model::MemoryBuffer(const TileCoord&)>& buffer_of_tile)
    const {
  for (const TileCoord& tile : partition_tiles_) {
    const model::MemoryBuffer base = buffer_of_tile(tile);
    for (const TileCoord& replica : Replicas(tile)) {
      if (replica == tile) continue;
      const model::MemoryBuffer other = buffer_of_tile(replica);
      const bool base_empty = base.slice().box.empty();
      if (base_empty != other.slice().box.empty()) return false;
      if (!base_empty && !model::SameLayout(base, other)) return false;
    }
  }
  return true;
}

}  // namespace korvex::emit
