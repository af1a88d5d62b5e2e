// Verifier checks of DMA instructions, infeeds and outfeeds.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "isa/log2_ceiling.h"
#include "isa/verifier_checks.h"
#include "support/check.h"

namespace korvex::isa::internal {
namespace {

// Picks the block_range flag that Dma hands to TtuConfig for the read and the write operand alike.
// Dma rejects opcodes outside 0 to 6 first, so the default case stands for 1, 2 and 3.
bool NeedsBlockRange(const IsaConfig& c, int32_t opcode) {
  switch (opcode) {
    case 0:
    case 5:
      return false;
    case 4:
      return c.byte_narrow_addressing;
    case 6:
      return c.dma_type_6_flag;
    default:
      return c.dma_types_1_3_kind_7;
  }
}

}  // namespace

// Checks run from the general to the specific: opcode, read operand, write operand, sync flags
// pooled between both sides, and last the submessage that belongs to the opcode. Errors from the
// helpers are returned at once, so a message with several mistakes reports the earliest one in
// this order.
absl::Status VerifierChecks::Dma(const DmaInstructionProto& dma) const {
  KORVEX_VERIFY(dma.has_dma_opcode());
  const int32_t opcode = dma.dma_opcode();
  // Has to come first: NeedsBlockRange and the closing switch both treat an unlisted opcode as one
  // of their default group.
  if (opcode < 0 || opcode > 6) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Invalid DMA Opcode %d", opcode));
  }
  const bool block_range = NeedsBlockRange(c_, opcode);
  // For opcodes 0, 4 and 5 the read and write sync flags draw on one common budget, counted after
  // both sides; the other opcodes are counted per side.
  const bool shared = opcode == 0 || opcode == 4 || opcode == 5;
  absl::Status status;

  // Read side.
  if (opcode != 2 && opcode != 3 && !(dma.has_mesh() && !dma.has_read())) {
    // Opcodes 2 and 3 never get here, and neither does a message that has a mesh part but no read
    // operand. A missing read without a mesh part is what fails this line.
    KORVEX_VERIFY(dma.has_read());
    const int32_t kind = format_.DmaReadOperandKind(opcode);
    // The bool becomes 0 or 1. Only opcode 4 takes it on the read side; opcode 5 takes it on the
    // write side.
    const int32_t x =
        opcode == 4 && dma.narrow_wide().narrow_inner_loop_index();
    status = TtuConfig(kind, dma.read(), x, block_range);
    if (!status.ok()) return Annotate(status, "for read");
    // Yields 0 producers for opcodes 4 and 5, 2 for opcode 1, and 1 for opcodes 0 and 6. The match
    // is exact, so a surplus producer fails as well as a missing one.
    const int expected = opcode == 4 || opcode == 5 ? 0 : opcode == 1 ? 2 : 1;
    KORVEX_VERIFY(dma.read().sync_producers_size() == expected);
    // Opcodes 4 and 5 have an empty producer list here, so element 0 must not be touched for them.
    if (expected > 0) {
      status = SyncFlagRef(dma.read().sync_producers(0), Loops(kind));
      if (!status.ok()) return status;
    }
    // Opcodes 1 and 6 have a read budget of their own. Opcodes 0, 4 and 5 are counted in the
    // pooled check further down.
    if (opcode == 1 || opcode == 6) {
      KORVEX_VERIFY(dma.read_sync_flags_size() <=
                    format_.DmaReadSyncFlagBudget(opcode));
      for (const SyncFlagConfigProto& config : dma.read_sync_flags()) {
        status = SyncFlagConfig(config, Loops(kind));
        if (!status.ok()) return status;
      }
    }
    // Opcode 1 skips the whole write block, so stray write flags would go unnoticed without this
    // line.
    if (opcode == 1) KORVEX_VERIFY(dma.write_sync_flags_size() == 0);
  }

