/*
 * Flattens a chip configuration message into an IsaConfig in a single pass, one sub-message after
 * another. Most steps copy one scalar field; the exceptions take a list length, a presence bit, a
 * value from the default compiler options, or a product of four fields. The steps don't depend on
 * each other, so their order only mirrors the struct. What matters is that each member is paired
 * with the right accessor, and since several pairs have different names on the two sides, the
 * field numbers beside the struct members are the guide.
 */
#include "isa/isa_config_from_chip.h"

#include "config/default_compiler_options.h"

namespace korvex::isa {

// Returns a self-contained value: later changes to the chip message don't reach it, and it may
// outlive that message. Numbers are copied as they stand, so zero or negative settings pass
// through to the caller. Every member is assigned here; a member added to the struct without a
// matching line would silently keep its initializer whatever the chip says.
IsaConfig IsaConfigFromChipConfig(const ChipConfig& chip) {
  IsaConfig c;
  // Binding a const reference avoids copying the sub-message. No presence check is needed, because
  // a protocol-buffer getter for an unset sub-message returns its default instance, whose fields
  // then read as schema defaults.
  const auto& s = chip.scalar_core();
  c.predicate_register_count = s.predicate_register_count();
  c.scalar_register_count = s.scalar_register_count();
  c.scalar_memory_rows = s.scalar_memory_rows();
  c.scalar_memory_row_bits = s.scalar_memory_row_bits();
  c.instruction_memory_words = s.instruction_memory_words();
  c.instruction_bits = s.instruction_bits();
  c.activation_memory_rows = s.activation_memory_rows();
  c.activation_memory_row_bits = s.activation_memory_row_bits();
  c.parameter_memory_rows = s.parameter_memory_rows();
  c.parameter_memory_row_bits = s.parameter_memory_row_bits();
  c.halt_operand_count = s.halt_operand_count();
  c.alu_immediate_bits = s.alu_immediate_bits();
  c.instruction_chunk_alignment = s.instruction_chunk_alignment();
  c.chunk_reserved_instructions = s.chunk_reserved_instructions();
  c.global_sync_token_count = s.global_sync_token_count();
  c.infeed_kind_count = s.infeed_kind_count();
  c.outfeed_kind_count = s.outfeed_kind_count();
  c.alu_opcode_bits = s.alu_opcode_bits();
  c.unified_memory = s.unified_memory();
  // The two names differ but the value isn't inverted: true in the schema field gives true in the
  // member.
  c.no_chunk_tail_bundles = s.skip_encoding_width_check();
  c.paired_sync_flag_updates = s.paired_sync_flag_updates();
  c.load_store_op_count = s.load_store_op_count();
  // The schema calls this a store opcode variant; the struct exposes the same bit, uninverted, as
  // store tracing.
  c.trace_stores = s.store_opcode_variant();
  c.trace_register_pairs = s.trace_register_pairs();
  c.preemption_supported = s.preemption_supported();

  const auto& t = chip.tile_config();
  c.sync_wait_units = t.sync_wait_units();
  c.tile_columns = t.tile_columns();
  c.tile_rows = t.tile_rows();
  c.threads_per_tile = t.threads_per_tile();
  c.cells_per_tile = t.cells_per_tile();
  c.cells_per_group = t.cells_per_group();
  c.element_group_bits = t.element_group_bits();
  c.narrow_memory_row_bytes = t.narrow_memory_row_bytes();
  c.macs_per_cell = t.macs_per_cell();
  c.narrow_transfer_bytes = t.narrow_transfer_bytes();
  c.wide_memory_bytes_per_cell = t.wide_memory_bytes_per_cell();
  c.wide_row_segment_group = t.wide_row_segment_group();
  c.tensor_op_alignment = t.tensor_op_alignment();
  c.narrow_memory_bytes = t.narrow_memory_bytes();
  // This value comes from the compiler options derived for the chip, not from the tile
  // sub-message. The number is copied out within this statement, so nothing is held from the
  // options object afterwards.
  c.narrow_memory_bytes_override =
      DefaultCompilerOptionsForChip(chip).narrow_memory_bytes();
  c.wide_memory_bytes = t.wide_memory_bytes();
  c.extra_wide_memory_bytes = t.extra_wide_memory_bytes();
  c.op_sequence_tag_bits = t.op_sequence_tag_bits();
  c.spline_segment_count = t.spline_segment_count();
  c.spline_coefficient_words = t.spline_coefficient_words();
  c.dma_byte_string_length = t.dma_byte_string_length();
  c.tensor_op_option_111 = t.tensor_op_option_111();
  c.tensor_op_option_112 = t.tensor_op_option_112();
  c.tensor_op_narrow_operand = t.tensor_op_narrow_operand();
  c.sparse_matmul_supported = t.sparse_matmul_supported();
  c.tile_mesh = t.tile_mesh();
  c.compiled_info_mode = t.compiled_info_mode();
  // For a repeated field, the generated size accessor returns the number of entries and 0 for an
  // empty list. Repeated values count separately, so a list of 1, 1, 2 gives 3.
  c.supported_mode_count_a = t.supported_mode_list_a_size();
  c.supported_mode_count_b = t.supported_mode_list_b_size();
  c.dma_option_125 = t.dma_option_125();
  c.dma_option_126 = t.dma_option_126();
  c.dma_option_127 = t.dma_option_127();
  c.dma_option_128 = t.dma_option_128();
  c.narrow_wide_parallelism = t.narrow_wide_parallelism();
  c.operand_address_bits_a = t.operand_address_bits_a();
  c.operand_address_bits_b = t.operand_address_bits_b();
  c.operand_value_count_137 = t.operand_value_count_137();
  c.nlu_disable_supported = t.nlu_disable_supported();
  c.narrow_to_wide_option = t.narrow_to_wide_option();
  c.nlu_preprocessing_supported = t.nlu_preprocessing_supported();
  c.supported_function_count = t.supported_function_list_size();
  c.tensor_op_option_144 = t.tensor_op_option_144();
  c.tensor_op_option_145 = t.tensor_op_option_145();
  c.prologue_dma_kinds = t.prologue_dma_kinds();
  c.tile_register_header_bits = t.tile_register_header_bits();
  c.tile_register_count = t.tile_register_count();
  c.tensor_op_option_155 = t.tensor_op_option_155();
  c.dma_option_156 = t.dma_option_156();
  c.dma_option_157 = t.dma_option_157();
  c.architectural_register_tracing = t.architectural_register_tracing();
  c.tensor_op_option_161 = t.tensor_op_option_161();
  c.tensor_op_option_165 = t.tensor_op_option_165();
  c.tensor_op_option_166 = t.tensor_op_option_166();
  c.dma_option_168 = t.dma_option_168();
  c.tensor_op_option_200 = t.tensor_op_option_200();
  c.dma_type_6_flag = t.dma_type_6_flag();
  c.dma_types_1_3_kind_7 = t.dma_types_1_3_kind_7();
  c.dma_byte_string_check = t.dma_byte_string_check();
  c.tensor_op_option_204 = t.tensor_op_option_204();
  c.byte_narrow_addressing = t.byte_narrow_addressing();
  c.tensor_op_option_206 = t.tensor_op_option_206();
  // Presence must be captured separately, since the getter above returns the default for an unset
  // field and so can't tell unset from an explicit value equal to that default.
  c.has_tensor_op_option_206 = t.has_tensor_op_option_206();

  const auto& l = chip.isa_field_widths();
  c.scalar_loop_count = l.scalar_loop_count();
  c.tile_dma_loop_count = l.tile_dma_loop_count();
  c.tensor_operand_loop_count = l.tensor_operand_loop_count();
  c.narrow_memory_dma_loop_count = l.narrow_memory_dma_loop_count();
  c.mesh_dma_loop_count = l.mesh_dma_loop_count();
  c.global_index_loop_count = l.global_index_loop_count();
  c.scalar_side_address_bits = l.scalar_side_address_bits();
  c.operand_2_unified_range = l.operand_2_unified_range();

  const auto& f = chip.sync_flags();
  c.sync_flag_bits = f.sync_flag_bits();
  c.global_sync_bits = f.global_sync_bits();
  c.sync_flags_per_tile = f.sync_flags_per_tile();
  // The six budgets from here to narrow_wide_sync_flag_budget follow fields 5.10 to 5.15 in order,
  // but the accessors are named by part and kind. Part c feeds the write budgets and part b the
  // read budgets: kinds 2 and 3 go to ring write, kind 1 to ring read, and kind 6 to narrow read
  // or write. All are int32_t, so a swapped pair would still compile.
  c.mesh_sync_flag_budget = f.dma_field_10_bits();
  c.ring_write_sync_flag_budget = f.dma_part_c_bits_kinds_2_3();
  c.ring_read_sync_flag_budget = f.dma_part_b_bits_kind_1();
  c.narrow_read_sync_flag_budget = f.dma_part_b_bits_kind_6();
  c.narrow_write_sync_flag_budget = f.dma_part_c_bits_kind_6();
  c.narrow_wide_sync_flag_budget = f.dma_field_15_bits();
  c.global_sync_counter_count = f.global_sync_counter_count();
  c.activation_read_sync_producer = f.activation_read_sync_producer();
  c.store_field_19 = f.store_field_19();
  c.infeed_sync_watch_limit = f.infeed_sync_watch_limit();
  c.outfeed_sync_watch_limit = f.outfeed_sync_watch_limit();
  c.sync_watcher_entry_limit = f.sync_watcher_entry_limit();
  c.tensor_op_sync_update_slots = f.tensor_op_sync_update_slots();

  c.opcode_bits = chip.load_store().opcode_bits();
  c.scalar_operand_high_bits = chip.load_store().scalar_operand_high_bits();

  // Both host flags change name on the way but keep their sense: a true schema value stays true.
  c.keep_sync_groups = chip.host_interface().sync_pairs_in_one_chunk();
  c.split_outfeed_groups = chip.host_interface().outfeed_sync_may_split();

  const auto& ring = chip.interconnect();
  c.ring_data_width_bits = ring.data_width_bits();
  // The interconnect's mesh switch becomes the virtual channel flag. It is separate from
  // tile_mesh, which was read from the tile configuration, and the two may differ.
  c.virtual_channels = ring.mesh_enabled();
  c.virtual_channel_count = ring.num_virtual_channels();
  c.ring_row_value_bits = ring.row_address_bits();

  c.fixed_point_integer_bits = chip.fixed_point().integer_bits();
  c.fixed_point_fraction_bits = chip.fixed_point().fraction_bits();

  c.virtual_networks = chip.chip_field14().feed_index_enabled();
  c.virtual_network_count = chip.chip_field14().feed_index_count();

  const auto& u = chip.scalar_memory();
  // Widening the first factor makes the whole left-to-right product 64-bit; widening only the
  // finished result would come too late to prevent overflow in int. With the struct's default
  // factors it runs 16, 16, 2048, 4194304 bits.
  c.unified_memory_bits = int64_t{u.bank_count()} * u.words_per_row() *
                          u.word_bits() * u.rows_per_bank();
  c.unified_primary_access_bits = u.primary_access_bits();
  c.unified_secondary_access_bits = u.secondary_access_bits();

  const auto& features = chip.features();
  // Features are addressed by number, and the assignments don't follow the member order in the
  // struct: flag 4 is 999.4, flag 13 is 999.13 and flag 18 is 999.18.
  c.spline_rows_exact = features.flag_4();
  c.instruction_memory_from_words = features.flag_13();
  c.infeed_virtual_network_channel_rule = features.flag_18();
  c.reserve_chunk_instructions = features.reserve_chunk_instructions();
  return c;
}

}  // namespace korvex::isa
