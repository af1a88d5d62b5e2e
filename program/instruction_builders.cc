/*
 * Assembles single chip instructions by filling their protobuf messages. A constructor names the
 * instruction, selects its kind and sizes its boolean masks from the chip configuration with each
 * entry false; setters then turn entries on, copy in traversals and sync configs, and return the
 * builder so that calls can be chained. A mask index out of range, or a setter that does not fit
 * the target form or opcode chosen at construction, stops at a check. Order matters in a few
 * places where one call derives a field from a traversal set earlier, as in
 * TensorCopyBuilder::Finalize and DmaBuilder::SetSplit.
 */
#include "program/instruction_builders.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::program {
namespace {

// Appends and does not reset, so the list has to be empty beforehand for its length to equal
// `count`. A count of zero adds nothing.
void AddFalse(int32_t count, google::protobuf::RepeatedField<bool>& list) {
  for (int32_t i = 0; i < count; ++i) list.Add(false);
}

// Turns on one entry of a list that is already sized. Entries are never turned off here, so ids
// accumulate over several calls and a repeated id changes nothing. A list that was never sized
// rejects every index.
void SetEntry(int32_t index, google::protobuf::RepeatedField<bool>& list) {
  KORVEX_CHECK(index >= 0 && index < list.size());
  list.Set(index, true);
}

// Appends copies in the order given, so repeated calls extend the list and the caller's configs
// stay its own.
void AddConfigs(
    const std::vector<isa::SyncFlagConfigProto>& configs,
    google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& list) {
  for (const isa::SyncFlagConfigProto& config : configs) *list.Add() = config;
}

// The executor list (tiles, then the scalar core) of an infeed part.
void SizeExecutors(int32_t tiles, google::protobuf::RepeatedField<bool>& list) {
  // Clearing first makes the length exact whatever the list held. With 16 tiles it has 17 entries:
  // 0 to 15 for the tiles and 16 for the scalar core.
  list.Clear();
  AddFalse(tiles + 1, list);
}

}  // namespace

// The address of `config` is kept, so the configuration must stay alive for as long as it is read
// through config_. The tile and channel counts are copied here; 4 rows by 5 columns would give 20
// tiles.
InstructionBuilder::InstructionBuilder(const std::string& name,
                                       const ChipConfig& config,
                                       bool with_tile_list)
    : config_(&config),
      tile_count_(config.tile_config().tile_rows() *
                  config.tile_config().tile_columns()),
      channel_count_(config.interconnect().num_virtual_channels()) {
  instruction_.set_name(name);
  if (with_tile_list)
    AddFalse(tile_count_, *instruction_.mutable_tile_enables());
}

// Adds to the tiles already enabled. A builder made without a tile list, such as the sync
// watcher's, fails the check on any id.
InstructionBuilder& InstructionBuilder::SetTiles(
    const std::vector<int32_t>& ids) {
  for (int32_t id : ids) SetEntry(id, *instruction_.mutable_tile_enables());
  return *this;
}

SyncWatcherBuilder::SyncWatcherBuilder(const std::string& name,
                                       const ChipConfig& config)
    : InstructionBuilder(name, config, /*with_tile_list=*/false) {
  // Touching the message is enough to make this a sync watcher, even before a traversal or a
  // config is added.
  instruction_.mutable_sync_watcher();
}

// Replaces the whole traversal, so a second call leaves nothing of the first. AddSyncConfigs below
// appends instead.
SyncWatcherBuilder& SyncWatcherBuilder::SetTtu(const isa::TtuConfigProto& ttu) {
  *instruction_.mutable_sync_watcher()->mutable_traversal() = ttu;
  return *this;
}

SyncWatcherBuilder& SyncWatcherBuilder::AddSyncConfigs(
    const std::vector<isa::SyncFlagConfigProto>& configs) {
  AddConfigs(configs,
             *instruction_.mutable_sync_watcher()->mutable_watch_sync_flags());
  return *this;
}