  // Write side.
  const bool skip_write =
      opcode == 1 || (opcode == 0 && !dma.has_write()) ||
      ((opcode == 2 || opcode == 3) && dma.from_ring().has_row_value_first());
  // Opcode 1 has no write operand and opcode 0 may leave it out. Opcodes 2 and 3 go without one
  // when row_value_first is set directly in from_ring; setting only the nested row_values_long
  // leaves the write operand mandatory.
  if (!skip_write) {
    KORVEX_VERIFY(dma.has_write());
    const int32_t kind = format_.DmaWriteOperandKind(opcode);
    const int32_t x =
        opcode == 5 && dma.narrow_wide().narrow_inner_loop_index();
    status = TtuConfig(kind, dma.write(), x, block_range);
    if (!status.ok()) return Annotate(status, "for write");
    KORVEX_VERIFY(dma.write().sync_producers_size() == 1);
    status = SyncFlagRef(dma.write().sync_producers(0), Loops(kind));
    if (!status.ok()) return status;
    // Of the opcodes that reach this block, 2, 3 and 6 are counted here.
    if (!shared) {
      KORVEX_VERIFY(dma.write_sync_flags_size() <=
                    format_.DmaWriteSyncFlagBudget(opcode));
      for (const SyncFlagConfigProto& config : dma.write_sync_flags()) {
        status = SyncFlagConfig(config, Loops(kind));
        if (!status.ok()) return status;
      }
    }
  }

  // The sum is what counts: with a budget of 4, three read flags and two write flags fail although
  // each list alone would fit. This block also runs when opcode 0 left out an operand, and it
  // bounds both lists by the loops of kTileDmaNarrowMemory, whatever operand kinds were used
  // above.
  if (shared) {
    KORVEX_VERIFY(dma.read_sync_flags_size() + dma.write_sync_flags_size() <=
                  format_.DmaSharedSyncFlagBudget(opcode));
    const int32_t bound = Loops(kTileDmaNarrowMemory);
    // Iterating over pointers visits both lists with one loop body and copies neither.
    for (const auto* list : {&dma.read_sync_flags(), &dma.write_sync_flags()}) {
      for (const SyncFlagConfigProto& config : *list) {
        status = SyncFlagConfig(config, bound);
        if (!status.ok()) return status;
      }
    }
  }

  switch (opcode) {
    case 0:
      return DmaMember10(dma.mesh());
    case 1:
      return DmaMember11(dma.to_ring());
    case 4:
    case 5:
      // The wide form replaces narrow_wide for opcodes 4 and 5, so none of DmaMember13's
      // requirements apply when it is present.
      if (dma.has_narrow_to_wide_wide_form()) {
        return DmaMember15(dma.narrow_to_wide_wide_form());
      }
      return DmaMember13(opcode, dma.narrow_wide());
    case 6:
      return DmaMember14(dma.narrow_to_narrow());
    default:
      // Only opcodes 2 and 3 arrive here. Their read block was skipped, so this is the one place
      // that looks at their read flags.
      KORVEX_VERIFY(dma.read_sync_flags_size() == 0);
      return DmaMember12(dma.from_ring());
  }
}

