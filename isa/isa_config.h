/*
 * Gathers the chip parameters that the instruction layout depends on into one plain struct with no
 * methods and no link back to the protocol buffer. IsaConfigFromChipConfig fills it by copying,
 * and after that readers use ordinary member loads. The in-class initializers serve a config built
 * without a chip, and they have to agree with the schema defaults if such a config is to equal one
 * loaded from an empty chip configuration. Most members are raw values, while a few are derived:
 * list lengths, a presence bit and one product of four fields. Nothing here checks that related
 * members agree with one another.
 */
#ifndef KORVEX_ISA_ISA_CONFIG_H_
#define KORVEX_ISA_ISA_CONFIG_H_

#include <cstdint>

namespace korvex::isa {

// The chip-configuration values that the instruction layout depends on,
// read once from the chip configuration so that encoding and verification
// never walk protocol-buffer accessors per field. Each member names the
// configuration field it comes from (sub-message.field); every member holds
// the field's value, or its schema default when the field is unset.
struct IsaConfig {
  // Scalar core (field 2).
  int32_t predicate_register_count = 8;      // 2.1
  int32_t scalar_register_count = 32;        // 2.10
  int32_t scalar_memory_rows = 4096;         // 2.20
  // Memories in this group are described as a row count and a row width in bits, so a size in
  // bytes is rows times bits divided by 8. The defaults give 4096 x 32 / 8 = 16384 bytes here,
  // 32768 x 64 / 8 = 262144 for the activation memory and 2048 x 512 / 8 = 131072 for the
  // parameter memory.
  int32_t scalar_memory_row_bits = 32;       // 2.21
  int32_t instruction_memory_words = 16384;  // 2.30
  int32_t instruction_bits = 128;            // 2.31
  int32_t activation_memory_rows = 32768;    // 2.40
  int32_t activation_memory_row_bits = 64;   // 2.41
  int32_t parameter_memory_rows = 2048;      // 2.50
  int32_t parameter_memory_row_bits = 512;   // 2.51
  int32_t halt_operand_count = 4;            // 2.60
  int32_t alu_immediate_bits = 32;           // 2.61
  int32_t instruction_chunk_alignment = 64;  // 2.90
  int32_t chunk_reserved_instructions = 2;   // 2.100
  int32_t global_sync_token_count = 4;       // 2.101
  int32_t infeed_kind_count = 3;             // 2.102
  int32_t outfeed_kind_count = 2;            // 2.103
  // This is a width, not a number of operations: 5 bits tell 32 codes apart. load_store_op_count
  // below is a plain count, so the two kinds of member can't be used in the same way.
  int32_t alu_opcode_bits = 5;               // 2.110
  // Test this flag, not the sizes from field 108, to learn whether unified memory is on. Those
  // sizes have nonzero defaults, so they look valid even while the flag is false.
  bool unified_memory = false;               // 2.122
  bool no_chunk_tail_bundles = false;        // 2.125
  bool paired_sync_flag_updates = false;     // 2.256
  int32_t load_store_op_count = 9;           // 2.257
  bool trace_stores = false;                 // 2.261
  int32_t trace_register_pairs = 6;          // 2.262
  bool preemption_supported = false;         // 2.270

  // Tile array (field 3).
  int32_t sync_wait_units = 10;            // 3.2
  int32_t tile_columns = 4;                // 3.3
  int32_t tile_rows = 4;                   // 3.4
  int32_t threads_per_tile = 1;            // 3.5 (banks)
  int32_t cells_per_tile = 64;             // 3.10
  int32_t cells_per_group = 4;             // 3.11
  int32_t element_group_bits = 32;         // 3.12
  int32_t narrow_memory_row_bytes = 4;     // 3.20
  int32_t macs_per_cell = 4;               // 3.21
  int32_t narrow_transfer_bytes = 4;       // 3.22
  int32_t wide_memory_bytes_per_cell = 4;  // 3.32
  int32_t wide_row_segment_group = 8;      // 3.34
  int32_t tensor_op_alignment = 4;         // 3.35
  // This stays the raw field value even when the override below is set, because filling the struct
  // stores both and doesn't choose between them. A reader has to choose: with 196608 here, an
  // override of 0 means 196608, while an override of 131072 means 131072.
  int32_t narrow_memory_bytes = 196608;    // 3.40
  // A narrow-memory size from the chip's default compiler options (their
  // field 107) that replaces 3.40 when positive.
  int32_t narrow_memory_bytes_override = 0;
  int32_t wide_memory_bytes = 524288;           // 3.50
  int32_t extra_wide_memory_bytes = 8192;       // 3.52
  int32_t op_sequence_tag_bits = 16;            // 3.60
  int32_t spline_segment_count = 8;             // 3.62
  int32_t spline_coefficient_words = 4;         // 3.63
  int32_t dma_byte_string_length = 4;           // 3.66
  bool tensor_op_option_111 = false;            // 3.111
  bool tensor_op_option_112 = false;            // 3.112
  bool tensor_op_narrow_operand = false;        // 3.113
  bool sparse_matmul_supported = false;         // 3.114
  bool tile_mesh = false;                       // 3.115
  bool compiled_info_mode = false;              // 3.118
  // Only the length of the list is kept, so the struct can tell how many modes there are but not
  // which ones. Zero means that the list is empty.
  int32_t supported_mode_count_a = 0;           // entries of 3.119
  int32_t supported_mode_count_b = 0;           // entries of 3.123
  bool dma_option_125 = false;                  // 3.125
  bool dma_option_126 = false;                  // 3.126
  bool dma_option_127 = false;                  // 3.127
  bool dma_option_128 = false;                  // 3.128
  int32_t narrow_wide_parallelism = 1;          // 3.129
  int32_t operand_address_bits_a = 14;          // 3.133
  int32_t operand_address_bits_b = 14;          // 3.134
  int32_t operand_value_count_137 = 26;         // 3.137
  bool nlu_disable_supported = false;           // 3.140
  bool narrow_to_wide_option = false;           // 3.141
  bool nlu_preprocessing_supported = false;     // 3.142
  int32_t supported_function_count = 0;         // entries of 3.143
  bool tensor_op_option_144 = false;            // 3.144
  bool tensor_op_option_145 = false;            // 3.145
  bool prologue_dma_kinds = false;              // 3.152
  bool tile_register_header_bits = false;       // 3.153
  int32_t tile_register_count = 8;              // 3.154
  bool tensor_op_option_155 = false;            // 3.155
  bool dma_option_156 = false;                  // 3.156
  bool dma_option_157 = false;                  // 3.157
  bool architectural_register_tracing = false;  // 3.159
  bool tensor_op_option_161 = false;            // 3.161
  bool tensor_op_option_165 = false;            // 3.165
  bool tensor_op_option_166 = false;            // 3.166
  bool dma_option_168 = false;                  // 3.168
  bool tensor_op_option_200 = false;            // 3.200
  bool dma_type_6_flag = false;                 // 3.201
  bool dma_types_1_3_kind_7 = false;            // 3.202
  bool dma_byte_string_check = false;           // 3.203
  bool tensor_op_option_204 = false;            // 3.204
  bool byte_narrow_addressing = false;          // 3.205
  // Read this together with the presence member that follows. False with presence false means that
  // the field was left unset, while false with presence true means that the chip explicitly chose
  // false.
  bool tensor_op_option_206 = false;            // 3.206
  bool has_tensor_op_option_206 = false;        // presence of 3.206