GlobalSyncTokenBuilder::GlobalSyncTokenBuilder(const std::string& name,
                                               const ChipConfig& config)
    : InstructionBuilder(name, config) {
  isa::GlobalSyncTokenProto& token = *instruction_.mutable_global_sync_token();
  token.set_counter_reset_value(0);
  token.set_auxiliary_value(0);
  // Both tile masks share this length, which counts the scalar core's token entries besides the
  // tiles: 16 tiles and 4 tokens would make 20.
  const int32_t endpoints =
      tile_count() + config.scalar_core().global_sync_token_count();
  AddFalse(endpoints, *token.mutable_tile_mask_a());
  AddFalse(config.sync_flags().global_sync_counter_count(),
           *token.mutable_counter_reset_mask());
  AddFalse(endpoints, *token.mutable_tile_mask_b());
  // Five entries, so SelectEntries accepts ids 0 to 4 and stops on any other.
  AddFalse(5, *token.mutable_mode_mask());
  token.set_increment_global_token_a(false);
  token.set_increment_global_token_b(false);
}

GlobalSyncTokenBuilder& GlobalSyncTokenBuilder::SelectEntries(
    const std::vector<int32_t>& ids) {
  for (int32_t id : ids) {
    SetEntry(id,
             *instruction_.mutable_global_sync_token()->mutable_mode_mask());
  }
  return *this;
}

// Each call appends one more entry, so two updates of the same counter stay side by side and are
// not merged.
GlobalSyncTokenBuilder& GlobalSyncTokenBuilder::AddCounterUpdate(
    int32_t counter, int32_t value) {
  isa::GlobalSyncTokenField6Proto& update =
      *instruction_.mutable_global_sync_token()->add_counter_conditions();
  update.set_counter(counter);
  update.set_value(value);
  return *this;
}

// Turns on one of the two token increments and leaves the other as it is. Calling it once with
// false and once with true leaves both on.
GlobalSyncTokenBuilder& GlobalSyncTokenBuilder::SetOption(bool second) {
  isa::GlobalSyncTokenProto& token = *instruction_.mutable_global_sync_token();
  if (second) {
    token.set_increment_global_token_b(true);
  } else {
    token.set_increment_global_token_a(true);
  }
  return *this;
}

// Begins as an operation that selects no flag, waits on no pipeline and increments no token, so
// whatever it does beyond that comes from the setters or from its user.
SyncFlagOperationBuilder::SyncFlagOperationBuilder(const std::string& name,
                                                   const ChipConfig& config)
    : InstructionBuilder(name, config) {
  isa::SyncFlagOperationProto& operation =
      *instruction_.mutable_sync_flag_operation();
  operation.set_flag_value(0);
  operation.set_fence_bit_a(false);
  operation.set_fence_bit_b(false);
  operation.set_fence_mode_a(isa::RANGE2_0);
  operation.set_fence_mode_b(isa::RANGE2_0);
  // The chip sets the range of flag ids that SelectFlags accepts. The two token flags have a list
  // of their own below and are reached through SetFlagValue.
  AddFalse(config.sync_flags().sync_flags_per_tile(),
           *operation.mutable_flag_mask());
  AddFalse(config.tile_config().sync_wait_units(),
           *operation.mutable_pipeline_mask());
  AddFalse(2, *operation.mutable_token_flags());
  operation.set_increment_global_token_a(false);
  operation.set_increment_global_token_b(false);
}

SyncFlagOperationBuilder& SyncFlagOperationBuilder::SelectFlags(
    const std::vector<int32_t>& ids) {
  for (int32_t id : ids) {
    SetEntry(id,
             *instruction_.mutable_sync_flag_operation()->mutable_flag_mask());
  }
  return *this;
}

// The value is one field shared by all selected flags, while the selection accumulates. Setting 1
// for flag 2 and then 3 for flag 4 leaves both flags selected with the value 3.
SyncFlagOperationBuilder& SyncFlagOperationBuilder::SetValueForFlags(
    int32_t value, const std::vector<int32_t>& ids) {
  instruction_.mutable_sync_flag_operation()->set_flag_value(value);
  return SelectFlags(ids);
}

// Flag 17 maps to token entry 0 and flag 18 to entry 1, and both share one value, so the last
// call's value holds for both. For any other flag number the value is stored but no entry is
// turned on.
SyncFlagOperationBuilder& SyncFlagOperationBuilder::SetFlagValue(
    int32_t flag, int32_t value) {
  isa::SyncFlagOperationProto& operation =
      *instruction_.mutable_sync_flag_operation();
  operation.set_token_flag_value(value);
  if (flag == 17) SetEntry(0, *operation.mutable_token_flags());
  if (flag == 18) SetEntry(1, *operation.mutable_token_flags());
  return *this;
}