// Checks the mesh part of opcode 0. The payload comes in one of two layouts chosen by
// dma_byte_string_check, and the rules on forwarding and channel mode are then applied on top of
// either.
absl::Status VerifierChecks::DmaMember10(
    const DmaInstructionField10Proto& m) const {
  KORVEX_VERIFY(m.has_channel());
  if (c_.dma_byte_string_check) {
    KORVEX_VERIFY(m.has_raw_byte_list());
    const auto& raw = m.raw_byte_list();
    // The size is cast to a signed 64-bit value to compare it with the configured length, which it
    // must equal exactly.
    KORVEX_VERIFY(raw.has_raw_bytes() &&
                  static_cast<int64_t>(raw.raw_bytes().size()) ==
                      c_.dma_byte_string_length);
    // The limit is a power of two taken from the field width for length + 1, the number of
    // distinct counts from 0 to length. The shifted 1 is 64 bits wide, so the limit is computed in
    // 64 bits.
    KORVEX_VERIFY(raw.has_raw_byte_count() &&
                  raw.raw_byte_count() <= (int64_t{1} << FieldWidth(
                                               c_.dma_byte_string_length + 1)));
  } else {
    KORVEX_VERIFY(!m.has_raw_byte_list());
    // has_byte_list is itself a field: has_has_byte_list() tests its presence, while
    // has_byte_list() in the checks below reads its value.
    KORVEX_VERIFY(m.has_has_byte_list() && m.has_byte_list_value());
  }
  if (c_.tile_mesh) {
    KORVEX_VERIFY(m.has_forward());
    KORVEX_VERIFY(!(m.has_byte_list() && m.forward()));
  }
  // One of these four options is enough to make both channel mode fields mandatory, on every
  // channel. With all four off the mode is not examined.
  if (c_.dma_option_125 || c_.dma_option_126 || c_.dma_option_127 ||
      c_.dma_option_128) {
    KORVEX_VERIFY(m.has_channel_mode() && m.has_channel_mode_flag());
    KORVEX_VERIFY(!m.has_byte_list() || m.channel_mode() == 0);
    const int32_t channel = m.channel();
    // Each option opens one channel to a nonzero mode: 125 opens channel 3, 126 channel 0, 127
    // channel 2 and 128 channel 1. With only option 126 on, channel 0 may use mode 1 while channel
    // 3 must stay at mode 0.
    const bool allowed = (channel == 3 && c_.dma_option_125) ||
                         (channel == 0 && c_.dma_option_126) ||
                         (channel == 2 && c_.dma_option_127) ||
                         (channel == 1 && c_.dma_option_128);
    if (!allowed) KORVEX_VERIFY(m.channel_mode() == 0);
    // On a tile mesh a nonzero channel mode and forwarding exclude each other, even on a channel
    // whose option is on.
    if (c_.tile_mesh) KORVEX_VERIFY(m.channel_mode() == 0 || !m.forward());
  }
  return absl::OkStatus();
}

// Checks the infeed part of opcode 1. The layouts are exclusive: virtual channels use infeed_part5
// and forbid ring_option, while other chips need infeed_part6 together with ring_option.
absl::Status VerifierChecks::DmaMember11(
    const DmaInstructionField11Proto& m) const {
  if (c_.virtual_channels) {
    KORVEX_VERIFY(m.has_infeed_part5());
    const InfeedPart5Proto& targets = m.infeed_part5();
    KORVEX_VERIFY(targets.virtual_channel_enables_size() ==
                  c_.virtual_channel_count);
    // The list holds one entry more than there are tiles, so 16 tiles need exactly 17.
    KORVEX_VERIFY(targets.tile_enables_size() == format_.tile_count() + 1);
    // The second size is examined only if the first passed, which keeps the first error from being
    // overwritten.
    absl::Status status = FeedLineCount(targets.line_size());
    if (status.ok()) status = FeedLineCount(targets.alternate_line_size());
    if (!status.ok()) return status;
    KORVEX_VERIFY(!m.has_ring_option());
  } else {
    KORVEX_VERIFY(m.has_infeed_part6() && m.has_ring_option());
    KORVEX_VERIFY(m.infeed_part6().tile_enables_size() ==
                  format_.tile_count() + 1);
  }
  return absl::OkStatus();
}

