/*
 * Builds the complete configuration of one chip in code. FirstGenerationChipConfig creates an
 * empty message and hands each large sub-message to a helper that fills it in place, then sets the
 * smaller fields itself. The helpers share no state and may run in any order, but the ones that
 * append to lists expect a message that is still empty. Other code derives choices from these
 * values, among them the default compiler options.
 */
#include "config/first_generation_chip_config.h"

namespace korvex {
namespace {

void SetScalarCore(ScalarCoreConfig& core) {
  core.set_predicate_register_count(8);
  core.set_option_2(2);
  core.set_option_3(1);
  core.set_option_5(15);
  core.set_scalar_register_count(32);
  core.set_option_11(6);
  core.set_option_12(5);
  // Memories are given as a row count and a row width in bits, so sizes in bytes need a division
  // by 8: 4096 rows of 32 bits are 16384 bytes.
  core.set_scalar_memory_rows(4096);
  core.set_scalar_memory_row_bits(32);
  core.set_option_22(0);
  core.set_option_23(1);
  core.set_option_24(1);
  // 16384 words of 128 bits take 262144 bytes, the same size as the activation memory below with
  // 32768 rows of 64 bits.
  core.set_instruction_memory_words(16384);
  core.set_instruction_bits(128);
  core.set_activation_memory_rows(32768);
  core.set_activation_memory_row_bits(64);
  core.set_option_42(1);
  core.set_option_43(4);
  // Fewer but wider rows: 2048 of 512 bits are 131072 bytes.
  core.set_parameter_memory_rows(2048);
  core.set_parameter_memory_row_bits(512);
  core.set_option_52(1);
  core.set_option_53(2);
  core.set_halt_operand_count(4);
  core.set_alu_immediate_bits(32);
  core.set_option_70(2);
  core.set_option_71(2);
  core.set_option_72(2);
  core.set_option_80(128);
  core.set_option_81(64);
  core.set_instruction_chunk_alignment(64);
  core.set_option_91(2048);
  // The activation, cached-parameter and streamed-parameter transfers are all 64 bits, or 8 bytes,
  // wide; SetDataPath stores the same figure as transfer_width_bits.
  core.set_activation_transfer_bits(64);
  core.set_option_93(2048);
  core.set_cached_parameter_transfer_bits(64);
  core.set_option_95(4096);
  core.set_streamed_parameter_transfer_bits(64);
  core.set_option_97(512);
  core.set_chunk_reserved_instructions(4);
  core.set_global_sync_token_count(4);
  core.set_infeed_kind_count(3);
  core.set_outfeed_kind_count(2);
}

void SetTileArray(TileArrayConfig& tiles) {
  tiles.set_tile_columns(4);
  tiles.set_tile_rows(4);
  tiles.set_cells_per_tile(64);
  tiles.set_cells_per_group(4);
  tiles.set_element_group_bits(32);
  tiles.set_narrow_memory_row_bytes(4);
  tiles.set_macs_per_cell(4);
  tiles.set_narrow_transfer_bytes(4);
  tiles.set_option_30(1);
  tiles.set_option_31(1);
  tiles.set_wide_memory_bytes_per_cell(4);
  tiles.set_wide_row_segments(8);
  tiles.set_wide_row_segment_group(8);
  // 196608 bytes at 4 bytes a row make 49152 rows.
  tiles.set_narrow_memory_bytes(196608);
  tiles.set_option_41(1);
  tiles.set_narrow_allocation_granule(4);
  // Appends the capabilities 0 to 7 in order. Appending is not idempotent: a second call on the
  // same message would double this list, while the plain setters would just overwrite their
  // values.
  for (int capability = 0; capability <= 7; ++capability) {
    tiles.add_capability_list(static_cast<TileCapability>(capability));
  }
  // Being non-zero, this keeps zero padding at its defaults in DefaultCompilerOptionsForChip; a 0
  // here would switch it off.
  tiles.set_wide_memory_bytes(524288);
  tiles.set_option_51(1);
  tiles.set_extra_wide_memory_bytes(8192);
  tiles.set_option_53(1);
  tiles.set_option_54(1);
  // 16 bits tell 65536 tags apart, after which values have to repeat.
  tiles.set_op_sequence_tag_bits(16);
  // A stored false still makes the field present and adds to the encoded size, so removing the
  // line would change the serialized configuration.
  tiles.set_option_61(false);
  tiles.set_spline_segment_count(8);
  tiles.set_spline_coefficient_words(4);
  tiles.set_option_64(true);
  tiles.set_option_100(4);
  tiles.set_option_101(2);
  tiles.set_option_110(true);
  tiles.set_tensor_op_option_111(false);
  tiles.add_supported_mode_list_a(TENSOR_OP_MODE_A_0);
  tiles.add_supported_mode_list_a(TENSOR_OP_MODE_A_1);
  tiles.add_supported_mode_list_b(TENSOR_OP_MODE_B_0);
  tiles.add_supported_mode_list_b(TENSOR_OP_MODE_B_1);
  tiles.set_option_130(1);
  tiles.set_option_131(5);
  tiles.set_option_132(8);
  tiles.set_operand_address_bits_b(14);
  // Four functions, 0 to 3. The cast does no range check, so the bound must stay within the values
  // that NonlinearFunction declares.
  for (int function = 0; function <= 3; ++function) {
    tiles.add_supported_function_list(static_cast<NonlinearFunction>(function));
  }
}

void SetTraversalLoops(TraversalLoopConfig& loops) {
  loops.set_scalar_loop_count(3);
  loops.set_tile_dma_loop_count(4);
  loops.set_tensor_operand_loop_count(8);
  loops.set_narrow_memory_dma_loop_count(6);
  // 20 bits can express 1048576 different addresses.
  loops.set_scalar_side_address_bits(20);
  loops.set_option_20(4);
}

void SetSyncAndDmaFields(SyncAndDmaFieldConfig& sync) {
  sync.set_sync_flag_bits(16);
  sync.set_option_4(3);
  sync.set_option_5(2);
  sync.set_sync_flags_per_tile(19);
  sync.set_dma_field_10_bits(6);
  sync.set_dma_part_c_bits_kinds_2_3(3);
  sync.set_dma_part_b_bits_kind_1(3);
  sync.set_global_sync_counter_count(9);
}

void SetOpcodeFields(OpcodeFieldConfig& opcode) {
  // 6 bits leave room for 64 distinct opcodes.
  opcode.set_opcode_bits(6);
  opcode.set_scalar_operand_high_bits(8);
  opcode.set_option_3(32);
}

void SetDataPath(DataPathConfig& path) {
  path.set_value_1(8192);
  path.set_value_2(128);
  path.set_value_3(8);
  path.set_value_4(8);
  path.set_tile_split_limit(8);
  path.set_flag_6(true);
  // DefaultCompilerOptionsForMlir negates this flag, so for this chip it turns program
  // optimization off when generating and leaves it on when encoding.
  path.set_sync_pairs_in_one_chunk(true);
  path.set_mode_8(DATA_PATH_MODE_A);
  path.set_value_10(32);
  path.set_value_11(64);
  path.set_value_12(64);
  path.set_transfer_width_bits(64);
  path.set_value_14(6);
  path.set_value_15(4);
  path.set_value_16(1);
}

void SetInterconnect(InterconnectConfig& interconnect) {
  // 2048 bits are 256 bytes.
  interconnect.set_data_width_bits(2048);
  interconnect.set_param_2(1);
  interconnect.set_param_3(1);
  interconnect.set_param_4(2);
  interconnect.set_param_10(32);
  interconnect.set_param_11(3);
  interconnect.set_param_21(128);
  interconnect.set_param_22(4);
  interconnect.set_param_30(8);
  interconnect.set_param_31(5);
  interconnect.set_param_32(13);
  interconnect.set_param_33(64);
  interconnect.set_param_34(1);
  interconnect.set_param_35(8);
  interconnect.set_param_36(2);
  interconnect.set_param_37(7);
  interconnect.set_flag_42(true);
  interconnect.set_param_43(1);
  interconnect.set_param_50(2);
  interconnect.set_param_51(16);
  interconnect.set_param_52(16);
  interconnect.set_param_60(32);
  interconnect.set_param_61(32);
}

void SetFeatures(ChipFeatureConfig& features) {
  features.set_flag_1(true);
  features.set_flag_2(true);
  // 32505856 is 31 * 1048576, so 31 MiB; the separate output limit below is 16 MiB.
  features.set_max_dma_transfer_bytes(32505856);
  features.set_flag_4(true);
  features.set_max_output_dma_transfer_bytes(16777216);
  features.set_flag_38(true);
  features.set_insert_dummy_fences(true);
  features.set_insert_dummy_loops(true);
}

}  // namespace

ChipConfig FirstGenerationChipConfig() {
  // Fields that nothing below sets stay absent and read their declared defaults.
  ChipConfig config;
  config.set_clock_frequency_hz(500000000);
  SetScalarCore(*config.mutable_scalar_core());
  SetTileArray(*config.mutable_tile_config());
  // The accessor names do not match the message types here: isa_field_widths holds a
  // TraversalLoopConfig, sync_flags a SyncAndDmaFieldConfig, load_store an OpcodeFieldConfig and
  // host_interface a DataPathConfig. Each mutable_ call creates the sub-message inside config,
  // which keeps ownership of it.
  SetTraversalLoops(*config.mutable_isa_field_widths());
  SetSyncAndDmaFields(*config.mutable_sync_flags());
  SetOpcodeFields(*config.mutable_load_store());
  SetDataPath(*config.mutable_host_interface());
  SetInterconnect(*config.mutable_interconnect());
  FixedPointFormatConfig& fixed_point = *config.mutable_fixed_point();
  // One integer bit and seven fraction bits make 8 in total, with a step of 1/128.
  fixed_point.set_integer_bits(1);
  fixed_point.set_fraction_bits(7);
  ChipField12Config& field12 = *config.mutable_chip_field12();
  field12.set_param_1(3);
  field12.set_param_2(3);
  config.set_chip_code_name("tessik");
  config.set_param_22(3);
  // Invented, neutral texts: 4 + 8 bytes.
  config.set_vendor("KRVX");
  config.set_flag_29(false);
  config.set_chip_variant(CHIP_VARIANT_1);
  config.set_flag_32(true);
  config.set_flag_33(true);
  config.set_flag_34(true);
  config.set_flag_38(false);
  config.set_flag_40(true);
  config.set_flag_102(false);
  config.set_process_node("FABX N16");
  config.set_process_corner("tt0p7v0p75v85c");
  SetFeatures(*config.mutable_features());
  // Returned by value, so callers can change their configuration without affecting later calls.
  return config;
}

}  // namespace korvex
