/*
 * Completes instruction protos by filling unset fields with defaults and extending short lists to
 * the lengths of the chip's ISA configuration, which is derived once in the constructor.
 * CompleteInstruction is the dispatcher: it picks the filler for the instruction's kind, and for
 * some kinds then adds the tile control part. The fillers edit the proto in place and mostly test
 * for presence first, so values chosen by the caller stay.
 */
#include "emit/operand_builder.h"

#include "isa/isa_config_from_chip.h"
#include "support/check.h"

namespace korvex::emit {
namespace {

// Appends `value` entries until the list holds `length`.
template <typename List, typename Value>
void PadTo(List& list, int32_t length, Value value) {
  while (list.size() < length) list.Add(value);
}

// Turns an error into Fatal, because CompleteInstruction returns void and cannot pass a status on.
void CheckOk(const absl::Status& status) {
  if (!status.ok()) Fatal(std::string(status.message()));
}

}  // namespace

// Members are initialized in declaration order, whatever the order written here, so config_ with
// its null check has to be declared ahead of the members that dereference `config`.
TensorOperandBuilder::TensorOperandBuilder(const ChipConfig* config,
                                           const SystemConfig& system)
    : config_(CheckNotNull(config, "config")),
      system_(system),
      isa_(isa::IsaConfigFromChipConfig(*config)),
      aligned_parameter_reads_(config->features().flag_1()),
      dummy_loop_for_parameter_waits_(config->features().flag_2()),
      sparse_parameter_offset_(config->features().flag_11()) {
  CheckNotNull(system_.config, "system");
}

// An empty list gets true first and false after, selecting the first thread: with four threads it
// becomes true, false, false, false. A list that already has entries is extended with false only,
// and with a single thread the list is left as it is, even empty.
void TensorOperandBuilder::PadUnitSelectList(
    google::protobuf::RepeatedField<bool>& list) const {
  if (isa_.threads_per_tile <= 1) return;
  while (list.size() < isa_.threads_per_tile) list.Add(list.empty());
}

// Applies only to configs that name a tile flag; others stay without bank fields.
void TensorOperandBuilder::MultiUnitSyncFlagDefaults(
    isa::SyncFlagConfigProto& config) const {
  if (isa_.threads_per_tile <= 1 || !config.flag().has_tile_flag()) return;
  if (!config.flag().has_bank()) config.mutable_flag()->set_bank(0);
  if (!config.has_banked()) config.set_banked(false);
}

// Tensor, DMA, sync flag and tile register instructions also get the tile control part; global
// tokens, sync watchers, infeeds and outfeeds do not. Any other kind, or none set, passes through
// unchanged.
void TensorOperandBuilder::CompleteInstruction(
    isa::InstructionProto& instruction) const {
  switch (instruction.kind_case()) {
    case isa::InstructionProto::kTensorOperation:
      CheckOk(Operands(*instruction.mutable_tensor_operation()));
      SetInstructionField5(instruction);
      break;
    case isa::InstructionProto::kDma:
      CheckOk(DmaTtus(*instruction.mutable_dma()));
      SetInstructionField5(instruction);
      break;
    case isa::InstructionProto::kSyncFlagOperation:
      SyncFlagOperands(*instruction.mutable_sync_flag_operation());
      SetInstructionField5(instruction);
      break;
    case isa::InstructionProto::kTileRegisterAccess:
      CompleteTileRegisterAccess(*instruction.mutable_tile_register_access());
      SetInstructionField5(instruction);
      break;
    case isa::InstructionProto::kGlobalSyncToken:
      GlobalTokenOperands(*instruction.mutable_global_sync_token());
      break;
    case isa::InstructionProto::kSyncWatcher:
      CheckOk(
          TtuForLoops(*instruction.mutable_sync_watcher()->mutable_traversal(),
                      isa_.scalar_loop_count, 1, false, false,
                      static_cast<uint32_t>(isa_.activation_memory_rows)));
      break;
    case isa::InstructionProto::kInfeed:
      CheckOk(
          TtuForLoopsDefault(*instruction.mutable_infeed()->mutable_traversal(),
                             isa_.scalar_loop_count, 2, false));
      SyncFlagUpdates(*instruction.mutable_infeed());
      break;
    case isa::InstructionProto::kOutfeed:
      CheckOk(TtuForLoopsDefault(
          *instruction.mutable_outfeed()->mutable_traversal(),
          isa_.scalar_loop_count, 1, false));
      break;
    default:
      break;
  }
}

void TensorOperandBuilder::SetInstructionField5(
    isa::InstructionProto& instruction) const {
  // A tile control part set by the caller also skips the padding of the secondary enables below,
  // so such a caller has to supply those itself.
  if (instruction.has_tile_control()) return;
  isa::InstructionField5Proto* control = instruction.mutable_tile_control();
  control->set_base_address_register(0);
  control->set_tile_mask_register(0);
  control->set_tiles_from_register(false);
  const auto kind = instruction.kind_case();
  if (kind == isa::InstructionProto::kSyncFlagOperation ||
      kind == isa::InstructionProto::kTileRegisterAccess) {
    return;
  }
  if (isa_.tile_register_header_bits) {
    PadTo(*instruction.mutable_secondary_enables(), isa_.tile_register_count,
          false);
  }
}

void TensorOperandBuilder::SyncFlagOperands(
    isa::SyncFlagOperationProto& operation) const {
  PadTo(*operation.mutable_flag_mask(), isa_.sync_flags_per_tile, false);
  PadTo(*operation.mutable_pipeline_mask(), isa_.sync_wait_units, false);
  PadUnitSelectList(*operation.mutable_flag_bank_mask());
  PadUnitSelectList(*operation.mutable_pipeline_bank_mask());
  if (!operation.has_flag_value()) operation.set_flag_value(0);
  if (!operation.has_token_flag_value()) operation.set_token_flag_value(0);
  if (!operation.has_fence_bit_a()) operation.set_fence_bit_a(false);
  if (!operation.has_fence_bit_b()) operation.set_fence_bit_b(false);
  if (!operation.has_fence_mode_a()) operation.set_fence_mode_a(isa::RANGE2_0);
  if (!operation.has_fence_mode_b()) operation.set_fence_mode_b(isa::RANGE2_0);
  // Filled only when empty, so a caller's single entry is not extended to two.
  if (operation.token_flags_size() == 0) {
    operation.add_token_flags(false);
    operation.add_token_flags(false);
  }
  if (isa_.virtual_channels) {
    if (!operation.has_subscribe()) operation.set_subscribe(false);
    if (!operation.has_increment_global_token_a()) {
      operation.set_increment_global_token_a(false);
    }
    if (!operation.has_increment_global_token_b()) {
      operation.set_increment_global_token_b(false);
    }
    // Unlike the flag and pipeline masks, a partly filled channel mask keeps its length.
    if (operation.virtual_channel_mask_size() == 0) {
      PadTo(*operation.mutable_virtual_channel_mask(),
            isa_.virtual_channel_count, false);
    }
  }
}

void TensorOperandBuilder::CompleteTileRegisterAccess(
    isa::TileRegisterAccessProto& access) const {
  if (!access.has_memory_address()) access.set_memory_address(0);
  if (!access.has_register_count()) access.set_register_count(1);
  if (!access.has_first_register()) access.set_first_register(0);
  if (!access.has_immediate_value()) access.set_immediate_value(0);
  if (!access.has_trace_registers()) access.set_trace_registers(false);
  if (!access.has_scalar_register()) access.set_scalar_register(0);
  if (!access.has_value_source()) access.set_value_source(isa::RANGE4_0);
  // The default above is 1, so this catches a count explicitly set to 0.
  if (access.register_count() == 0) Fatal("Tile register count of 0");
}

void TensorOperandBuilder::GlobalTokenOperands(
    isa::GlobalSyncTokenProto& token) const {
  PadTo(*token.mutable_counter_reset_mask(), isa_.global_sync_counter_count,
        false);
  // One entry per tile and one per global token: a 4 by 4 grid with 2 tokens gives 18. The masks
  // are padded with true, so whoever is to be left out needs an explicit false.
  const int32_t participants =
      isa_.tile_columns * isa_.tile_rows + isa_.global_sync_token_count;
  PadTo(*token.mutable_tile_mask_a(), participants, true);
  PadTo(*token.mutable_tile_mask_b(), participants, true);
  PadTo(*token.mutable_mode_mask(), 5, true);
  if (!token.has_counter_reset_value()) token.set_counter_reset_value(0);
  if (!token.has_auxiliary_value()) token.set_auxiliary_value(0);
  if (isa_.virtual_channels) {
    if (!token.has_increment_global_token_a()) {
      token.set_increment_global_token_a(false);
    }
    if (!token.has_increment_global_token_b()) {
      token.set_increment_global_token_b(false);
    }
  }
  if (isa_.preemption_supported && !token.has_preempt()) {
    token.set_preempt(false);
  }
}

void TensorOperandBuilder::SyncFlagUpdates(isa::InfeedProto& infeed) const {
  if (isa_.paired_sync_flag_updates && !infeed.has_option_part()) {
    infeed.mutable_option_part()->set_enabled(false);
    infeed.mutable_option_part()->set_value(0);
  }
  for (isa::SyncFlagConfigProto& config : *infeed.mutable_sync_flag_configs()) {
    MultiUnitSyncFlagDefaults(config);
  }
  if (!infeed.has_tile_mask_absent())
    infeed.set_tile_mask_absent(isa::RANGE2_0);
  if (!infeed.has_second_flag()) infeed.set_second_flag(isa::RANGE2_0);
  // Two entries per scalar loop, so 8 loops give 16. The cast is there because protobuf stores
  // repeated enums as int.
  PadTo(*infeed.mutable_flag_list(), 2 * isa_.scalar_loop_count,
        static_cast<int>(isa::RANGE2_0));
}

void TensorOperandBuilder::CompleteDmaField12(
    isa::DmaInstructionField12Proto& part) const {
  if (!isa_.virtual_channels) return;
  // The second row value must be settled before the first, which falls back to it: a second of 7
  // alone gives a first of 7 and a third of 0. When the second is unset, the write loop index is
  // reset to 0 along with it, even if the caller had set one.
  if (!part.has_row_value_second()) {
    part.set_write_loop_index(0);
    part.set_row_value_second(0);
  }
  if (!part.has_row_value_first()) {
    part.set_row_value_first(part.row_value_second());
  }
  if (!part.has_row_value_third()) part.set_row_value_third(0);
  PadUnitSelectList(*part.mutable_bank_mask());
}

void TensorOperandBuilder::SplineOperands(
    isa::SplineCoefficientsProto& splines) const {
  PadUnitSelectList(*splines.mutable_bank_enables());
}

}  // namespace korvex::emit