absl::Status VerifierChecks::DmaMember12(
    const DmaInstructionField12Proto& m) const {
  // Without virtual channels, opcodes 2 and 3 have no further requirements in this part.
  if (!c_.virtual_channels) return absl::OkStatus();
  const OutfeedPart6Proto& sources = m.outfeed_part6();
  KORVEX_VERIFY(sources.virtual_channel_enables_size() ==
                c_.virtual_channel_count);
  KORVEX_VERIFY(sources.has_target_mode());
  if (sources.target_mode() == 1) {
    // The limit is how many ring words fit in one wide-memory row: 4 bytes per cell, 64 cells and
    // a 256-bit ring give 4 * 64 * 8 / 256 = 8. A width of 0 skips the division and gives a limit
    // of 0, which no positive count meets.
    const int64_t limit = c_.ring_data_width_bits > 0
                              ? int64_t{c_.wide_memory_bytes_per_cell} *
                                    c_.cells_per_tile * 8 /
                                    c_.ring_data_width_bits
                              : 0;
    KORVEX_VERIFY(sources.has_target_count() && sources.target_count() != 0 &&
                  sources.target_count() <= limit);
  }
  // dma_types_1_3_kind_7 moves the write loop index and the three row values into row_values_long;
  // without it that submessage must be absent.
  if (c_.dma_types_1_3_kind_7) {
    KORVEX_VERIFY(m.has_row_values_long());
    const auto& rows = m.row_values_long();
    KORVEX_VERIFY(rows.has_write_loop_index() && rows.has_row_value_first() &&
                  rows.has_row_value_second() && rows.has_row_value_third());
  } else {
    KORVEX_VERIFY(!m.has_row_values_long());
    KORVEX_VERIFY(m.has_write_loop_index() && m.has_row_value_first() &&
                  m.has_row_value_second() && m.has_row_value_third());
  }
  // The limit is exclusive: 14 bits give 16384, so 16383 is the largest value accepted. From 62
  // bits up it is clamped to INT64_MAX, since a shift by 63 or more does not fit a signed 64-bit
  // integer.
  const int64_t limit = c_.ring_row_value_bits >= 62
                            ? INT64_MAX
                            : int64_t{1} << c_.ring_row_value_bits;
  KORVEX_VERIFY(m.row_value_first() < limit && m.row_value_second() < limit &&
                m.row_value_third() < limit);
  KORVEX_VERIFY(m.bank_mask_size() == DieListLength());
  return absl::OkStatus();
}

// Opcodes 4 and 5 share this message, and the opcode is passed in because each adds a requirement:
// wide_to_narrow_option for 5, option_part for 4 on chips with narrow_to_wide_option.
absl::Status VerifierChecks::DmaMember13(
    int32_t opcode, const DmaInstructionField13Proto& m) const {
  KORVEX_VERIFY(m.has_narrow_inner_loop_index() && m.has_narrow_second_mode() &&
                m.has_wide_memory_load_store_loop_id());
  absl::Status status = WideMemoryLoopId(m.wide_memory_load_store_loop_id());
  if (!status.ok()) {
    return Annotate(status,
                    absl::StrCat("for wide_memory_load_store_loop_id()=",
                                 m.wide_memory_load_store_loop_id()));
  }
  if (opcode == 5) KORVEX_VERIFY(m.has_wide_to_narrow_option());
  if (c_.narrow_wide_parallelism > 1) {
    // rows & (rows - 1) clears the lowest set bit, so it is zero only for powers of two: with a
    // parallelism of 8, rows may be 1, 2, 4 or 8, while 6 & 5 = 4 fails. Zero would pass the bit
    // test, hence rows > 0 before it.
    const int32_t rows = m.rows_per_access();
    KORVEX_VERIFY(m.has_rows_per_access() && rows > 0 &&
                  (rows & (rows - 1)) == 0 &&
                  rows <= c_.narrow_wide_parallelism);
  }
  if (opcode == 4 && c_.narrow_to_wide_option) {
    KORVEX_VERIFY(m.has_option_part() && m.option_part().has_enabled() &&
                  m.option_part().has_value());
    // With the option enabled, a set narrow_inner_loop_index requires narrow_second_mode to be set
    // too. The other combinations are free.
    if (m.option_part().enabled() && m.narrow_inner_loop_index()) {
      KORVEX_VERIFY(m.narrow_second_mode());
    }
  }
  KORVEX_VERIFY(m.bank_mask_size() == DieListLength());
  return absl::OkStatus();
}

