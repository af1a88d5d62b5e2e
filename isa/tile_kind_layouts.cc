// Bit layouts of the tile instruction kinds, the sync instructions and the
// infeed and outfeed.

#include <algorithm>
#include <map>

#include "absl/base/casts.h"
#include "isa/encoding_layouts.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_queries.h"
#include "support/check.h"

namespace korvex::isa::internal {
namespace {

// Integer part of log2 of a positive value.
int32_t FloorLog2(int32_t value) {
  // Counts the right shifts needed to reach 1: 8 gives 3, and 5 goes to 2 and then 1, giving 2.
  // Zero and negative values skip the loop and give 0.
  int32_t log = 0;
  while (value > 1) {
    value >>= 1;
    ++log;
  }
  return log;
}

}  // namespace

// The order of the calls is the bit order of the record, while most widths come from config_.
// Moving a line changes the encoding even though the code still compiles.
void LayoutWriter::SyncFlagOperation(const InstructionProto& instruction) {
  const SyncFlagOperationProto& op = instruction.sync_flag_operation();
  TileHeader(26, instruction);
  Bools(op.flag_mask(), config_.sync_flags_per_tile);
  Bools(op.flag_bank_mask(), BankBits());
  out_.Append(op.flag_value(), config_.sync_flag_bits);
  Bools(op.pipeline_mask(), config_.sync_wait_units);
  Bools(op.pipeline_bank_mask(), BankBits());
  Bools(op.token_flags(), 2);
  // Not range-checked by the verifier: only the low bits are encoded.
  out_.AppendMasked(static_cast<uint32_t>(op.token_flag_value()),
                    config_.sync_flag_bits);
  out_.AppendBit(op.fence_bit_a());
  out_.AppendBit(op.fence_bit_b());
  out_.Append(op.fence_mode_a(), 1);
  out_.Append(op.fence_mode_b(), 1);
  // Without virtual channels nothing is written in place of these fields, so the record is shorter
  // instead of zero-padded.
  if (config_.virtual_channels) {
    Bools(op.virtual_channel_mask(), config_.virtual_channel_count);
    out_.AppendBit(op.subscribe());
    out_.AppendBit(op.increment_global_token_a());
    out_.AppendBit(op.increment_global_token_b());
  }
}

void LayoutWriter::TileRegisterAccess(const InstructionProto& instruction) {
  const TileRegisterAccessProto& access = instruction.tile_register_access();
  const int32_t wr = TileRegisterWidth();
  TileHeader(27, instruction);
  out_.Append(access.direction(), 1);
  out_.Append(access.memory_address(), Width(kTileDma));
  // Stored minus one, so that wr bits reach 2^wr registers: a count of 1 is written as 0. The
  // count must therefore be at least 1.
  out_.Append(access.register_count() - 1, wr);
  out_.Append(access.first_register(), wr);
  out_.AppendBit(access.from_immediate());
  // As wide as one narrow memory row, for instance 128 bits for rows of 16 bytes. It is written
  // even when from_immediate is false, which keeps the later fields in place.
  out_.Append(access.immediate_value(), config_.narrow_memory_row_bytes * 8);
  out_.AppendBit(access.trace_registers());
  out_.Append(access.scalar_register(), r_);
  out_.Append(access.value_source(), 2);
  Bools(access.bank_enables(), config_.threads_per_tile);
}

// The two tile masks have one bit for each of the t_ tiles and then for each global sync token, so
// their length changes with either count.
void LayoutWriter::GlobalSyncToken(const GlobalSyncTokenProto& token) {
  const int32_t endpoints = t_ + config_.global_sync_token_count;
  const int32_t counters = config_.global_sync_counter_count;
  const int32_t bits = config_.global_sync_bits;
  Bools(token.tile_mask_a(), endpoints);
  Bools(token.counter_reset_mask(), counters);
  out_.Append(token.counter_reset_value(), bits);
  out_.Append(token.auxiliary_value(), bits);
  Bools(token.tile_mask_b(), endpoints);
  // One value per counter (a later condition on a counter wins), then the
  // mask of the counters named.
  std::vector<int32_t> values(std::max(counters, 0), 0);
  // Bit c records that some condition names counter c. It is needed because a condition on the
  // value 0 would otherwise look the same as no condition.
  uint64_t named = 0;
  for (const GlobalSyncTokenField6Proto& condition :
       token.counter_conditions()) {
    const int32_t counter = condition.counter();
    // Checked before the counter is used as an index and as a shift amount; shifting a 64-bit
    // value by 64 or more is undefined.
    if (counter < 0 || counter >= counters || counter >= 64) {
      Fatal("Global sync condition names no counter");
    }
    values[counter] = condition.value();
    named |= uint64_t{1} << counter;
  }
  // With four counters and the conditions (1, 5), (1, 7) and (3, 2), this writes the values 0, 7,
  // 0, 2 and then the mask bits 0, 1, 0, 1, starting at counter 0.
  for (int32_t value : values) out_.Append(value, bits);
  for (int32_t c = 0; c < counters; ++c) out_.AppendBit((named >> c) & 1);
  Bools(token.mode_mask(), 5);
  if (config_.virtual_channels) {
    out_.AppendBit(token.increment_global_token_a());
    out_.AppendBit(token.increment_global_token_b());
  }
  if (config_.preemption_supported) out_.AppendBit(token.preempt());
}

// The record has a fixed number of watch slots. With a limit of 3 and two flags, two entries are
// written and one empty one fills up; flags past the limit are not encoded. Filled and empty slots
// take the same n.
void LayoutWriter::SyncWatcher(const SyncWatcherProto& watcher) {
  const int32_t n = Loops(kPopInput);
  out_.Append(watcher.queue(), 1);
  Traversal(kPopInput, watcher.traversal(), 0);
  SyncEntry(watcher.traversal(), 0, n);
  for (int32_t i = 0; i < config_.sync_watcher_entry_limit; ++i) {
    if (i < watcher.watch_sync_flags_size()) {
      SyncConfigA(watcher.watch_sync_flags(i), n);
    } else {
      EmptySyncConfigA(n);
    }
  }
}

// Infeed and Outfeed call this right after their type code. A given network is written whatever
// the configuration says; without one, zeros hold its place only if the configuration has virtual
// networks, and otherwise the field does not exist.
void LayoutWriter::FeedTypeOperand(bool is_network, int32_t network) {
  const int32_t width = FieldWidth(config_.virtual_network_count);
  if (is_network) {
    out_.Append(network, width);
  } else if (config_.virtual_networks) {
    out_.AppendZeros(width);
  }
}

void LayoutWriter::Infeed(const InfeedProto& infeed) {
  // This loop count sizes the sync entries and watch slots, although the traversal itself is laid
  // out as kPrologueScalar.
  const int32_t n = Loops(kScalar);
  const InfeedTypeProto& type = infeed.infeed_type();
  out_.Append(InfeedTypeCode(type), FieldWidth(config_.infeed_kind_count));
  FeedTypeOperand(type.has_virtual_network(),
                  type.virtual_network().virtual_network());
  Traversal(kPrologueScalar, infeed.traversal(), 0);
  // Two sync entries are taken from the one traversal, numbers 0 and 1; the outfeed has only
  // number 0.
  SyncEntry(infeed.traversal(), 0, n);
  SyncEntry(infeed.traversal(), 1, n);
  for (int32_t i = 0; i < config_.infeed_sync_watch_limit; ++i) {
    if (i < infeed.sync_flag_configs_size()) {
      SyncConfigA(infeed.sync_flag_configs(i), n);
    } else {
      EmptySyncConfigA(n);
    }
  }
  out_.Append(infeed.channel(), config_.global_sync_bits);
  // The targets take one of two forms, chosen by the configuration and not by which field of the
  // message is set. The ring form has one enable bit more than there are tiles.
  if (config_.virtual_channels) {
    TileSet(infeed.channel_targets(), kScalar);
  } else {
    out_.Append(infeed.ring_flag(), 1);
    Bools(infeed.ring_targets().tile_enables(), t_ + 1);
  }
  out_.Append(infeed.tile_mask_absent(), 1);
  out_.Append(infeed.second_flag(), 1);
  // Exactly six bits: a list of 1, 1 is written as 1, 1, 0, 0, 0, 0, and entries after the sixth
  // are ignored.
  for (int i = 0; i < 6; ++i) {
    out_.Append(i < infeed.flag_list_size() ? infeed.flag_list(i) : 0, 1);
  }
  // Only ring mode carries a line size, stored minus one, so it must be at least 1.
  if (!config_.virtual_channels) {
    out_.Append(infeed.valid_line_size() - 1,
                FieldWidth(config_.cells_per_tile));
  }
  if (config_.paired_sync_flag_updates) {
    out_.AppendBit(infeed.option_part().enabled());
    out_.Append(infeed.option_part().value(), 8);
  }
}

void LayoutWriter::Outfeed(const OutfeedProto& outfeed) {
  // The sync records are sized for kScalar in both modes, even when the traversal below uses
  // kOutfeed.
  const int32_t n = Loops(kScalar);
  Traversal(config_.virtual_channels ? kOutfeed : kScalar, outfeed.traversal(),
            0);
  SyncEntry(outfeed.traversal(), 0, n);
  for (int32_t i = 0; i < config_.outfeed_sync_watch_limit; ++i) {
    if (i < outfeed.sync_flag_configs_size()) {
      SyncConfigA(outfeed.sync_flag_configs(i), n);
    } else {
      EmptySyncConfigA(n);
    }
  }
  out_.Append(outfeed.mode_flag(), 1);
  for (int i = 0; i < 6; ++i) {
    out_.Append(i < outfeed.flag_list_size() ? outfeed.flag_list(i) : 0, 1);
  }
  if (!config_.virtual_channels) {
    // Reading a oneof member that is not set gives its default, so without this check a missing
    // size would be encoded as if it had been given.
    if (outfeed.targets_case() != OutfeedProto::kValidLineSize) {
      Fatal("Ring-mode outfeed without a valid line size");
    }
    out_.Append(outfeed.valid_line_size() - 1,
                FieldWidth(config_.cells_per_tile));
  } else {
    Bools(outfeed.channel_sources().virtual_channel_enables(),
          config_.virtual_channel_count);
  }
  const OutfeedField7Proto& type = outfeed.outfeed_type();
  out_.Append(OutfeedTypeCode(type), FieldWidth(config_.outfeed_kind_count));
  FeedTypeOperand(type.has_virtual_network(),
                  type.virtual_network().virtual_network());
  if (config_.virtual_channels) {
    // The row size is tested first so that the remainder cannot divide by zero. A remainder must
    // be refused because the division below would silently drop the partial row.
    if (config_.narrow_memory_row_bytes <= 0 ||
        config_.narrow_memory_bytes % config_.narrow_memory_row_bytes != 0) {
      Fatal("Narrow memory size is not a whole number of rows");
    }
    // Counts the rows of narrow memory over all tiles. The cast comes before the multiplication by
    // t_, so the product is formed in 64 bits. The width is then taken from words + 1, the number
    // of values from 0 to words inclusive.
    const int64_t words =
        static_cast<int64_t>(config_.narrow_memory_bytes /
                             config_.narrow_memory_row_bytes) *
        t_;
    out_.Append(outfeed.global_word_address(), FieldWidth(words + 1));
  }
}

// Only coefficients within a row are padded. Rows and breakpoints are written as many as the
// message holds, so their numbers set the length of the record.
void LayoutWriter::SplineCoefficients(const InstructionProto& instruction) {
  const SplineCoefficientsProto& spline = instruction.spline_coefficients();
  const int32_t words = config_.spline_coefficient_words;
  TileHeader(25, instruction);
  for (const SplineCoefficientsField1Proto& row : spline.rows()) {
    for (float coefficient : row.coefficients()) {
      // Writes the bit pattern of the float, not its converted value: 1.0 goes out as 0x3F800000.
      out_.Append(absl::bit_cast<uint32_t>(coefficient), 32);
    }
    // Brings a short row up to words + 1 coefficients. With words = 3 and two coefficients, 32 *
    // (3 - 2 + 1) = 64 zero bits make four in total. A row that already has words + 1 needs none.
    if (row.coefficients_size() <= words) {
      out_.AppendZeros(int64_t{32} * (words - row.coefficients_size() + 1));
    }
  }
  for (float breakpoint : spline.breakpoints()) {
    out_.Append(absl::bit_cast<uint32_t>(breakpoint), 32);
  }
  // Counts from 2 to words + 1 become 0 to words - 1, which is words different values.
  out_.Append(spline.coefficient_count_minus_two(), FieldWidth(words));
  Bools(spline.bank_enables(), BankBits());
}

// The 25 in the name is not the opcode: this kind is written under 28, while 25 belongs to the
// spline coefficients.
void LayoutWriter::Kind25(const InstructionProto& instruction) {
  const InstructionKind25Proto& kind25 = instruction.kind_25();
  TileHeader(28, instruction);
  out_.Append(kind25.mode(), 1);
  // The mode has its bit in the layout, but 0 is the only value accepted.
  if (kind25.mode() != 0) Fatal("Instruction kind 25 with mode 1");
  Traversal(kGlobalIndex, kind25.traversal(), 0);
  Bools(kind25.enables(), BankBits());
}

// The variant, 0 to 6, selects the fields in both parts below, while the header takes its opcode
// from InstructionOpcode. Both parts append to the same output, so the sync part has to come
// before the tail.
void LayoutWriter::Dma(const InstructionProto& instruction) {
  const DmaInstructionProto& dma = instruction.dma();
  const int32_t variant = dma.dma_opcode();
  TileHeader(InstructionOpcode(instruction), instruction);
  DmaSyncPart(dma, variant);
  DmaTail(dma, variant);
}

// Writes the traversals the variant uses, the mode bit, the sync entries and then a fixed number
// of sync flag slots. The slots left over are filled with empty entries of the same shape, so the
// number of flags in use does not move the tail. An unknown variant writes nothing.
void LayoutWriter::DmaSyncPart(const DmaInstructionProto& dma,
                               int32_t variant) {
  // Writes one list into its own budget: with a budget of 4 and one flag, one entry and three
  // empty ones. A longer list is refused, not cut.
  auto flags_b = [&](const auto& list, int32_t budget, int32_t n,
                     bool side_bit) {
    if (list.size() > budget) Fatal("More DMA sync flags than the budget");
    for (const SyncFlagConfigProto& config : list) {
      SyncConfigB(config, n, side_bit);
    }
    for (int32_t i = list.size(); i < budget; ++i)
      EmptySyncConfigB(n, side_bit);
  };
  switch (variant) {
    case 0:
    case 6: {
      const int32_t r = format_.DmaReadOperandKind(variant);
      const int32_t w = format_.DmaWriteOperandKind(variant);
      // Flags of the read and the write side sit in slots of one shape, so they are sized by the
      // larger loop count: 4 and 6 loops give 6.
      const int32_t n = std::max(Loops(r), Loops(w));
      Traversal(r, dma.read(), 0);
      Traversal(w, dma.write(), 0);
      out_.Append(dma.dma_mode(), 1);
      SyncEntry(dma.read(), 0, Loops(r));
      SyncEntry(dma.write(), 0, Loops(w));
      if (variant == 0) {
        const int32_t budget = config_.mesh_sync_flag_budget;
        // Reads and writes draw on one budget here: with 4 slots, three reads and two writes are
        // refused although either list would fit alone. Variant 6 below gives each side a budget
        // of its own.
        if (dma.read_sync_flags_size() + dma.write_sync_flags_size() > budget) {
          Fatal("More DMA sync flags than the budget");
        }
        for (const auto& config : dma.read_sync_flags()) {
          SyncConfigB(config, n, true);
        }
        for (const auto& config : dma.write_sync_flags()) {
          SyncConfigB(config, n, true);
        }
        for (int32_t i =
                 dma.read_sync_flags_size() + dma.write_sync_flags_size();
             i < budget; ++i) {
          EmptySyncConfigB(n, true);
        }
      } else {
        flags_b(dma.read_sync_flags(), config_.narrow_read_sync_flag_budget, n,
                false);
        flags_b(dma.write_sync_flags(), config_.narrow_write_sync_flag_budget,
                n, false);
      }
      return;
    }
    case 1: {
      // Only the read side is encoded. Its traversal supplies two sync entries, 0 and 1, where the
      // other variants take one from each traversal they use.
      const int32_t r = format_.DmaReadOperandKind(1);
      const int32_t nr = Loops(r);
      Traversal(r, dma.read(), 0);
      out_.Append(dma.dma_mode(), 1);
      SyncEntry(dma.read(), 0, nr);
      SyncEntry(dma.read(), 1, nr);
      flags_b(dma.read_sync_flags(), config_.ring_read_sync_flag_budget, nr,
              true);
      return;
    }
    case 2:
    case 3: {
      // Only the write side is encoded; the read traversal and its flags are not looked at.
      const int32_t w = format_.DmaWriteOperandKind(variant);
      const int32_t nw = Loops(w);
      Traversal(w, dma.write(), 0);
      out_.Append(dma.dma_mode(), 1);
      SyncEntry(dma.write(), 0, nw);
      // A consumer that names its rows directly may carry more entries than
      // the budget; only the first ones are encoded.
      const int32_t budget = config_.ring_write_sync_flag_budget;
      // The smaller of the two numbers also covers a short list: with a budget of 4 and three
      // flags, three are written and one empty slot follows.
      const int32_t present =
          std::min<int32_t>(budget, dma.write_sync_flags_size());
      for (int32_t i = 0; i < present; ++i) {
        SyncConfigB(dma.write_sync_flags(i), nw, true);
      }
      for (int32_t i = present; i < budget; ++i) EmptySyncConfigB(nw, true);
      return;
    }
    case 4:
    case 5: {
      const int32_t r = format_.DmaReadOperandKind(variant);
      const int32_t w = format_.DmaWriteOperandKind(variant);
      // This index reaches only one traversal, the read in variant 4 and the write in variant 5;
      // the other side gets 0. If narrow_wide is unset, as it can be in the wide form of variant
      // 4, the default message is read.
      const int32_t x = dma.narrow_wide().narrow_inner_loop_index() ? 1 : 0;
      const int32_t n = std::max(Loops(r), Loops(w));
      Traversal(r, dma.read(), variant == 4 ? x : 0);
      Traversal(w, dma.write(), variant == 5 ? x : 0);
      out_.Append(dma.dma_mode(), 1);
      // Only the write side has a sync entry in these two variants, although flags of both sides
      // share the slots below.
      SyncEntry(dma.write(), 0, Loops(w));
      const int32_t budget = config_.narrow_wide_sync_flag_budget;
      const int32_t used =
          dma.read_sync_flags_size() + dma.write_sync_flags_size();
      if (used > budget) Fatal("More DMA sync flags than the budget");
      for (const auto& config : dma.read_sync_flags()) {
        SyncConfigB(config, n, true);
      }
      for (const auto& config : dma.write_sync_flags()) {
        SyncConfigB(config, n, true);
      }
      for (int32_t i = used; i < budget; ++i) EmptySyncConfigB(n, true);
      return;
    }
    default:
      return;
  }
}

// Appends the fields that belong to one variant alone, after the sync part. Several cases return
// early or share code, so a field added to one of them may also appear in another.
void LayoutWriter::DmaTail(const DmaInstructionProto& dma, int32_t variant) {
  const int32_t wr = TileRegisterWidth();
  switch (variant) {
    case 0: {
      const DmaInstructionField10Proto& mesh = dma.mesh();
      if (mesh.has_raw_byte_list()) {
        for (char byte : mesh.raw_byte_list().raw_bytes()) {
          // The cast matters where char is signed: a byte of 0xFF would otherwise widen to -1
          // instead of 255.
          out_.Append(static_cast<uint8_t>(byte), 8);
        }
        // The count follows the bytes, and it is the message's own field, not the length of the
        // string. Zero up to the full length makes length + 1 values.
        out_.Append(mesh.raw_byte_list().raw_byte_count(),
                    FieldWidth(config_.dma_byte_string_length + 1));
      } else {
        // Without a raw list, one bit says whether a byte list is set, followed by the low bits of
        // its value, as many as a narrow memory row holds.
        out_.AppendBit(mesh.has_byte_list());
        out_.AppendMasked(static_cast<uint32_t>(mesh.byte_list_value()),
                          config_.narrow_memory_row_bytes * 8);
      }
      if (config_.tile_mesh) out_.AppendBit(mesh.forward());
      // Any one of the four options brings in both fields, and having several of them on does not
      // repeat the fields.
      if (config_.dma_option_125 || config_.dma_option_126 ||
          config_.dma_option_127 || config_.dma_option_128) {
        out_.Append(mesh.channel_mode(), 2);
        out_.AppendBit(mesh.channel_mode_flag());
      }
      return;
    }
    case 1: {
      const DmaInstructionField11Proto& ring = dma.to_ring();
      // Chooses between channel targets and ring targets by configuration, with the same t_ + 1
      // ring enables as the infeed.
      if (config_.virtual_channels) {
        TileSet(ring.infeed_part5(), kTileDma);
      } else {
        out_.Append(ring.ring_option(), 1);
        Bools(ring.infeed_part6().tile_enables(), t_ + 1);
      }
      return;
    }
    case 2:
    case 3: {
      // In ring mode variants 2 and 3 have no tail at all.
      if (!config_.virtual_channels) return;
      const DmaInstructionField12Proto& ring = dma.from_ring();
      const OutfeedPart6Proto& sources = ring.outfeed_part6();
      Bools(sources.virtual_channel_enables(), config_.virtual_channel_count);
      out_.AppendBit(sources.target_mode() != 0);
      // The width is derived from how many ring-wide words the wide memory of a tile holds: 4096
      // bytes per cell, 64 cells and a ring of 512 bits give 4096 * 64 * 8 / 512 = 4096. The
      // product starts in 64 bits to avoid overflow, and a ring width of 0 gives a field of no
      // bits instead of a division by zero.
      const int32_t d =
          config_.ring_data_width_bits > 0
              ? FieldWidth(int64_t{config_.wide_memory_bytes_per_cell} *
                           config_.cells_per_tile * 8 /
                           config_.ring_data_width_bits)
              : 0;
      // Mode 0 has no target count, but its zeros keep the row fields below at the same position
      // as in mode 1, where the count is stored minus one.
      if (sources.target_mode() == 0) {
        out_.AppendZeros(d);
      } else if (sources.target_mode() == 1) {
        out_.Append(sources.target_count() - 1, d);
      }
      const int32_t loop_width = FieldWidth(Loops(kTileDma));
      if (ring.has_row_values_long()) {
        const DmaInstructionField12Field12Proto& rows = ring.row_values_long();
        // The long form widens the three row values by bits derived from the ring width in bytes,
        // 64 for a ring of 512 bits. The loop index keeps the same width in both forms.
        const int32_t width = config_.ring_row_value_bits +
                              FieldWidth(config_.ring_data_width_bits / 8);
        out_.Append(rows.write_loop_index(), loop_width);
        out_.Append(rows.row_value_first(), width);
        out_.Append(rows.row_value_second(), width);
        out_.Append(rows.row_value_third(), width);
      } else {
        out_.Append(ring.write_loop_index(), loop_width);
        out_.Append(ring.row_value_first(), config_.ring_row_value_bits);
        out_.Append(ring.row_value_second(), config_.ring_row_value_bits);
        out_.Append(ring.row_value_third(), config_.ring_row_value_bits);
      }
      Bools(ring.bank_mask(), BankBits());
      return;
    }
    case 4:
      // Variant 4 has two forms. This one writes its own fields and returns; the other falls
      // through to the code shared with variant 5.
      if (dma.has_narrow_to_wide_wide_form()) {
        const DmaInstructionField15Proto& wide = dma.narrow_to_wide_wide_form();
        // The width is divided by 8 further down, where a group of 20 bits would be counted as 2
        // bytes.
        if (config_.element_group_bits % 8 != 0) {
          Fatal("Element group width is not a whole number of bytes");
        }
        out_.Append(wide.block_loop_mask(), Loops(kTileByteNarrowAddressDma));
        // Both block values are stored minus one, so they must be at least 1; the default comes
        // before the last.
        out_.Append(wide.default_block_value() - 1,
                    FieldWidth(config_.cells_per_tile));
        out_.Append(wide.last_block_value() - 1,
                    FieldWidth(config_.cells_per_tile));
        if (config_.narrow_to_wide_option) {
          out_.AppendBit(wide.option_part().enabled());
          out_.Append(wide.option_part().value(), 8);
        }
        out_.Append(wide.wide_nest_size() - 1,
                    FieldWidth(config_.element_group_bits / 8));
        Bools(wide.bank_mask(), BankBits());
        return;
      }
      [[fallthrough]];
    case 5: {
      const DmaInstructionField13Proto& narrow = dma.narrow_wide();
      // The shared part differs at two points: variant 5 starts with this extra bit, and variant 4
      // may carry an option part near the end.
      if (variant == 5) out_.AppendBit(narrow.wide_to_narrow_option());
      out_.AppendBit(narrow.narrow_inner_loop_index());
      out_.AppendBit(narrow.narrow_second_mode());
      out_.Append(narrow.wide_memory_load_store_loop_id(),
                  FieldWidth(Loops(kTileDmaNarrowMemory) + 1));
      // Goes out as a floor of log2: 4 rows are written as 2, and 6 rows would be too, so only
      // powers of two are kept exactly. Without parallel access the field is left out.
      if (config_.narrow_wide_parallelism > 1) {
        out_.Append(
            FloorLog2(narrow.rows_per_access()),
            FieldWidth(FieldWidth(config_.narrow_wide_parallelism) + 1));
      }
      if (variant == 4 && config_.narrow_to_wide_option) {
        out_.AppendBit(narrow.option_part().enabled());
        out_.Append(narrow.option_part().value(), 8);
      }
      Bools(narrow.bank_mask(), BankBits());
      return;
    }
    case 6: {
      const DmaInstructionField14Proto& n2n = dma.narrow_to_narrow();
      const int32_t w6 = Width(kTileByteNarrowAddressDma);
      const int32_t l6 = FieldWidth(Loops(kTileByteNarrowAddressDma));
      const bool indexed = config_.dma_option_156 || config_.dma_option_157;
      out_.Append(n2n.input_bytes_per_iteration(), w6);
      out_.Append(n2n.output_bytes_per_iteration(), w6);
      out_.AppendBit(n2n.fill());
      // Both branches write l6 + 1 + 16 bits, so the index fields after them start at the same
      // place.
      if (n2n.fill()) {
        out_.Append(n2n.fill_loop_index(), l6);
        out_.AppendBit(n2n.two_byte_elements());
        out_.Append(n2n.fill_pattern(), 16);
      } else {
        out_.AppendZeros(l6);
        // Outside a fill, the element size bit is set only for index modes 2 and 3, and only if
        // dma_option_168 is off. In any other case it is 0 even when the message asks for two-byte
        // elements.
        out_.AppendBit(indexed &&
                       (n2n.index_mode() == 2 || n2n.index_mode() == 3) &&
                       !config_.dma_option_168 && n2n.two_byte_elements());
        out_.AppendZeros(16);
      }
      if (indexed) {
        out_.Append(n2n.index_mode(), 2);
        // Mode 0 writes as many zeros as the other modes write fields. With wr = 5 that is 3 + 3 +
        // 10 + 2 + 5 = 23 bits, or 26 with dma_option_168. A field added above must be added to
        // this sum as well. Register c is written before register b.
        if (n2n.index_mode() != 0) {
          out_.Append(n2n.index_option_a(), 3);
          out_.Append(n2n.index_option_b(), 3);
          out_.Append(n2n.index_register_a(), wr);
          out_.Append(n2n.index_register_c(), wr);
          out_.Append(n2n.index_option_c(), 2);
          out_.Append(n2n.index_register_b(), wr);
          if (config_.dma_option_168) out_.Append(n2n.index_option_d(), 3);
        } else {
          out_.AppendZeros(3 + 3 + 2 * wr + 2 + wr +
                           (config_.dma_option_168 ? 3 : 0));
        }
      }
      return;
    }
    default:
      return;
  }
}

void LayoutWriter::TensorOperation(const InstructionProto& instruction) {
  const TensorOperationProto& op = instruction.tensor_operation();
  const TensorOperationField20Proto& od = op.operation();
  const TensorOperationField21Proto& x = op.nlu();
  // The operation type serves as the header opcode and also selects fields further down, where 5,
  // 7 and 11 are treated specially.
  const int32_t opcode = CheckedRange1To12B(od.type());
  // Loop masks below take n15 bits, one for each main operation loop, while loop indices take l15
  // bits.
  const int32_t n15 = Loops(kMainOperation);
  const int32_t l15 = FieldWidth(n15);

  TileHeader(opcode, instruction);
  MainOperationCounts(op.main_operation());
  Traversal(kNarrowMemory, op.read(), op.read_inner_loop_index());
  Traversal(kNarrowMemory, op.memory_write(), 0);
  // The parameters come from narrow or wide memory depending on the configuration. Only the narrow
  // form passes its inner loop index on to the traversal.
  if (config_.tensor_op_narrow_operand) {
    Traversal(kNarrowMemory, op.wide_memory_read_for_parameters(),
              op.parameters_inner_loop_index());
  } else {
    Traversal(kWideMemory, op.wide_memory_read_for_parameters(), 0);
  }
  Traversal(kWideMemory, op.wide_memory_read_for_sums(), 0);
  // This order is not that of the traversals above: the write comes first, and the read comes
  // last, if the configuration has it at all.
  SyncEntry(op.memory_write(), 0, n15);
  SyncEntry(op.wide_memory_read_for_parameters(), 0, n15);
  SyncEntry(op.wide_memory_read_for_sums(), 0, n15);
  if (config_.activation_read_sync_producer) SyncEntry(op.read(), 0, n15);

  const int32_t slots = config_.tensor_op_sync_update_slots;
  // Too many flags are refused before anything is written for them; fewer are filled up to the
  // slot count, so the fields below do not move with the number of flags.
  if (op.sync_flags_size() > slots) Fatal("More sync flags than slots");
  for (const SyncFlagConfigProto& config : op.sync_flags()) {
    SyncConfigB(config, n15, false);
  }
  for (int32_t i = op.sync_flags_size(); i < slots; ++i) {
    EmptySyncConfigB(n15, false);
  }

  out_.AppendBit(op.option_flag());
  out_.Append(op.option_value_7bit(), 7);
  out_.Append(op.option_value_10bit(), 10);

  out_.AppendBit(od.flag_27());
  out_.AppendBit(od.aligned_read());
  out_.Append(od.output_mode(), config_.tensor_op_option_206 ? 2 : 1);
  out_.AppendBit(od.output_flag());
  if (config_.sparse_matmul_supported) out_.Append(od.mode_39(), 2);

  Bools(op.bank_enables(), BankBits());

  if (config_.tensor_op_option_144 || config_.tensor_op_option_145 ||
      config_.tensor_op_option_155 || config_.tensor_op_option_161) {
    // The field is made wide enough for the option with the most values: 144 with 161 gives 4, and
    // 155 with either gives 6. With none of the options on, the field is absent.
    int32_t values = 0;
    if (config_.tensor_op_option_144 || config_.tensor_op_option_145) {
      values = std::max(values, 3);
    }
    if (config_.tensor_op_option_155) values = std::max(values, 6);
    if (config_.tensor_op_option_161) values = std::max(values, 4);
    int32_t mode;
    // Opcode 7 uses operator b only if option 161 is on and otherwise falls through to operator a.
    // An operator that is not set is encoded as 0.
    if (opcode == 7 && config_.tensor_op_option_161) {
      mode = od.has_cell_operator_b() ? od.cell_operator_b() : 0;
    } else if (opcode == 11) {
      mode = od.has_cell_operator_c() ? od.cell_operator_c() : 0;
    } else {
      mode = od.has_cell_operator_a() ? od.cell_operator_a() : 0;
    }
    out_.Append(mode, FieldWidth(values));
  }

  const int32_t format_width = FieldWidth(config_.supported_mode_count_a);
  // Opcode 11 has a data type of its own in a fixed 2 bits, so this field can differ in width
  // between opcodes of one configuration.
  if (opcode == 11) {
    out_.Append(od.has_type11_data_type() ? od.type11_data_type() : 0, 2);
  } else {
    out_.Append(od.has_activation_data_type() ? od.activation_data_type() : 0,
                format_width);
  }
  out_.Append(od.parameter_data_type(), format_width);
  // Set for the value 1 alone; any other value is written as 0.
  out_.AppendBit(od.z_alignment_scaled() == 1);
  out_.Append(od.arithmetic_mode(), config_.macs_per_cell);
  out_.AppendBit(od.parameter_window());
  out_.Append(od.window_16bit(), 16);
  out_.Append(od.value_16bit(), 16);

  // The three window fields are sized by the rows of wide memory in a cell, extra memory included:
  // 1048576 bytes over 64 cells and 16 bytes per row give 1024. Both divisors are tested first,
  // and if either is not positive the fields take no bits.
  const int32_t window_width =
      config_.cells_per_tile > 0 && config_.wide_memory_bytes_per_cell > 0
          ? FieldWidth(
                (config_.extra_wide_memory_bytes + config_.wide_memory_bytes) /
                config_.cells_per_tile / config_.wide_memory_bytes_per_cell)
          : 0;
  // The order is end, size, start, not the order in which a window is usually given.
  out_.Append(od.parameter_window_end(), window_width);
  out_.Append(od.parameter_window_size(), window_width);
  out_.Append(od.parameter_window_start(), window_width);
  out_.Append(od.flag_38(), 1);

  out_.Append(op.z_out_block_loop_index(), l15);
  out_.Append(op.loop_mask_attribute14(), n15);
  if (config_.tensor_op_option_111) out_.Append(op.auxiliary_loop_mask(), n15);
  // Option 200 takes these three fields away again, but not the inner loop bits further down,
  // which depend on option 112 alone.
  if (config_.tensor_op_option_112 && !config_.tensor_op_option_200) {
    out_.Append(op.loop_mask_attribute15(), n15);
    out_.Append(op.last_attribute15_block_valid_count() - 1,
                FieldWidth(config_.cells_per_group));
    out_.Append(op.default_attribute15_block_valid_count() - 1,
                FieldWidth(config_.cells_per_group));
  }
  const int32_t count_width = FieldWidth(config_.cells_per_tile);
  // The count for the last block comes before the default one. Both are stored minus one, so 64
  // cells are written as 63 and a count must be at least 1.
  out_.Append(op.last_z_out_block_valid_count() - 1, count_width);
  out_.Append(op.default_z_out_block_valid_count() - 1, count_width);
  if (config_.tensor_op_narrow_operand) out_.AppendBit(od.flag_37());
  if (config_.tensor_op_option_112) {
    // Only whether an inner loop index is nonzero is recorded here.
    out_.AppendBit(op.read_inner_loop_index() != 0);
    out_.AppendBit(op.parameters_inner_loop_index() != 0);
    out_.AppendBit(op.main_operation_inner_loop_index() != 0);
  }

  if (config_.tensor_op_option_166) {
    out_.AppendMasked(static_cast<uint32_t>(x.value_17()), 32);
  }
  if (config_.tensor_op_option_165) {
    out_.Append(x.mode_16(), 3);
    out_.Append(x.mode_15(), 3);
  }
  if (config_.nlu_preprocessing_supported) {
    // Sized for 6 values, or for 8 when option 166 is on.
    out_.Append(x.preprocessing(),
                FieldWidth(6 + 2 * (config_.tensor_op_option_166 ? 1 : 0)));
  }
  if (config_.nlu_disable_supported) out_.AppendBit(x.nlu_disabled());

  out_.Append(x.activation(), FieldWidth(config_.supported_function_count));
  out_.Append(x.output_data_type(), FieldWidth(config_.supported_mode_count_b));
  out_.Append(absl::bit_cast<uint32_t>(x.scale()), 32);

  const int32_t fixed_bits =
      config_.fixed_point_fraction_bits + config_.fixed_point_integer_bits;
  // Opcode 5 replaces the clamp and bias fields with its neighbour exchange. The two branches are
  // padded to equal length, so the three bits after them do not depend on the opcode.
  if (opcode == 5) {
    if (!op.has_neighbor_exchange()) {
      Fatal("Interpolation operation without its neighbour-exchange part");
    }
    const TensorOperationField36Proto& y = op.neighbor_exchange();
    // Fills a loop index, phase and step up to 32 bits, the size of a clamp value: with l15 = 3
    // and 12 fixed-point bits, 27 are used and 5 are added. If they already exceed 32 bits,
    // nothing is added and the other branch pads instead.
    const int32_t pad = std::max(0, 32 - 2 * fixed_bits - l15);
    out_.Append(y.x_out_loop_index(), l15);
    out_.Append(y.x_phase(), fixed_bits);
    out_.Append(y.x_step(), fixed_bits);
    out_.AppendZeros(pad);
    out_.Append(y.y_out_loop_index(), l15);
    out_.Append(y.y_phase(), fixed_bits);
    out_.Append(y.y_step(), fixed_bits);
    out_.AppendZeros(pad);
    // These last three fields take 32, 16 and 1 bits, like the bias, the 16-bit value and the
    // per-channel bias bit in the other branch.
    out_.AppendMasked(static_cast<uint32_t>(y.source_stride()), 32);
    out_.Append(y.source_size(), 16);
    out_.AppendBit(y.mode_flag() == 1);
  } else {
    // The counterpart of the padding above: with l15 = 4 and 16 fixed-point bits, an axis takes 36
    // bits, so each 32-bit clamp value gets 4 zeros. A change to the width of one branch has to be
    // matched in the other.
    const int32_t pad = std::max(0, l15 + 2 * fixed_bits - 32);
    out_.Append(absl::bit_cast<uint32_t>(x.clamp_a()), 32);
    out_.AppendZeros(pad);
    out_.Append(absl::bit_cast<uint32_t>(x.clamp_b()), 32);
    out_.AppendZeros(pad);
    // Going through uint32_t keeps the two's complement bits of a negative bias; the next value
    // keeps only its low 16 bits.
    out_.AppendMasked(static_cast<uint32_t>(x.bias()), 32);
    out_.AppendMasked(static_cast<uint32_t>(x.value_16bit()), 16);
    out_.AppendBit(x.per_channel_bias());
  }
  out_.AppendBit(x.per_channel_scale());
  out_.AppendBit(x.flag_12());
  out_.AppendBit(x.flag_13());
}

}  // namespace korvex::isa::internal