  // Traversal loop counts and widths (field 4).
  int32_t scalar_loop_count = 3;             // 4.1
  // The loop counts differ by kind, with defaults from 3 to 8, but share one type, so using the
  // wrong one compiles without complaint.
  int32_t tile_dma_loop_count = 4;           // 4.2
  int32_t tensor_operand_loop_count = 8;     // 4.3
  int32_t narrow_memory_dma_loop_count = 6;  // 4.4
  int32_t mesh_dma_loop_count = 4;           // 4.5
  int32_t global_index_loop_count = 8;       // 4.6
  int32_t scalar_side_address_bits = 20;     // 4.10
  bool operand_2_unified_range = false;      // 4.16

  // Sync flags (field 5).
  int32_t sync_flag_bits = 16;                 // 5.1
  int32_t global_sync_bits = 16;               // 5.2
  int32_t sync_flags_per_tile = 19;            // 5.8
  int32_t mesh_sync_flag_budget = 6;           // 5.10
  int32_t ring_write_sync_flag_budget = 3;     // 5.11
  int32_t ring_read_sync_flag_budget = 3;      // 5.12
  int32_t narrow_read_sync_flag_budget = 1;    // 5.13
  int32_t narrow_write_sync_flag_budget = 1;   // 5.14
  int32_t narrow_wide_sync_flag_budget = 6;    // 5.15
  int32_t global_sync_counter_count = 9;       // 5.16
  bool activation_read_sync_producer = false;  // 5.18
  int32_t store_field_19 = 0;                  // 5.19
  int32_t infeed_sync_watch_limit = 2;         // 5.20
  int32_t outfeed_sync_watch_limit = 1;        // 5.21
  int32_t sync_watcher_entry_limit = 1;        // 5.22
  int32_t tensor_op_sync_update_slots = 6;     // 5.23

  // Load/store field widths (field 6).
  int32_t opcode_bits = 6;               // 6.1
  int32_t scalar_operand_high_bits = 8;  // 6.2

  // Host interface (field 7).
  bool keep_sync_groups = false;      // 7.7
  bool split_outfeed_groups = false;  // 7.50

  // Interconnect (field 9).
  int32_t ring_data_width_bits = 0;   // 9.1
  bool virtual_channels = false;      // 9.70
  // The default is 8 even though virtual_channels defaults to false, so a positive count doesn't
  // show that channels are enabled.
  int32_t virtual_channel_count = 8;  // 9.71
  int32_t ring_row_value_bits = 0;    // 9.73

  // Fixed point (field 11).
  int32_t fixed_point_integer_bits = 1;   // 11.1
  int32_t fixed_point_fraction_bits = 0;  // 11.2

  // Virtual networks (field 14).
  bool virtual_networks = false;      // 14.1
  // Unlike the virtual channel count, this defaults to 0. A chip that sets the flag but not the
  // count yields true with 0, so code that divides by the count must handle zero.
  int32_t virtual_network_count = 0;  // 14.7

  // Unified memory (field 108).
  int64_t unified_memory_bits = 16LL * 1 * 128 * 2048;  // 108.1 x .2 x .3 x .4
  // Both access widths are in bits, the same unit as the total above, so they divide directly: by
  // default 4194304 / 32 = 131072 accesses cover the memory.
  int32_t unified_primary_access_bits = 32;             // 108.10
  int32_t unified_secondary_access_bits = 32;           // 108.11

  // Features (field 999).
  bool infeed_virtual_network_channel_rule = false;  // 999.18
  bool spline_rows_exact = false;                    // 999.4
  bool instruction_memory_from_words = false;        // 999.13
  bool reserve_chunk_instructions = false;           // 999.41
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_ISA_CONFIG_H_