absl::Status VerifierChecks::DmaMember14(
    const DmaInstructionField14Proto& m) const {
  const bool indexed = c_.dma_option_156 || c_.dma_option_157;
  // Index mode 1 excludes the fill field altogether; otherwise it must be present, even if false.
  // The mode is read here before its own presence check, which follows in the indexed block.
  if (indexed && m.index_mode() == 1) {
    KORVEX_VERIFY(!m.has_fill());
  } else {
    KORVEX_VERIFY(m.has_fill());
    if (m.fill()) {
      KORVEX_VERIFY(m.has_input_bytes_per_iteration() &&
                    m.input_bytes_per_iteration() > 0 &&
                    m.has_output_bytes_per_iteration() &&
                    m.output_bytes_per_iteration() > 0);
      KORVEX_VERIFY(m.has_fill_loop_index() && m.has_two_byte_elements() &&
                    m.has_fill_pattern());
      // Two-byte elements may use any 16-bit pattern. For single bytes the low two bytes must
      // match: 0x4141 passes, and 0x4142 fails because 0x41 differs from 0x42.
      if (m.two_byte_elements()) {
        KORVEX_VERIFY(m.fill_pattern() < 65536);
      } else {
        KORVEX_VERIFY(((m.fill_pattern() >> 8) & 0xff) ==
                      (m.fill_pattern() & 0xff));
      }
    }
  }
  if (!c_.dma_option_168) KORVEX_VERIFY(!m.has_index_option_d());
  if (indexed) {
    KORVEX_VERIFY(m.has_index_mode());
    const int32_t mode = m.index_mode();
    if (mode == 1) {
      KORVEX_VERIFY(m.has_index_option_a() && m.has_index_option_b() &&
                    m.has_index_option_c());
    } else if (mode == 2 || mode == 3) {
      // Modes 2 and 3 need the byte counts to be present even without a fill, but only a fill
      // demands that they be positive.
      KORVEX_VERIFY(m.has_input_bytes_per_iteration() &&
                    m.has_output_bytes_per_iteration());
      KORVEX_VERIFY(c_.dma_option_168 ? m.has_index_option_d()
                                      : m.has_two_byte_elements());
    }
    // Register numbers run from 0 to count - 1. Mode 0 skips the test.
    if (mode != 0) {
      const uint32_t count = static_cast<uint32_t>(c_.tile_register_count);
      KORVEX_VERIFY(m.index_register_a() < count &&
                    m.index_register_c() < count &&
                    m.index_register_b() < count);
    }
  } else {
    // Presence is what is tested, so even a field explicitly set to its default value fails on a
    // chip with neither index option.
    KORVEX_VERIFY(!m.has_index_mode() && !m.has_index_option_a() &&
                  !m.has_index_option_b() && !m.has_index_register_a() &&
                  !m.has_index_register_c() && !m.has_index_option_c() &&
                  !m.has_index_register_b() && !m.has_index_option_d());
  }
  return absl::OkStatus();
}

absl::Status VerifierChecks::DmaMember15(
    const DmaInstructionField15Proto& m) const {
  KORVEX_VERIFY(m.has_block_loop_mask() && m.has_default_block_value() &&
                m.has_last_block_value() && m.has_wide_nest_size());
  KORVEX_VERIFY(m.bank_mask_size() == DieListLength());
  return absl::OkStatus();
}