// Raises only the first fence bit; the second keeps the false from the constructor.
SyncFlagOperationBuilder& SyncFlagOperationBuilder::SetOption8() {
  instruction_.mutable_sync_flag_operation()->set_fence_bit_a(true);
  return *this;
}

SyncFlagOperationBuilder& SyncFlagOperationBuilder::SetOption(bool second) {
  isa::SyncFlagOperationProto& operation =
      *instruction_.mutable_sync_flag_operation();
  if (second) {
    operation.set_increment_global_token_b(true);
  } else {
    operation.set_increment_global_token_a(true);
  }
  return *this;
}

// The interconnect settles the target form here for the builder's whole life. A mesh chip gets
// channel targets, with a channel mask and an executor list; any other gets a ring flag and ring
// targets with an executor list alone. SetExecutors works on either form, SetChannelEntry only on
// the first.
InfeedBuilder::InfeedBuilder(const std::string& name, const ChipConfig& config)
    : InstructionBuilder(name, config) {
  const bool lists = config.interconnect().mesh_enabled();
  isa::InfeedProto& infeed = *instruction_.mutable_infeed();
  infeed.set_tile_mask_absent(isa::RANGE2_0);
  infeed.set_second_flag(isa::RANGE2_0);
  for (int i = 0; i < 6; ++i) infeed.add_flag_list(isa::RANGE2_0);
  infeed.set_channel(1);
  if (lists) {
    isa::InfeedPart5Proto& part = *infeed.mutable_channel_targets();
    AddFalse(channel_count(), *part.mutable_virtual_channel_enables());
    SizeExecutors(tile_count(), *part.mutable_tile_enables());
  } else {
    infeed.set_ring_flag(isa::RANGE2_0);
    SizeExecutors(tile_count(),
                  *infeed.mutable_ring_targets()->mutable_tile_enables());
  }
}

// Types 6, 5 and 4 stand for wide, narrow and scalar memory, and any other is fatal. Asking for
// the mutable sub-message is what records the kind; it stays empty.
InfeedBuilder& InfeedBuilder::SetSourceKind(int32_t memory_type) {
  isa::InfeedTypeProto& type =
      *instruction_.mutable_infeed()->mutable_infeed_type();
  switch (memory_type) {
    case 6:
      type.mutable_wide_memory();
      break;
    case 5:
      type.mutable_narrow_memory();
      break;
    case 4:
      type.mutable_scalar_memory();
      break;
    default:
      Fatal(absl::StrCat("Infeed from memory type ", memory_type));
  }
  return *this;
}

InfeedBuilder& InfeedBuilder::SetTtu(const isa::TtuConfigProto& ttu) {
  *instruction_.mutable_infeed()->mutable_traversal() = ttu;
  return *this;
}

InfeedBuilder& InfeedBuilder::AddSyncConfigs(
    const std::vector<isa::SyncFlagConfigProto>& configs) {
  AddConfigs(configs,
             *instruction_.mutable_infeed()->mutable_sync_flag_configs());
  return *this;
}

InfeedBuilder& InfeedBuilder::SetExecutors(const std::vector<int32_t>& ids) {
  isa::InfeedProto& infeed = *instruction_.mutable_infeed();
  // The case is read before a list is touched because the two forms share a oneof: asking for the
  // mutable message of the other form would discard the list sized in the constructor. The id
  // equal to the tile count selects the scalar core.
  google::protobuf::RepeatedField<bool>& list =
      infeed.targets_case() == isa::InfeedProto::kChannelTargets
          ? *infeed.mutable_channel_targets()->mutable_tile_enables()
          : *infeed.mutable_ring_targets()->mutable_tile_enables();
  for (int32_t id : ids) SetEntry(id, list);
  return *this;
}

// Channels accumulate, but `a`, `b` and `c` are single fields of the part. After several calls all
// enabled channels share the values of the last one.
InfeedBuilder& InfeedBuilder::SetChannelEntry(int32_t channel, uint32_t a,
                                              uint32_t b, uint32_t c) {
  isa::InfeedProto& infeed = *instruction_.mutable_infeed();
  KORVEX_CHECK(infeed.targets_case() == isa::InfeedProto::kChannelTargets);
  isa::InfeedPart5Proto& part = *infeed.mutable_channel_targets();
  SetEntry(channel, *part.mutable_virtual_channel_enables());
  part.set_line_size(a);
  part.set_alternate_line_size(b);
  part.set_line_loop_mask(c);
  return *this;
}

