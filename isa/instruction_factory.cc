/*
 * Builds an InstructionProto for a numeric opcode, filling its fields with fixed constants and
 * with lists and loop counts sized from the chip's IsaConfig. Create sets the predicate, handles
 * the opcodes without tile enables in a first switch, then adds the shared tile header and passes
 * on to TensorOperation, Dma or a second switch. Config flags decide which optional fields and
 * submessages are written, so the same opcode gives different messages on different chips. The
 * small helpers append to repeated fields rather than replace them, so they count on starting from
 * a fresh message, and fields a helper has set may be overwritten or cleared afterwards.
 */
#include "isa/instruction_factory.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "isa/isa_config_from_chip.h"
#include "support/check.h"

namespace korvex::isa {
namespace {

// Used both for the predicate that Create puts on each instruction and for the separate condition
// inside a jump, so a change here alters both.
void SetDefaultPredicate(PredicateProto& predicate) {
  predicate.set_register_(7);
  predicate.set_polarity(false);
}

// `count` entries alternating from true.
void Alternating(google::protobuf::RepeatedField<bool>& field, int32_t count) {
  for (int32_t i = 0; i < count; ++i) field.Add(i % 2 == 0);
}

// Appends to whatever the field already holds; a zero or negative count adds nothing.
void Repeat(google::protobuf::RepeatedField<bool>& field, int32_t count,
            bool value) {
  for (int32_t i = 0; i < count; ++i) field.Add(value);
}

// [true, false, ...] for two or more entries, else nothing.
void TileFlags(google::protobuf::RepeatedField<bool>& field, int32_t count) {
  if (count >= 2) {
    field.Add(true);
    Repeat(field, count - 1, false);
  }
}

// Selects the optional parts of Traversal: kShort leaves out the offset fields, kWithPart12 keeps
// them and adds the outer_rows submessage, and kFull has the offsets but no outer_rows.
enum class TtuForm { kFull, kShort, kWithPart12 };

// Gives loop i, counted from 1, a limit of 7 * i and a step of i, so three loops get limits 7, 14,
// 21 and steps 1, 2, 3. Loop indices elsewhere in these messages count from 0, which is why
// callers pass loops - 1 for the last loop.
void Traversal(TtuConfigProto& config, int32_t loops, TtuForm form) {
  config.set_base_address(0);
  for (int32_t i = 1; i <= loops; ++i) {
    TtuLoopProto* loop = config.add_loops();
    loop->set_limit(7 * i);
    loop->set_step(i);
    loop->set_computes_address(true);
  }
  if (form != TtuForm::kShort) {
    config.set_offset_loop_index(1);
    config.set_offset_magnitude(100);
    config.set_offset_negative(false);
  }
  // These two are constants that do not depend on the loop count; a caller wanting other values
  // has to set them after this call, as opcode 37 does.
  config.set_last_iteration_inner_limit(10);
  config.set_last_iteration_loop_index(2);
  if (form == TtuForm::kWithPart12) {
    // Taking the mutable pointer is what marks outer_rows as present, so the submessage exists
    // even though its values are all zero.
    TtuConfigPart12Proto* rows = config.mutable_outer_rows();
    rows->set_outer_loop_index(0);
    rows->set_outer_start_row(0);
    rows->set_outer_row_count_minus_one(0);
    rows->set_outer_limit_row_address(0);
    rows->set_outer_row_offset(0);
  }
}

// Variant for the main operation of a tensor instruction: each step is 1 and the limits lag one
// loop behind Traversal, so four loops get 0, 7, 14, 21. It writes no base address, offset or
// computes_address.
void UnitTraversal(TtuConfigProto& config, int32_t loops) {
  for (int32_t k = 1; k <= loops; ++k) {
    TtuLoopProto* loop = config.add_loops();
    loop->set_limit(k == 1 ? 0 : 7 * (k - 1));
    loop->set_step(1);
  }
  config.set_last_iteration_inner_limit(10);
  config.set_last_iteration_loop_index(2);
}

// Appends one disabled producer entry tied to the last loop. It adds rather than sets, so calling
// it twice yields two identical entries, which opcode 38 and DMA kind 1 rely on.
void LoopEnd(TtuConfigProto& config, int32_t loops) {
  TtuConfigPart6Proto* entry = config.add_sync_producers();
  entry->set_enabled(false);
  entry->set_producer_loop_index(loops - 1);
}

// Needs at least one loop, since the shift amount comes from loops - 1 and must not be negative.
void Part14(TtuConfigProto& config, int32_t loops) {
  TtuConfigPart14Proto* range = config.mutable_block_range();
  // Marks the last loop and loop 0: five loops give (1 << 4) | 1 = 17, and a single loop gives
  // just 1. The modulo keeps the shift below the 32-bit width.
  range->set_block_loop_mask((1u << ((loops - 1) % 32)) | 1u);
  range->set_last_block_value(100);
  range->set_default_block_value(128);
}

// Flag on a tile-local sync flag. The banked fields are written only when the caller reports more
// than one thread per tile, so single-thread chips get a message without them.
void SyncA(SyncFlagConfigProto& config, int32_t loop, bool banked_chip) {
  config.mutable_flag()->set_tile_flag(TILE_SYNC_FLAG_2);
  config.set_loop_index(loop);
  config.set_initial_value(100);
  config.set_increment(10);
  config.set_enabled(true);
  if (banked_chip) {
    config.set_banked(false);
    config.mutable_flag()->set_bank(0);
  }
}

// SyncA plus a stream side; Dma passes 0 for flags on the read and 1 for flags on the write.
void SyncB(SyncFlagConfigProto& config, int32_t side, int32_t loop,
           bool banked_chip) {
  SyncA(config, loop, banked_chip);
  config.set_stream_side(side);
}

// Same counting values as SyncA, but on a global counter instead of a tile flag, and with no bank
// fields. The watcher, infeed and outfeed instructions use this form.
void SyncC(SyncFlagConfigProto& config, int32_t loop) {
  config.mutable_flag()->set_global_counter(GLOBAL_SYNC_COUNTER_0);
  config.set_loop_index(loop);
  config.set_initial_value(100);
  config.set_increment(10);
  config.set_enabled(true);
}

// Shared by the infeed instruction and by DMA kind 1 on chips with virtual channels. The tile
// enables have one entry more than there are tiles, unlike the tile_enables in the instruction
// header.
void InfeedPart5(InfeedPart5Proto& part, const IsaConfig& c, int32_t tiles) {
  Alternating(*part.mutable_virtual_channel_enables(), c.virtual_channel_count);
  Alternating(*part.mutable_tile_enables(), tiles + 1);
  // Ring width in bytes divided by the narrow memory row size, rounded down: 2048 bits and 32-byte
  // rows give 2048 / 32 / 8 = 8. The guard avoids dividing by zero when the config has no row
  // size, and the line size is then 0.
  const int32_t w = c.narrow_memory_row_bytes > 0
                        ? c.ring_data_width_bits / c.narrow_memory_row_bytes / 8
                        : 0;
  part.set_line_size(w);
  part.set_alternate_line_size(w);
  part.set_line_loop_mask(0);
}

// Shared by the outfeed instruction and DMA kinds 2 and 3. The DMA kinds keep the target mode set
// here, while opcode 39 has to clear it again.
void OutfeedPart6(OutfeedPart6Proto& part, const IsaConfig& c) {
  Alternating(*part.mutable_virtual_channel_enables(), c.virtual_channel_count);
  part.set_target_mode(RANGE2_0);
}

}  // namespace

// Derives a private format from the chip description; use the other constructor to share an
// existing format between factories.
InstructionFactory::InstructionFactory(const ChipConfig& chip)
    : format_(
          std::make_shared<InstructionFormat>(IsaConfigFromChipConfig(chip))) {}

// Shares ownership of the given format. It must not be null, because Create dereferences it before
// looking at the opcode.
InstructionFactory::InstructionFactory(
    std::shared_ptr<const InstructionFormat> format)
    : format_(std::move(format)) {}

// Returns a newly allocated message owned by the caller. Handled opcodes are 0 to 12, 15 to 28, 32
// to 40, 62 and 63; other values end up at the Fatal call below.
std::unique_ptr<InstructionProto> InstructionFactory::Create(
    int32_t opcode) const {
  const IsaConfig& c = format_->config();
  const int32_t tiles = format_->tile_count();
  const int32_t l1 = c.scalar_loop_count;
  auto instruction = std::make_unique<InstructionProto>();
  // Runs before the switch so that the early returns also carry a predicate.
  SetDefaultPredicate(*instruction->mutable_predicate());

  switch (opcode) {
    case 0:
      instruction->mutable_nop();
      return instruction;
    case 32: {
      ScalarBundleProto* bundle = instruction->mutable_scalar_bundle();
      LoadSlotProto* load = bundle->mutable_load();
      load->set_opcode(LOAD_POST_INCREMENT);
      load->set_destination_register(3);
      load->mutable_address()->set_base_register(6);
      load->mutable_address()->set_post_increment(4);
      StoreSlotProto* store = bundle->mutable_store();
      store->set_opcode(STORE_POST_INCREMENT);
      store->set_source_register(3);
      store->mutable_address()->set_base_register(6);
      store->mutable_address()->set_post_increment(4);
      AluSlotProto* alu = bundle->mutable_alu();
      alu->set_opcode(ALU_MOVE);
      alu->set_y_is_immediate(false);
      alu->set_destination(7);
      alu->set_y_register(6);
      EupSlotProto* eup = bundle->mutable_eup();
      eup->set_opcode(EUP_KIND_4);
      eup->set_destination_register(7);
      eup->set_source_register(1);
      return instruction;
    }
    case 33: {
      HaltProto* halt = instruction->mutable_halt();
      halt->set_control_bit(true);
      halt->set_interrupt(true);
      halt->set_interrupt_code(0);
      halt->set_program_end(true);
      return instruction;
    }
    case 34: {
      JumpProto* jump = instruction->mutable_jump();
      // The jump's own condition, separate from the instruction predicate already set above.
      SetDefaultPredicate(*jump->mutable_condition());
      jump->set_mode(JUMP_MODE_0);
      jump->set_target(100);
      jump->set_relative(false);
      jump->set_extra_flag(false);
      return instruction;
    }
    case 35:
      instruction->mutable_loop()->set_iterations(20);
      instruction->mutable_loop()->set_body_length(3);
      return instruction;
    case 36: {
      GlobalSyncTokenProto* token = instruction->mutable_global_sync_token();
      // Both masks cover the tiles followed by the global sync tokens, so 4 tiles and 2 tokens
      // give 6 entries, all true.
      const int32_t endpoints = tiles + c.global_sync_token_count;
      Repeat(*token->mutable_tile_mask_a(), endpoints, true);
      Repeat(*token->mutable_tile_mask_b(), endpoints, true);
      Repeat(*token->mutable_counter_reset_mask(),
             std::max(c.global_sync_counter_count, 0), true);
      token->set_counter_reset_value(37);
      token->set_auxiliary_value(99);
      GlobalSyncTokenField6Proto* first = token->add_counter_conditions();
      first->set_counter(1);
      first->set_value(0xBEEF);
      GlobalSyncTokenField6Proto* second = token->add_counter_conditions();
      second->set_counter(7);
      second->set_value(0xDEAD);
      // Always five entries, whatever the chip, unlike the masks above that are sized from the
      // config.
      for (bool bit : {true, false, true, false, true}) {
        token->add_mode_mask(bit);
      }
      if (c.virtual_channels) {
        token->set_increment_global_token_a(true);
        token->set_increment_global_token_b(true);
      }
      if (c.preemption_supported) token->set_preempt(true);
      return instruction;
    }
    case 37: {
      SyncWatcherProto* watcher = instruction->mutable_sync_watcher();
      watcher->set_queue(RANGE2_1);
      TtuConfigProto* traversal = watcher->mutable_traversal();
      Traversal(*traversal, l1, TtuForm::kFull);
      LoopEnd(*traversal, l1);
      // Has to follow Traversal, which wrote 10 and 2 into these same two fields; set any earlier,
      // these values would be lost.
      traversal->set_last_iteration_inner_limit(7);
      traversal->set_last_iteration_loop_index(l1 - 1);
      SyncC(*watcher->add_watch_sync_flags(), l1 - 1);
      return instruction;
    }
    case 38: {
      InfeedProto* infeed = instruction->mutable_infeed();
      infeed->mutable_infeed_type()->mutable_narrow_memory();
      SyncC(*infeed->add_sync_flag_configs(), l1 - 1);
      infeed->set_channel(1);
      // The two branches are alternatives: chips with virtual channels describe targets through
      // channel_targets, the rest through ring_flag and ring_targets. Both enable tiles + 1
      // entries in alternation.
      if (c.virtual_channels) {
        InfeedPart5(*infeed->mutable_channel_targets(), c, tiles);
      } else {
        infeed->set_ring_flag(RANGE2_0);
        Alternating(*infeed->mutable_ring_targets()->mutable_tile_enables(),
                    tiles + 1);
      }
      TtuConfigProto* traversal = infeed->mutable_traversal();
      Traversal(*traversal, l1, TtuForm::kWithPart12);
      // Called twice on purpose of the message shape: an infeed traversal carries two producer
      // entries, whereas the outfeed one carries a single entry.
      LoopEnd(*traversal, l1);
      LoopEnd(*traversal, l1);
      infeed->set_tile_mask_absent(RANGE2_0);
      infeed->set_second_flag(RANGE2_0);
      for (int i = 0; i < 6; ++i) {
        infeed->add_flag_list(i % 2 == 0 ? RANGE2_0 : RANGE2_1);
      }
      // Activation row size in bytes divided by the bytes per cell, so 1024 bits and 2 bytes per
      // cell give 64. The check for a positive cell size also protects the division.
      if (!c.virtual_channels && c.wide_memory_bytes_per_cell > 0) {
        infeed->set_valid_line_size(c.activation_memory_row_bits / 8 /
                                    c.wide_memory_bytes_per_cell);
      }
      if (c.paired_sync_flag_updates) {
        infeed->mutable_option_part()->set_enabled(false);
        infeed->mutable_option_part()->set_value(0);
      }
      return instruction;
    }
    case 39: {
      OutfeedProto* outfeed = instruction->mutable_outfeed();
      SyncC(*outfeed->add_sync_flag_configs(), l1 - 1);
      TtuConfigProto* traversal = outfeed->mutable_traversal();
      Traversal(*traversal, l1, TtuForm::kFull);
      LoopEnd(*traversal, l1);
      outfeed->set_mode_flag(RANGE2_0);
      for (int i = 0; i < 6; ++i) outfeed->add_flag_list(RANGE2_0);
      outfeed->mutable_outfeed_type()->mutable_second_type();
      if (c.virtual_channels) {
        // An outfeed's sources carry no target mode, unlike a ring
        // consumer's: the verifier refuses one.
        OutfeedPart6(*outfeed->mutable_channel_sources(), c);
        // Must come after OutfeedPart6, which sets the mode; in the other order the field would
        // stay set.
        outfeed->mutable_channel_sources()->clear_target_mode();
        outfeed->set_global_word_address(1);
      } else {
        outfeed->set_valid_line_size(c.cells_per_tile);
      }
      return instruction;
    }
    case 40:
      instruction->mutable_kind_37()->set_code(0);
      return instruction;
    case 62:
      instruction->mutable_load_program()->set_address(0);
      instruction->mutable_load_program()->set_length(3);
      return instruction;
    case 63:
      instruction->mutable_execute()->set_address(0);
      instruction->mutable_execute()->set_use_address(true);
      return instruction;
    default:
      break;
  }

  // Tile instructions.
  const bool tile_opcode =
      (opcode >= 1 && opcode <= 12) || (opcode >= 15 && opcode <= 28);
  // Rejects the gaps such as 13 and 14 as well as numbers beyond the known ones. The code below
  // depends on this filter: the table lookup assumes 15 to 24, and the last switch treats its
  // default as 28.
  if (!tile_opcode) Fatal(absl::StrCat("No instruction has opcode ", opcode));
  Alternating(*instruction->mutable_tile_enables(), tiles);
  instruction->set_sequence_number(500);
  // Opcodes 26 and 27 carry the tile enables and sequence number but neither tile_control nor
  // secondary_enables.
  if (opcode != 26 && opcode != 27) {
    InstructionField5Proto* control = instruction->mutable_tile_control();
    control->set_base_address_register(0);
    control->set_tile_mask_register(0);
    control->set_tiles_from_register(false);
    if (c.tile_register_header_bits) {
      Alternating(*instruction->mutable_secondary_enables(),
                  c.tile_register_count);
    }
  }

  if (opcode <= 12) {
    TensorOperation(opcode, *instruction->mutable_tensor_operation());
    return instruction;
  }
  // Only 15 to 24 get here, so opcode - 15 indexes both tables from 0 to 9. Opcode 15 maps to DMA
  // kind 6, 16 to 20 map to kinds 1 to 5, and 21 to 24 are all kind 0, told apart by channels 3,
  // 2, 0 and 1. Dma reads the channel for kind 0 alone.
  if (opcode <= 24) {
    static constexpr int32_t kDmaOpcode[10] = {6, 1, 2, 3, 4, 5, 0, 0, 0, 0};
    static constexpr int32_t kChannel[10] = {1, 1, 1, 1, 1, 1, 3, 2, 0, 1};
    Dma(kDmaOpcode[opcode - 15], kChannel[opcode - 15],
        *instruction->mutable_dma());
    return instruction;
  }
  const int32_t banks = c.threads_per_tile;
  switch (opcode) {
    case 25: {
      SplineCoefficientsProto* spline =
          instruction->mutable_spline_coefficients();
      const int32_t rows = c.spline_segment_count;
      for (int32_t i = 0; i < rows; ++i) {
        SplineCoefficientsField1Proto* row = spline->add_rows();
        // The bound is inclusive, so each row holds spline_coefficient_words + 1 values. With 3
        // words, row 1 holds 1, 2, 3, 4.
        for (int32_t j = 0; j <= c.spline_coefficient_words; ++j) {
          row->add_coefficients(static_cast<float>(i + j));
        }
      }
      // Breakpoints lie between segments, hence one fewer than the rows: three rows give 0 and 1.
      // Writing the test as i + 1 < rows adds none for zero or one row.
      for (int32_t i = 0; i + 1 < rows; ++i) {
        spline->add_breakpoints(static_cast<float>(i));
      }
      spline->set_coefficient_count_minus_two(3);
      TileFlags(*spline->mutable_bank_enables(), banks);
      return instruction;
    }
    case 26: {
      SyncFlagOperationProto* op = instruction->mutable_sync_flag_operation();
      Repeat(*op->mutable_flag_mask(), c.sync_flags_per_tile, true);
      op->set_flag_value(65535);
      Alternating(*op->mutable_pipeline_mask(), c.sync_wait_units);
      op->add_token_flags(false);
      op->add_token_flags(false);
      op->set_token_flag_value(0);
      op->set_fence_bit_a(true);
      op->set_fence_bit_b(true);
      op->set_fence_mode_a(RANGE2_0);
      op->set_fence_mode_b(RANGE2_1);
      if (c.virtual_channels) {
        Repeat(*op->mutable_virtual_channel_mask(), c.virtual_channel_count,
               false);
        op->set_subscribe(false);
        op->set_increment_global_token_a(true);
        op->set_increment_global_token_b(true);
      }
      // With a single thread per tile TileFlags adds nothing, so both bank masks stay empty on
      // such chips.
      TileFlags(*op->mutable_flag_bank_mask(), banks);
      TileFlags(*op->mutable_pipeline_bank_mask(), banks);
      return instruction;
    }
    case 27: {
      TileRegisterAccessProto* access =
          instruction->mutable_tile_register_access();
      access->set_direction(RANGE2_1);
      access->set_memory_address(1);
      access->set_register_count(2);
      access->set_first_register(1);
      access->set_from_immediate(true);
      access->set_immediate_value(0xDEADBEEF);
      access->set_trace_registers(false);
      access->set_scalar_register(3);
      access->set_value_source(RANGE4_0);
      // Unlike TileFlags, this writes an entry even when there is only one bank.
      Repeat(*access->mutable_bank_enables(), banks, false);
      return instruction;
    }
    default: {  // 28
      InstructionKind25Proto* kind25 = instruction->mutable_kind_25();
      kind25->set_mode(KIND25_MODE_0);
      // Sized by the global index loop count rather than the scalar count that the watcher, infeed
      // and outfeed use.
      Traversal(*kind25->mutable_traversal(), c.global_index_loop_count,
                TtuForm::kShort);
      Repeat(*kind25->mutable_enables(), banks, false);
      return instruction;
    }
  }
}

// Fills a tensor operation whose type equals the opcode, 1 to 12. The type decides which
// traversals exist: memory_write, main_operation and the sums read are written for each type,
// while the activation read and the parameter read depend on it.
void InstructionFactory::TensorOperation(int32_t type,
                                         TensorOperationProto& op) const {
  const IsaConfig& c = format_->config();
  const int32_t loops = c.tensor_operand_loop_count;
  const bool banked = c.threads_per_tile >= 2;
  TensorOperationField20Proto* od = op.mutable_operation();
  od->set_type(static_cast<TensorOperationType>(type));
  // Any one of the four options is enough to require a cell operator. Exactly one of the three
  // operator fields is then set, b for type 7, c for type 11 and a for the rest.
  if (c.tensor_op_option_144 || c.tensor_op_option_145 ||
      c.tensor_op_option_155 || c.tensor_op_option_161) {
    if (type == 7) {
      od->set_cell_operator_b(RANGE4_0);
    } else if (type == 11) {
      od->set_cell_operator_c(RANGE6_0);
    } else {
      od->set_cell_operator_a(RANGE3_0);
    }
  }
  // Type 11 keeps its data type in a field of its own, so activation_data_type stays unset for it.
  if (type == 11) {
    od->set_type11_data_type(RANGE4_0);
  } else {
    od->set_activation_data_type(RANGE4_0);
  }
  od->set_parameter_data_type(RANGE4_0);
  od->set_z_alignment_scaled(type == 1 && c.tensor_op_option_112 ? RANGE2_1
                                                                 : RANGE2_0);
  od->set_arithmetic_mode(ARITHMETIC_MODE_10);
  if (c.sparse_matmul_supported) od->set_mode_39(RANGE4_0);
  od->set_output_mode(RANGE3_1);
  od->set_flag_27(false);
  od->set_aligned_read(false);
  od->set_output_flag(false);
  od->set_parameter_window(false);
  od->set_value_16bit(0);
  od->set_window_16bit(0);
  if (c.tensor_op_narrow_operand) od->set_flag_37(false);
  od->set_parameter_window_start(0);
  od->set_parameter_window_size(0);
  od->set_parameter_window_end(0);
  od->set_flag_38(RANGE2_0);

  TensorOperationField21Proto* nlu = op.mutable_nlu();
  nlu->set_activation(RANGE5_0);
  nlu->set_scale(299.0f);
  nlu->set_output_data_type(RANGE6_0);
  nlu->set_per_channel_scale(false);
  nlu->set_flag_12(false);
  nlu->set_flag_13(false);
  if (c.nlu_disable_supported) nlu->set_nlu_disabled(false);
  if (c.nlu_preprocessing_supported) nlu->set_preprocessing(RANGE8_0);
  if (c.tensor_op_option_165) {
    nlu->set_mode_15(RANGE7_0);
    nlu->set_mode_16(RANGE7_0);
  }
  if (c.tensor_op_option_166) nlu->set_value_17(0);
  // Type 5 carries a neighbor exchange in place of the bias, clamp and 16-bit values that the
  // other types put in nlu.
  if (type == 5) {
    TensorOperationField36Proto* y = op.mutable_neighbor_exchange();
    y->set_x_out_loop_index(1);
    y->set_y_out_loop_index(1);
    y->set_x_phase(2);
    y->set_y_phase(3);
    y->set_x_step(3);
    y->set_y_step(2);
    y->set_source_stride(4);
    y->set_source_size(8);
    y->set_mode_flag(RANGE2_0);
  } else {
    nlu->set_bias(301);
    nlu->set_clamp_a(5000.0f);
    nlu->set_clamp_b(1000.0f);
    nlu->set_value_16bit(40099);
    nlu->set_per_channel_bias(false);
  }

  UnitTraversal(*op.mutable_main_operation(), loops);
  // Types 2 and 3 have no activation read. The producer entry and block range on this read each
  // hang on their own config option, whereas the write below always gets its producer entry.
  if (type == 1 || (type >= 4 && type <= 12)) {
    TtuConfigProto* read = op.mutable_read();
    Traversal(*read, loops, TtuForm::kFull);
    if (c.activation_read_sync_producer) LoopEnd(*read, loops);
    if (c.tensor_op_option_200) Part14(*read, loops);
  }
  TtuConfigProto* write = op.mutable_memory_write();
  Traversal(*write, loops, TtuForm::kFull);
  LoopEnd(*write, loops);
  if (c.tensor_op_option_204) Part14(*write, loops);
  // Types 5, 7, 9, 10 and 11 get no parameter read; the sums read further down is not restricted
  // this way.
  if (type == 1 || type == 2 || type == 3 || type == 4 || type == 6 ||
      type == 8 || type == 12) {
    TtuConfigProto* params = op.mutable_wide_memory_read_for_parameters();
    Traversal(*params, loops, TtuForm::kFull);
    LoopEnd(*params, loops);
  }
  TtuConfigProto* sums = op.mutable_wide_memory_read_for_sums();
  Traversal(*sums, loops, TtuForm::kFull);
  LoopEnd(*sums, loops);

  // Six tile flags, all attached to the last loop and identical to each other.
  for (int i = 0; i < 6; ++i) SyncA(*op.add_sync_flags(), loops - 1, banked);
  op.set_z_out_block_loop_index(loops - 1);
  op.set_loop_mask_attribute14(7);
  if (c.tensor_op_option_111) op.set_auxiliary_loop_mask(24);
  // Option 112 without option 200 writes the attribute-15 counts too.
  if ((c.narrow_memory_row_bytes < c.narrow_transfer_bytes ||
       c.tensor_op_option_112) &&
      !c.tensor_op_option_200) {
    op.set_loop_mask_attribute15(128);
    op.set_last_attribute15_block_valid_count(3);
    op.set_default_attribute15_block_valid_count(4);
  }
  // The conditional applies to the whole || expression, so types 5 and 9 use 4 and the others 16,
  // for both the last and the default count.
  const int32_t count = type == 5 || type == 9 ? 4 : 16;
  op.set_last_z_out_block_valid_count(count);
  op.set_default_z_out_block_valid_count(count);
  op.set_option_flag(true);
  op.set_option_value_7bit(125);
  op.set_option_value_10bit(6);
  if (c.tensor_op_option_112) {
    op.set_read_inner_loop_index(1);
    op.set_parameters_inner_loop_index(1);
    op.set_main_operation_inner_loop_index(1);
  }
  TileFlags(*op.mutable_bank_enables(), c.threads_per_tile);
}

// Builds a DMA of kind d, 0 to 6. Operand traversals and their sync flags come first, then the
// switch writes the kind-specific submessage and in some cases adds a block range to a traversal
// already built.
void InstructionFactory::Dma(int32_t d, int32_t channel,
                             DmaInstructionProto& dma) const {
  const IsaConfig& c = format_->config();
  const bool banked = c.threads_per_tile >= 2;
  dma.set_dma_opcode(static_cast<DmaOpcode>(d));
  dma.set_dma_mode(RANGE2_0);

  int32_t read_count;
  int32_t write_count;
  // Kinds 0, 4 and 5 split one shared flag budget between read and write, with the odd flag going
  // to the read: a budget of 5 gives 3 read and 2 write flags. The remaining kinds have a separate
  // budget for each side.
  if (d == 0 || d == 4 || d == 5) {
    const int32_t w = format_->DmaSharedSyncFlagBudget(d);
    read_count = w - w / 2;
    write_count = w / 2;
  } else {
    read_count = format_->DmaReadSyncFlagBudget(d);
    write_count = format_->DmaWriteSyncFlagBudget(d);
  }

  // Kinds 2 and 3 have no read operand, so no read submessage is created and read_count goes
  // unused for them.
  if (d != 2 && d != 3) {
    const int32_t q =
        format_->TraversalLoopCount(format_->DmaReadOperandKind(d));
    TtuConfigProto* read = dma.mutable_read();
    Traversal(*read, q,
              d == 1 || (d == 4 && c.prologue_dma_kinds) ? TtuForm::kWithPart12
                                                         : TtuForm::kFull);
    // Read producer entries differ by kind: none for 4 and 5, two for 1, and one for 0 and 6.
    if (d != 4 && d != 5) LoopEnd(*read, q);
    if (d == 1) LoopEnd(*read, q);
    for (int32_t i = 0; i < read_count; ++i) {
      // Kind 6 uses flags without a stream side, on both the read and the write.
      if (d == 6) {
        SyncA(*dma.add_read_sync_flags(), q - 1, banked);
      } else {
        SyncB(*dma.add_read_sync_flags(), 0, q - 1, banked);
      }
    }
  }
  // Kind 1 has no write operand. Where a write exists it always gets one producer entry, including
  // for kinds 4 and 5, whose reads have none.
  if (d != 1) {
    const int32_t w =
        format_->TraversalLoopCount(format_->DmaWriteOperandKind(d));
    TtuConfigProto* write = dma.mutable_write();
    Traversal(*write, w,
              d == 2 || d == 3 || (d == 4 && c.prologue_dma_kinds)
                  ? TtuForm::kWithPart12
                  : TtuForm::kFull);
    LoopEnd(*write, w);
    for (int32_t i = 0; i < write_count; ++i) {
      if (d == 6) {
        SyncA(*dma.add_write_sync_flags(), w - 1, banked);
      } else {
        SyncB(*dma.add_write_sync_flags(), 1, w - 1, banked);
      }
    }
  }

  // Uses the same conditions as the operand blocks above, with 0 standing for an absent operand.
  // Part14 must not be given that 0, so the cases below use only the count of an operand their
  // kind has.
  const int32_t read_loops =
      d != 2 && d != 3
          ? format_->TraversalLoopCount(format_->DmaReadOperandKind(d))
          : 0;
  const int32_t write_loops =
      d != 1 ? format_->TraversalLoopCount(format_->DmaWriteOperandKind(d)) : 0;
  switch (d) {
    case 0: {
      DmaInstructionField10Proto* mesh = dma.mutable_mesh();
      mesh->set_channel(static_cast<MeshChannel>(channel));
      if (c.dma_byte_string_check) {
        DmaInstructionField10Field11Proto* raw = mesh->mutable_raw_byte_list();
        // The filler string is as long as the configured length, and the count next to it comes
        // from the same config value, so the two have to change together.
        raw->set_raw_bytes(
            std::string(std::max(c.dma_byte_string_length, 0), 'a'));
        raw->set_raw_byte_count(c.dma_byte_string_length);
      } else {
        mesh->set_has_byte_list(true);
        mesh->set_byte_list_value(0);
      }
      if (c.tile_mesh) mesh->set_forward(false);
      if (c.dma_option_125 || c.dma_option_126 || c.dma_option_127 ||
          c.dma_option_128) {
        mesh->set_channel_mode(RANGE3_0);
        mesh->set_channel_mode_flag(true);
      }
      return;
    }
    case 1: {
      DmaInstructionField11Proto* ring = dma.mutable_to_ring();
      if (c.virtual_channels) {
        InfeedPart5(*ring->mutable_infeed_part5(), c, format_->tile_count());
        // Extends the read traversal built earlier, since mutable_read returns the existing
        // submessage.
        if (c.dma_types_1_3_kind_7) Part14(*dma.mutable_read(), read_loops);
      } else {
        ring->set_ring_option(RANGE2_0);
        Alternating(*ring->mutable_infeed_part6()->mutable_tile_enables(),
                    format_->tile_count() + 1);
      }
      return;
    }
    case 2:
    case 3: {
      // Without virtual channels these kinds carry just the write traversal and its flags; no
      // from_ring submessage is written.
      if (!c.virtual_channels) return;
      DmaInstructionField12Proto* ring = dma.mutable_from_ring();
      OutfeedPart6(*ring->mutable_outfeed_part6(), c);
      TileFlags(*ring->mutable_bank_mask(), c.threads_per_tile);
      // The same loop index and row values go either into the nested row_values_long or directly
      // into from_ring, never both. Only the nested form comes with a block range on the write.
      if (c.dma_types_1_3_kind_7) {
        Part14(*dma.mutable_write(), write_loops);
        DmaInstructionField12Field12Proto* rows =
            ring->mutable_row_values_long();
        rows->set_write_loop_index(1);
        rows->set_row_value_first(0);
        rows->set_row_value_second(1);
        rows->set_row_value_third(1);
      } else {
        ring->set_write_loop_index(1);
        ring->set_row_value_first(0);
        ring->set_row_value_second(1);
        ring->set_row_value_third(1);
      }
      return;
    }
    case 4:
      // Kind 4 has two encodings. With byte addressing it uses the wide form, adds block ranges to
      // both operands and returns; otherwise it falls through and shares the narrow form with kind
      // 5.
      if (c.byte_narrow_addressing) {
        DmaInstructionField15Proto* wide =
            dma.mutable_narrow_to_wide_wide_form();
        wide->set_block_loop_mask(4);
        wide->set_default_block_value(32);
        wide->set_last_block_value(4);
        wide->set_wide_nest_size(2);
        TileFlags(*wide->mutable_bank_mask(), c.threads_per_tile);
        if (c.narrow_to_wide_option) {
          wide->mutable_option_part()->set_enabled(false);
          wide->mutable_option_part()->set_value(0);
        }
        Part14(*dma.mutable_read(), read_loops);
        Part14(*dma.mutable_write(), write_loops);
        return;
      }
      [[fallthrough]];
    case 5: {
      DmaInstructionField13Proto* narrow = dma.mutable_narrow_wide();
      narrow->set_narrow_inner_loop_index(false);
      narrow->set_narrow_second_mode(false);
      narrow->set_wide_memory_load_store_loop_id(3);
      TileFlags(*narrow->mutable_bank_mask(), c.threads_per_tile);
      if (c.narrow_wide_parallelism > 1) {
        narrow->set_rows_per_access(c.narrow_wide_parallelism);
      }
      // The kind has to be tested again here because kind 4 can arrive by fallthrough; the option
      // part belongs to kind 4 and the wide-to-narrow option to kind 5.
      if (d == 4 && c.narrow_to_wide_option) {
        narrow->mutable_option_part()->set_enabled(false);
        narrow->mutable_option_part()->set_value(0);
      }
      if (d == 5) narrow->set_wide_to_narrow_option(true);
      return;
    }
    default: {  // 6
      DmaInstructionField14Proto* n2n = dma.mutable_narrow_to_narrow();
      n2n->set_input_bytes_per_iteration(1);
      n2n->set_output_bytes_per_iteration(1);
      n2n->set_fill(true);
      n2n->set_fill_loop_index(1);
      n2n->set_two_byte_elements(true);
      n2n->set_fill_pattern(172);
      // Either option brings in the whole group of index fields, while index_option_d additionally
      // needs option 168.
      if (c.dma_option_156 || c.dma_option_157) {
        n2n->set_index_mode(RANGE4_2);
        n2n->set_index_option_a(RANGE8_1);
        n2n->set_index_option_b(RANGE6_2);
        n2n->set_index_register_a(1);
        n2n->set_index_register_c(2);
        n2n->set_index_option_c(RANGE3_2);
        n2n->set_index_register_b(3);
        if (c.dma_option_168) n2n->set_index_option_d(RANGE8_0);
      }
      // The same option also enables the cell operators in TensorOperation, so turning it on
      // changes both instruction families.
      if (c.tensor_op_option_161) {
        Part14(*dma.mutable_read(), read_loops);
        Part14(*dma.mutable_write(), write_loops);
      }
      return;
    }
  }
}

}  // namespace korvex::isa