// Sync flags are bounded by the loops of kScalar, while the traversal itself is checked as
// kPrologueScalar. The type is validated first because the row width rule and the last two rules
// depend on it.
absl::Status VerifierChecks::Infeed(const InfeedProto& infeed) const {
  const int32_t n = Loops(kScalar);
  KORVEX_VERIFY(infeed.has_infeed_type());
  const InfeedTypeProto& type = infeed.infeed_type();
  // The type message can be present with nothing chosen inside its oneof, which the check above
  // does not catch.
  if (type.type_case() == InfeedTypeProto::TYPE_NOT_SET) {
    return absl::InvalidArgumentError("No infeed type is set");
  }
  if (type.has_virtual_network()) {
    if (!c_.virtual_networks)
      return absl::InvalidArgumentError("Not supported");
    KORVEX_VERIFY(type.virtual_network().has_virtual_network());
  }
  KORVEX_VERIFY(infeed.sync_flag_configs_size() <= c_.infeed_sync_watch_limit);
  for (int i = 0; i < infeed.sync_flag_configs_size(); ++i) {
    absl::Status status = SyncFlagConfig(infeed.sync_flag_configs(i), n);
    if (!status.ok()) {
      return Annotate(status, absl::StrCat("for sync watcher index ", i));
    }
  }
  const TtuConfigProto& traversal = infeed.traversal();
  // Makes the two indexed accesses below valid. An absent traversal reads as an empty message and
  // fails here already.
  KORVEX_VERIFY(traversal.sync_producers_size() == 2);
  absl::Status status = SyncFlagRef(traversal.sync_producers(0), n);
  if (!status.ok()) return status;
  status = SyncFlagRef(traversal.sync_producers(1), n);
  if (!status.ok()) return Annotate(status, "for infeed sync flag");

  if (c_.virtual_channels) {
    KORVEX_VERIFY(infeed.has_channel_targets());
    const InfeedPart5Proto& targets = infeed.channel_targets();
    KORVEX_VERIFY(targets.virtual_channel_enables_size() ==
                  c_.virtual_channel_count);
    // A mask marked absent must really be empty; otherwise it needs the full tile_count() + 1
    // entries.
    if (infeed.tile_mask_absent() == 1) {
      KORVEX_VERIFY(targets.tile_enables_size() == 0);
    } else {
      KORVEX_VERIFY(targets.tile_enables_size() == format_.tile_count() + 1);
    }
    status = FeedLineCount(targets.line_size());
    if (status.ok()) status = FeedLineCount(targets.alternate_line_size());
    if (!status.ok()) return status;
    KORVEX_VERIFY(!infeed.has_ring_flag());
  } else {
    KORVEX_VERIFY(infeed.has_ring_flag() && infeed.has_ring_targets());
    KORVEX_VERIFY(infeed.ring_targets().tile_enables_size() ==
                  format_.tile_count() + 1);
  }

  KORVEX_VERIFY(infeed.has_traversal());
  status = TtuConfig(kPrologueScalar, traversal, 0, false);
  if (!status.ok()) return status;
  KORVEX_VERIFY(infeed.has_tile_mask_absent() && infeed.has_second_flag() &&
                infeed.flag_list_size() == 6);

  if (c_.virtual_channels) {
    KORVEX_VERIFY(!infeed.has_valid_line_size());
  } else {
    KORVEX_VERIFY(infeed.has_valid_line_size());
    status = ValidCount(infeed.valid_line_size());
    if (!status.ok()) {
      return Annotate(status, absl::StrCat("for valid_line_size()=",
                                           infeed.valid_line_size()));
    }
    int64_t row_bits;
    // Selects the row width of the destination memory. A virtual network has none, so on chips
    // without virtual channels it ends in the default case even though the type check accepted it.
    switch (type.type_case()) {
      case InfeedTypeProto::kWideMemory:
        row_bits = c_.parameter_memory_row_bits;
        break;
      case InfeedTypeProto::kNarrowMemory:
        row_bits = c_.activation_memory_row_bits;
        break;
      case InfeedTypeProto::kScalarMemory:
        row_bits = c_.scalar_memory_row_bits;
        break;
      default:
        return absl::UnimplementedError("VIRTUAL NETWORK is not implemented");
    }
    // Guards the division by row_bits / 8 below, which would be zero for widths under 8 and would
    // truncate for widths such as 12. The width comes from the chip configuration, not from the
    // instruction.
    if (row_bits % 8 != 0 || row_bits <= 0) {
      Fatal("Memory row width is not a whole number of bytes");
    }
    // The transfer must fill whole rows: with 4 bytes per cell and 64-bit rows, a line size of 3
    // gives 12 bytes and fails, while 4 gives 16 and passes.
    KORVEX_VERIFY(int64_t{c_.wide_memory_bytes_per_cell} *
                      infeed.valid_line_size() % (row_bits / 8) ==
                  0);
  }

  if (c_.paired_sync_flag_updates) {
    KORVEX_VERIFY(infeed.has_option_part() &&
                  infeed.option_part().has_enabled());
    // For scalar memory the option may be enabled only when the ring is exactly as wide as the
    // unified memory's primary access.
    if (type.has_scalar_memory() &&
        c_.ring_data_width_bits != c_.unified_primary_access_bits) {
      KORVEX_VERIFY(!infeed.option_part().enabled());
    }
    KORVEX_VERIFY(infeed.option_part().has_value());
  }
  // The channel is restricted only when the second sync producer is enabled, the one whose errors
  // are annotated as the infeed sync flag.
  if (c_.infeed_virtual_network_channel_rule && type.has_virtual_network() &&
      traversal.sync_producers(1).enabled()) {
    KORVEX_VERIFY(infeed.channel() == 1);
  }
  return absl::OkStatus();
}