OutfeedBuilder::OutfeedBuilder(const std::string& name,
                               const ChipConfig& config)
    : InstructionBuilder(name, config) {
  isa::OutfeedProto& outfeed = *instruction_.mutable_outfeed();
  outfeed.set_mode_flag(isa::RANGE2_0);
  for (int i = 0; i < 6; ++i) outfeed.add_flag_list(isa::RANGE2_0);
  if (config.interconnect().mesh_enabled()) {
    AddFalse(
        channel_count(),
        *outfeed.mutable_channel_sources()->mutable_virtual_channel_enables());
  } else {
    // Writing the zero also selects this member of the targets oneof, which SetField5 checks for
    // later.
    outfeed.set_valid_line_size(0);
  }
}

// Only for chips without a mesh; on a mesh chip the constructor chose channel sources and the
// check stops the call.
OutfeedBuilder& OutfeedBuilder::SetField5(int32_t value) {
  isa::OutfeedProto& outfeed = *instruction_.mutable_outfeed();
  KORVEX_CHECK(outfeed.targets_case() == isa::OutfeedProto::kValidLineSize);
  outfeed.set_valid_line_size(value);
  return *this;
}

// The mesh counterpart of SetField5. Channels add up over calls, while the word address is a
// single field that keeps the last value.
OutfeedBuilder& OutfeedBuilder::SetChannelAndValue(int32_t channel,
                                                   int32_t value) {
  isa::OutfeedProto& outfeed = *instruction_.mutable_outfeed();
  KORVEX_CHECK(outfeed.targets_case() == isa::OutfeedProto::kChannelSources);
  SetEntry(
      channel,
      *outfeed.mutable_channel_sources()->mutable_virtual_channel_enables());
  outfeed.set_global_word_address(value);
  return *this;
}

OutfeedBuilder& OutfeedBuilder::SetTtu(const isa::TtuConfigProto& ttu) {
  *instruction_.mutable_outfeed()->mutable_traversal() = ttu;
  return *this;
}

// The kind is recorded by the presence of an empty sub-message: `to_buffer` creates the second
// type, otherwise the first.
OutfeedBuilder& OutfeedBuilder::SetTarget(bool to_buffer) {
  isa::OutfeedField7Proto& type =
      *instruction_.mutable_outfeed()->mutable_outfeed_type();
  if (to_buffer) {
    type.mutable_second_type();
  } else {
    type.mutable_first_type();
  }
  return *this;
}

TensorCopyBuilder::TensorCopyBuilder(const std::string& name,
                                     const ChipConfig& config)
    : InstructionBuilder(name, config) {
  // The block counts below are fixed at 4, in step with a narrow row of four bytes; a chip with
  // another row size is turned away here.
  KORVEX_CHECK(config.tile_config().narrow_memory_row_bytes() == 4);
  isa::TensorOperationProto& operation =
      *instruction_.mutable_tensor_operation();
  operation.set_default_z_out_block_valid_count(4);
  operation.set_last_z_out_block_valid_count(4);
  operation.set_loop_mask_attribute14(0);
  isa::TensorOperationField20Proto& part = *operation.mutable_operation();
  part.set_type(isa::TENSOR_OPERATION_TYPE_1);
  part.set_output_mode(isa::RANGE3_1);
  part.set_output_flag(true);
  isa::TensorOperationField21Proto& nlu = *operation.mutable_nlu();
  nlu.set_activation(isa::RANGE5_0);
  nlu.set_scale(1.0f);
  // This is 2^32, a power of two, so the float holds it exactly.
  nlu.set_clamp_a(4294967296.0f);
  nlu.set_clamp_b(0.0f);
  nlu.set_value_16bit(0);
  nlu.set_per_channel_bias(false);
}

TensorCopyBuilder& TensorCopyBuilder::SetElementBytes(int32_t bytes) {
  // Has no value on the default path, which relies on Fatal not returning. The constructor leaves
  // the arithmetic mode unset, so this method is what fills it.
  isa::ArithmeticMode mode;
  switch (bytes) {
    case 4:
      mode = isa::ARITHMETIC_MODE_0;
      break;
    case 2:
      mode = isa::ARITHMETIC_MODE_12;
      break;
    case 1:
      mode = isa::ARITHMETIC_MODE_14;
      break;
    default:
      Fatal(absl::StrCat("Tensor copy of ", bytes, "-byte elements"));
  }
  instruction_.mutable_tensor_operation()
      ->mutable_operation()
      ->set_arithmetic_mode(mode);
  return *this;
}

