// Bit layouts shared by the tile instructions: the tile header, traversal
// streams, their sync producers and sync-flag configurations.

#include <algorithm>
#include <vector>

#include "isa/encoding_layouts.h"
#include "support/check.h"

namespace korvex::isa::internal {

void LayoutWriter::Bools(const google::protobuf::RepeatedField<bool>& bits,
                         int32_t count) {
  const int32_t present = std::min<int32_t>(count, bits.size());
  for (int32_t i = 0; i < present; ++i) out_.AppendBit(bits.Get(i));
  out_.AppendZeros(count - present);
}

int32_t LayoutWriter::TileRegisterWidth() const {
  const int32_t traced = config_.architectural_register_tracing
                             ? 6 * config_.threads_per_tile + 16
                             : 0;
  return FieldWidth(std::max(config_.tile_register_count, traced));
}

void LayoutWriter::TileHeader(int32_t opcode,
                              const InstructionProto& instruction) {
  Opcode(opcode);
  Bools(instruction.tile_enables(), t_);
  if (opcode == 26 || opcode == 27) {
    out_.Append(instruction.sequence_number(), config_.op_sequence_tag_bits);
    return;
  }
  if (!instruction.has_tile_control()) {
    Fatal("Tile instruction without tile control");
  }
  const InstructionField5Proto& control = instruction.tile_control();
  out_.Append(control.base_address_register(), r_);
  out_.Append(control.tile_mask_register(), r_);
  out_.AppendBit(control.tiles_from_register());
  out_.AppendZeros(std::max(0, Width(kNarrowMemory) - 2 * r_ - 1));
  out_.Append(instruction.sequence_number(), config_.op_sequence_tag_bits);
  if (config_.tile_register_header_bits && config_.tile_register_count > 0) {
    Bools(instruction.secondary_enables(), config_.tile_register_count);
  }
}

void LayoutWriter::TileSet(const InfeedPart5Proto& set, int32_t kind) {
  Bools(set.virtual_channel_enables(), config_.virtual_channel_count);
  // Participants go in ring order: stream bit j is the participant whose
  // ring id is j.
  const std::vector<int32_t>& ring_ids = format_.ring_ids();
  const int32_t participants = t_ + 1;
  if (set.tile_enables_size() == participants &&
      static_cast<int32_t>(ring_ids.size()) == participants) {
    // Every participant of any array size: the ring ids are a permutation
    // of 0..T.
    std::vector<bool> by_ring_id(participants, false);
    for (int32_t p = 0; p < participants; ++p) {
      if (set.tile_enables(p)) by_ring_id[ring_ids[p]] = true;
    }
    for (int32_t j = 0; j < participants; ++j) out_.AppendBit(by_ring_id[j]);
  } else {
    out_.AppendZeros(participants);
  }
  const int32_t line_bits =
      config_.narrow_memory_row_bytes > 0
          ? FieldWidth(config_.ring_data_width_bits /
                       config_.narrow_memory_row_bytes / 8)
          : 0;
  out_.AppendMasked(set.line_size() - 1, line_bits);
  out_.AppendMasked(set.alternate_line_size() - 1, line_bits);
  out_.Append(set.line_loop_mask(), Loops(kind));
}

void LayoutWriter::Traversal(int32_t kind, const TtuConfigProto& config,
                             int32_t inner_loop) {
  const int32_t w = Width(kind);
  const int32_t n = Loops(kind);
  const int32_t index_width = FieldWidth(n);
  out_.Append(config.base_address(), w);

  const auto& loops = config.loops();
  if (!loops.empty() && loops.Get(0).step() != 0) {
    int64_t inner_address_limits = 0;
    for (const TtuLoopProto& loop : loops) {
      int64_t increment;
      if (&loop == &loops.Get(0)) {
        increment =
            loop.computes_address() || loop.limit() == 0 ? loop.step() : 0;
      } else {
        increment =
            (loop.computes_address() ? loop.step() : 0) - inner_address_limits;
      }
      if (loop.computes_address()) inner_address_limits += loop.limit();
      out_.AppendMasked(static_cast<uint64_t>(increment), w + 1);
      out_.Append(loop.step() != 0 ? loop.limit() / loop.step() : 0, w);
    }
    for (const TtuLoopProto& loop : loops)
      out_.AppendBit(loop.computes_address());
  } else {
    out_.AppendZeros(static_cast<int64_t>(n) * (2 * w + 2));
  }

  if (IsBelow16(kind)) {
    out_.Append(config.offset_loop_index(), index_width);
    out_.Append(config.offset_magnitude(), w);
    out_.AppendBit(config.offset_negative());
  }

  const int32_t shortened = config.last_iteration_loop_index();
  if (shortened == 0) {
    out_.AppendZeros(2 * w + index_width);
  } else {
    if (shortened < 0 || shortened >= loops.size() || inner_loop < 0 ||
        inner_loop >= loops.size()) {
      Fatal("Last-iteration loop index out of range");
    }
    const TtuLoopProto& inner = loops.Get(inner_loop);
    const int32_t inner_limit = config.last_iteration_inner_limit();
    // The verifier refuses a limit between two steps; never truncate one.
    if (inner.step() != 0 && inner_limit % inner.step() != 0) {
      Fatal("Last-iteration inner limit not a multiple of its loop's step");
    }
    out_.Append(inner.step() != 0 ? inner_limit / inner.step() : 0, w);
    out_.Append(shortened, index_width);
    if (inner.computes_address()) {
      out_.AppendMasked(static_cast<uint32_t>(inner.limit() - inner_limit), w);
    } else {
      out_.AppendZeros(w);
    }
  }

  if (config.has_block_range()) {
    const TtuConfigPart14Proto& range = config.block_range();
    out_.Append(range.block_loop_mask(), n);
    out_.Append(range.last_block_value(), w);
    out_.Append(range.default_block_value(), w);
  }

  const int32_t code = OperandKindCode(kind);
  if (code == 2 || code == 3) {
    if (config.has_outer_rows()) {
      const TtuConfigPart12Proto& rows = config.outer_rows();
      out_.AppendBit(true);
      out_.Append(rows.outer_loop_index(), index_width);
      out_.Append(rows.outer_start_row(), w);
      out_.Append(rows.outer_row_count_minus_one(), w);
      out_.Append(rows.outer_limit_row_address(), w);
      out_.Append(rows.outer_row_offset(), w);
    } else {
      out_.AppendZeros(1 + index_width + 4 * w);
    }
  }
}

void LayoutWriter::SyncEntry(const TtuConfigProto& config, int entry,
                             int32_t count) {
  const int32_t width = FieldWidth(count + 1);
  if (entry < config.sync_producers_size()) {
    const TtuConfigPart6Proto& producer = config.sync_producers(entry);
    out_.AppendBit(producer.enabled());
    out_.Append(producer.producer_loop_index(), width);
  } else {
    out_.AppendZeros(1 + width);
  }
}

void LayoutWriter::MainOperationCounts(const TtuConfigProto& config) {
  const int32_t w = Width(kMainOperation);
  for (const TtuLoopProto& loop : config.loops()) out_.Append(loop.limit(), w);
  if (config.last_iteration_loop_index() != 0) {
    out_.Append(config.last_iteration_inner_limit(), w);
  } else {
    out_.AppendZeros(w);
  }
  out_.Append(config.last_iteration_loop_index(),
              FieldWidth(Loops(kMainOperation)));
}

void LayoutWriter::SyncConfigA(const SyncFlagConfigProto& config,
                               int32_t count) {
  if (config.flag().flag_case() != SyncFlagUpdateProto::kGlobalCounter) {
    Fatal("A per-tile sync flag cannot be encoded here");
  }
  const int32_t bits = config_.global_sync_bits;
  out_.Append(config.flag().global_counter(),
              FieldWidth(config_.global_sync_counter_count));
  out_.Append(config.loop_index(), FieldWidth(count));
  out_.AppendMasked(static_cast<uint32_t>(config.initial_value()), bits);
  out_.Append(config.increment(), bits);
  out_.AppendBit(config.enabled());
}

void LayoutWriter::SyncConfigB(const SyncFlagConfigProto& config, int32_t count,
                               bool with_side_bit) {
  if (config.flag().flag_case() != SyncFlagUpdateProto::kTileFlag) {
    Fatal("A global sync counter cannot be encoded here");
  }
  const int32_t bits = config_.sync_flag_bits;
  const int32_t banks = config_.threads_per_tile;
  out_.Append(config.flag().tile_flag(),
              FieldWidth(config_.sync_flags_per_tile));
  if (banks >= 2) out_.AppendBit(config.banked());
  out_.Append(config.loop_index(), FieldWidth(count));
  out_.AppendMasked(static_cast<uint32_t>(config.initial_value()), bits);
  out_.Append(config.increment(), bits);
  out_.AppendBit(config.enabled());
  if (with_side_bit) out_.Append(config.stream_side(), 1);
  if (config.flag().has_bank()) {
    out_.Append(config.flag().bank(), FieldWidth(banks));
  }
}

void LayoutWriter::EmptySyncConfigA(int32_t count) {
  out_.AppendZeros(FieldWidth(config_.global_sync_counter_count) +
                   FieldWidth(count) + 2 * config_.global_sync_bits + 1);
}

void LayoutWriter::EmptySyncConfigB(int32_t count, bool with_side_bit) {
  const int32_t banks = config_.threads_per_tile;
  out_.AppendZeros(FieldWidth(config_.sync_flags_per_tile) +
                   (banks >= 2 ? 1 : 0) + FieldWidth(count) +
                   2 * config_.sync_flag_bits + 1 + (with_side_bit ? 1 : 0) +
                   (banks >= 2 ? FieldWidth(banks) : 0));
}

}  // namespace korvex::isa::internal