absl::Status VerifierChecks::Outfeed(const OutfeedProto& outfeed) const {
  const int32_t n = Loops(kScalar);
  KORVEX_VERIFY(outfeed.sync_flag_configs_size() <=
                c_.outfeed_sync_watch_limit);
  for (const SyncFlagConfigProto& config : outfeed.sync_flag_configs()) {
    absl::Status status = SyncFlagConfig(config, n);
    if (!status.ok()) return status;
  }
  KORVEX_VERIFY(outfeed.has_traversal());
  KORVEX_VERIFY(outfeed.traversal().sync_producers_size() == 1);
  absl::Status status = SyncFlagRef(outfeed.traversal().sync_producers(0), n);
  if (!status.ok()) return status;
  // The flag list has two entries for each kScalar loop, so 8 loops would need 16.
  KORVEX_VERIFY(outfeed.has_mode_flag() && outfeed.flag_list_size() == 2 * n);
  // The configuration also decides the operand kind: kOutfeed with virtual channels, kScalar
  // without. Target mode and count must be absent here, whereas DmaMember12 requires the mode in
  // the same message type.
  if (c_.virtual_channels) {
    status = TtuConfig(kOutfeed, outfeed.traversal(), 0, false);
    if (!status.ok()) return status;
    KORVEX_VERIFY(outfeed.has_channel_sources());
    const OutfeedPart6Proto& sources = outfeed.channel_sources();
    KORVEX_VERIFY(sources.virtual_channel_enables_size() ==
                      c_.virtual_channel_count &&
                  !sources.has_target_mode() && !sources.has_target_count());
  } else {
    status = TtuConfig(kScalar, outfeed.traversal(), 0, false);
    if (!status.ok()) return status;
    // Checking the oneof case ensures that valid_line_size is the member set before its value is
    // read.
    KORVEX_VERIFY(outfeed.targets_case() == OutfeedProto::kValidLineSize);
    status = ValidCount(outfeed.valid_line_size());
    if (!status.ok()) return status;
  }
  KORVEX_VERIFY(outfeed.has_outfeed_type());
  const OutfeedField7Proto& type = outfeed.outfeed_type();
  if (type.type_case() == OutfeedField7Proto::TYPE_NOT_SET) {
    return absl::InvalidArgumentError("No outfeed type is set");
  }
  if (type.has_virtual_network()) {
    if (!c_.virtual_networks)
      return absl::InvalidArgumentError("Not supported");
    KORVEX_VERIFY(type.virtual_network().has_virtual_network());
  }
  if (c_.virtual_channels) KORVEX_VERIFY(outfeed.has_global_word_address());
  return absl::OkStatus();
}

}  // namespace korvex::isa::internal