// The five traversal setters each replace their own part of the operation and can be called in any
// order among themselves. Only the write traversal feeds a derived field, in Finalize.
TensorCopyBuilder& TensorCopyBuilder::SetMainTtu(
    const isa::TtuConfigProto& ttu) {
  *instruction_.mutable_tensor_operation()->mutable_main_operation() = ttu;
  return *this;
}

TensorCopyBuilder& TensorCopyBuilder::SetReadTtu(
    const isa::TtuConfigProto& ttu) {
  *instruction_.mutable_tensor_operation()->mutable_read() = ttu;
  return *this;
}

TensorCopyBuilder& TensorCopyBuilder::SetWriteTtu(
    const isa::TtuConfigProto& ttu) {
  *instruction_.mutable_tensor_operation()->mutable_memory_write() = ttu;
  return *this;
}

TensorCopyBuilder& TensorCopyBuilder::SetParameterReadTtu(
    const isa::TtuConfigProto& ttu) {
  *instruction_.mutable_tensor_operation()
       ->mutable_wide_memory_read_for_parameters() = ttu;
  return *this;
}

TensorCopyBuilder& TensorCopyBuilder::SetSumReadTtu(
    const isa::TtuConfigProto& ttu) {
  *instruction_.mutable_tensor_operation()
       ->mutable_wide_memory_read_for_sums() = ttu;
  return *this;
}

// One list serves the whole operation, whichever traversal a config belongs to; DmaBuilder keeps
// separate lists for its read and write sides.
TensorCopyBuilder& TensorCopyBuilder::AddSyncConfigs(
    const std::vector<isa::SyncFlagConfigProto>& configs) {
  AddConfigs(configs,
             *instruction_.mutable_tensor_operation()->mutable_sync_flags());
  return *this;
}

void TensorCopyBuilder::Finalize() {
  isa::TensorOperationProto& operation =
      *instruction_.mutable_tensor_operation();
  // The index equals the number of write loops, one past the last loop: three loops give 3, and no
  // write traversal gives 0. It is computed only here, so Finalize has to run after SetWriteTtu,
  // and again if that traversal is replaced.
  operation.set_z_out_block_loop_index(
      operation.has_memory_write() ? operation.memory_write().loops_size() : 0);
}

// The opcode decides which transfer part is created, and the setters check the opcode or that part
// before writing. A setter meant for another kind therefore stops instead of silently switching
// the message to a different transfer. Opcodes other than 0, 1, 2, 4, 5 and 6 are fatal.
DmaBuilder::DmaBuilder(const std::string& name, const ChipConfig& config,
                       int32_t opcode)
    : InstructionBuilder(name, config) {
  const bool lists = config.interconnect().mesh_enabled();
  isa::DmaInstructionProto& dma = *instruction_.mutable_dma();
  switch (opcode) {
    case 0: {
      dma.set_dma_opcode(isa::DMA_OPCODE_0);
      isa::DmaInstructionField10Proto& part = *dma.mutable_mesh();
      part.set_has_byte_list(false);
      part.set_byte_list_value(0);
      part.set_channel_mode(isa::RANGE3_0);
      part.set_channel_mode_flag(false);
      break;
    }
    case 1: {
      dma.set_dma_opcode(isa::DMA_OPCODE_1);
      isa::DmaInstructionField11Proto& part = *dma.mutable_to_ring();
      // The same two target forms as an infeed: channel mask plus executors on a mesh chip, a ring
      // option plus executors elsewhere. SetExecutors and SetChannelEntry depend on this choice.
      if (lists) {
        isa::InfeedPart5Proto& targets = *part.mutable_infeed_part5();
        AddFalse(channel_count(), *targets.mutable_virtual_channel_enables());
        SizeExecutors(tile_count(), *targets.mutable_tile_enables());
      } else {
        part.set_ring_option(isa::RANGE2_0);
        SizeExecutors(tile_count(),
                      *part.mutable_infeed_part6()->mutable_tile_enables());
      }
      break;
    }
    case 2:
      dma.set_dma_opcode(isa::DMA_OPCODE_2);
      // The from-ring part is created only on mesh chips, so SetChannel passes its check only
      // there.
      if (lists) {
        isa::OutfeedPart6Proto& part =
            *dma.mutable_from_ring()->mutable_outfeed_part6();
        AddFalse(channel_count(), *part.mutable_virtual_channel_enables());
        part.set_target_mode(isa::RANGE2_0);
      }
      break;
    case 4:
    case 5: {
      // Both opcodes use the same part and differ in which traversal supplies the wide memory loop
      // id: the read one for 4, the write one for 5.
      dma.set_dma_opcode(opcode == 4 ? isa::DMA_OPCODE_4 : isa::DMA_OPCODE_5);
      isa::DmaInstructionField13Proto& part = *dma.mutable_narrow_wide();
      part.set_narrow_inner_loop_index(false);
      part.set_narrow_second_mode(false);
      part.set_wide_to_narrow_option(false);
      break;
    }
    case 6: {
      dma.set_dma_opcode(isa::DMA_OPCODE_6);
      isa::DmaInstructionField14Proto& part = *dma.mutable_narrow_to_narrow();
      part.set_fill(false);
      part.set_fill_pattern(0);
      break;
    }
    default:
      Fatal(absl::StrCat("DMA builder for opcode ", opcode));
  }
}

DmaBuilder& DmaBuilder::SetRingIndex(int32_t source_type,
                                     int32_t destination_type) {
  KORVEX_CHECK(opcode() == 0);
  // Types 12 to 15 are the ring directions. A source in that range wins and the destination is
  // then ignored; otherwise the destination has to be one. Source 5 with destination 13 gives 13,
  // and source 14 gives 14 with any destination.
  const int32_t ring =
      source_type >= 12 && source_type <= 15 ? source_type : destination_type;
  KORVEX_CHECK(ring >= 12 && ring <= 15);
  // The mapping is not the identity: 12 and 14 go to channels 0 and 2, but 13 goes to channel 3
  // and 15 to channel 1.
  static constexpr isa::MeshChannel kChannels[4] = {
      isa::MESH_CHANNEL_0, isa::MESH_CHANNEL_3, isa::MESH_CHANNEL_2,
      isa::MESH_CHANNEL_1};
  instruction_.mutable_dma()->mutable_mesh()->set_channel(kChannels[ring - 12]);
  return *this;
}

DmaBuilder& DmaBuilder::SetRingToRing(bool value) {
  KORVEX_CHECK(opcode() == 0);
  instruction_.mutable_dma()->mutable_mesh()->set_forward(value);
  return *this;
}

// The flag is what tells a fill with the word 0 from no fill, since the stored value is 0 in both
// cases. The field is signed, so 0xFFFFFFFF is held as -1.
DmaBuilder& DmaBuilder::SetConstantFill(uint32_t word) {
  isa::DmaInstructionProto& dma = *instruction_.mutable_dma();
  KORVEX_CHECK(dma.transfer_case() == isa::DmaInstructionProto::kMesh);
  dma.mutable_mesh()->set_has_byte_list(true);
  dma.mutable_mesh()->set_byte_list_value(static_cast<int32_t>(word));
  return *this;
}

// Only for opcode 6. The constructor sets neither step, and the source and destination steps are
// independent, so the two sides may advance by different amounts.
DmaBuilder& DmaBuilder::SetSourceStep(int32_t step) {
  isa::DmaInstructionProto& dma = *instruction_.mutable_dma();
  KORVEX_CHECK(dma.transfer_case() ==
               isa::DmaInstructionProto::kNarrowToNarrow);
  dma.mutable_narrow_to_narrow()->set_input_bytes_per_iteration(step);
  return *this;
}

DmaBuilder& DmaBuilder::SetDestinationStep(int32_t step) {
  isa::DmaInstructionProto& dma = *instruction_.mutable_dma();
  KORVEX_CHECK(dma.transfer_case() ==
               isa::DmaInstructionProto::kNarrowToNarrow);
  dma.mutable_narrow_to_narrow()->set_output_bytes_per_iteration(step);
  return *this;
}

DmaBuilder& DmaBuilder::SetExecutors(const std::vector<int32_t>& ids) {
  KORVEX_CHECK(opcode() == 1);
  isa::DmaInstructionField11Proto& part =
      *instruction_.mutable_dma()->mutable_to_ring();
  // As in InfeedBuilder, the existing case picks the list, because creating the other target form
  // would drop the one already sized.
  google::protobuf::RepeatedField<bool>& list =
      part.ring_targets_case() == isa::DmaInstructionField11Proto::kInfeedPart5
          ? *part.mutable_infeed_part5()->mutable_tile_enables()
          : *part.mutable_infeed_part6()->mutable_tile_enables();
  for (int32_t id : ids) SetEntry(id, list);
  return *this;
}

DmaBuilder& DmaBuilder::SetReadTtu(const isa::TtuConfigProto& ttu) {
  // Opcode 2 takes no read traversal, just as opcode 1 takes no write traversal in SetWriteTtu.
  // The sync config setters follow the same split.
  KORVEX_CHECK(opcode() != 2 && opcode() != 3);
  isa::DmaInstructionProto& dma = *instruction_.mutable_dma();
  *dma.mutable_read() = ttu;
  // For opcode 4 the loop id starts as the number of read loops, so a traversal of three loops
  // gives 3. SetSplit writes the same field, so it must come after this call or its index is lost.
  if (opcode() == 4) {
    dma.mutable_narrow_wide()->set_wide_memory_load_store_loop_id(
        ttu.loops_size());
  }
  return *this;
}

DmaBuilder& DmaBuilder::SetWriteTtu(const isa::TtuConfigProto& ttu) {
  KORVEX_CHECK(opcode() != 1);
  isa::DmaInstructionProto& dma = *instruction_.mutable_dma();
  *dma.mutable_write() = ttu;
  // The mirror case: for opcode 5 the write traversal supplies the loop id, and setting the read
  // traversal leaves it alone.
  if (opcode() == 5) {
    dma.mutable_narrow_wide()->set_wide_memory_load_store_loop_id(
        ttu.loops_size());
  }
  return *this;
}

DmaBuilder& DmaBuilder::AddReadSyncConfigs(
    const std::vector<isa::SyncFlagConfigProto>& configs) {
  KORVEX_CHECK(opcode() != 2 && opcode() != 3);
  AddConfigs(configs, *instruction_.mutable_dma()->mutable_read_sync_flags());
  return *this;
}

DmaBuilder& DmaBuilder::AddWriteSyncConfigs(
    const std::vector<isa::SyncFlagConfigProto>& configs) {
  KORVEX_CHECK(opcode() != 1);
  AddConfigs(configs, *instruction_.mutable_dma()->mutable_write_sync_flags());
  return *this;
}

// Needs opcode 1 on a mesh chip. As with the infeed, channels accumulate while the three values
// are shared and the last call's remain.
DmaBuilder& DmaBuilder::SetChannelEntry(int32_t channel, uint32_t a, uint32_t b,
                                        uint32_t c) {
  isa::DmaInstructionProto& dma = *instruction_.mutable_dma();
  KORVEX_CHECK(dma.transfer_case() == isa::DmaInstructionProto::kToRing &&
               dma.to_ring().ring_targets_case() ==
                   isa::DmaInstructionField11Proto::kInfeedPart5);
  isa::InfeedPart5Proto& part = *dma.mutable_to_ring()->mutable_infeed_part5();
  SetEntry(channel, *part.mutable_virtual_channel_enables());
  part.set_line_size(a);
  part.set_alternate_line_size(b);
  part.set_line_loop_mask(c);
  return *this;
}

DmaBuilder& DmaBuilder::SetChannel(int32_t channel) {
  isa::DmaInstructionProto& dma = *instruction_.mutable_dma();
  KORVEX_CHECK(dma.transfer_case() == isa::DmaInstructionProto::kFromRing &&
               dma.from_ring().has_outfeed_part6());
  SetEntry(channel, *dma.mutable_from_ring()
                         ->mutable_outfeed_part6()
                         ->mutable_virtual_channel_enables());
  return *this;
}

// Overrides the loop id that SetReadTtu or SetWriteTtu derived, so it belongs after them. A count
// of 1 or less leaves the rows per access untouched and writes only the index; SetSplit(2, 4)
// stores loop 2 and four rows.
DmaBuilder& DmaBuilder::SetSplit(int32_t loop_index, int32_t count) {
  isa::DmaInstructionProto& dma = *instruction_.mutable_dma();
  KORVEX_CHECK(dma.transfer_case() == isa::DmaInstructionProto::kNarrowWide);
  dma.mutable_narrow_wide()->set_wide_memory_load_store_loop_id(loop_index);
  if (count > 1) dma.mutable_narrow_wide()->set_rows_per_access(count);
  return *this;
}

}  // namespace korvex::program
