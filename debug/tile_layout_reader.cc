// Reading the layouts shared by the tile instructions: the tile header,
// traversal streams, their sync producers and sync-flag configurations.

#include <algorithm>
#include <vector>

#include "absl/strings/str_cat.h"
#include "debug/decode_fault.h"
#include "debug/layout_reader.h"
#include "support/check.h"

namespace korvex::debug::internal {

void LayoutReader::Bools(InstructionBitReader& in, int32_t count,
                         google::protobuf::RepeatedField<bool>* out) const {
  out->Reserve(out->size() + std::max(count, 0));
  for (int32_t i = 0; i < count; ++i) out->Add(in.ReadBit());
}

int32_t LayoutReader::TileRegisterWidth() const {
  const int32_t traced = config_.architectural_register_tracing
                             ? 6 * config_.threads_per_tile + 16
                             : 0;
  return isa::FieldWidth(std::max(config_.tile_register_count, traced));
}

void LayoutReader::TileHeader(InstructionBitReader& in, int32_t opcode,
                              isa::InstructionProto& out) const {
  Bools(in, t_, out.mutable_tile_enables());
  if (opcode == 26 || opcode == 27) {
    out.set_sequence_number(
        static_cast<int32_t>(in.ReadBits(config_.op_sequence_tag_bits)));
    return;
  }
  isa::InstructionField5Proto& control = *out.mutable_tile_control();
  control.set_base_address_register(static_cast<int32_t>(in.ReadBits(r_)));
  control.set_tile_mask_register(static_cast<int32_t>(in.ReadBits(r_)));
  control.set_tiles_from_register(in.ReadBit());
  in.Skip(std::max(0, Width(isa::kNarrowMemory) - 2 * r_ - 1));
  out.set_sequence_number(
      static_cast<int32_t>(in.ReadBits(config_.op_sequence_tag_bits)));
  if (config_.tile_register_header_bits && config_.tile_register_count > 0) {
    Bools(in, config_.tile_register_count, out.mutable_secondary_enables());
  }
}

void LayoutReader::TileSet(InstructionBitReader& in, int32_t kind,
                           isa::InfeedPart5Proto& set) const {
  Bools(in, config_.virtual_channel_count,
        set.mutable_virtual_channel_enables());
  // Stream bit j is the participant whose ring id is j.
  const int32_t participants = t_ + 1;
  const std::vector<int32_t>& ring_ids = format_.ring_ids();
  std::vector<bool> by_ring_id(participants, false);
  for (int32_t j = 0; j < participants; ++j) by_ring_id[j] = in.ReadBit();
  const bool ordered = static_cast<int32_t>(ring_ids.size()) == participants;
  for (int32_t p = 0; p < participants; ++p) {
    const int32_t j = ordered ? ring_ids[p] : p;
    set.add_tile_enables(j >= 0 && j < participants && by_ring_id[j]);
  }
  const int32_t line_bits =
      config_.narrow_memory_row_bytes > 0
          ? isa::FieldWidth(config_.ring_data_width_bits /
                            config_.narrow_memory_row_bytes / 8)
          : 0;
  set.set_line_size(in.ReadBits(line_bits) + 1);
  set.set_alternate_line_size(in.ReadBits(line_bits) + 1);
  set.set_line_loop_mask(in.ReadBits(Loops(kind)));
}

LayoutReader::StreamRead LayoutReader::Traversal(
    InstructionBitReader& in, int32_t kind, bool block_range,
    isa::TtuConfigProto& config) const {
  const int32_t w = Width(kind);
  const int32_t n = Loops(kind);
  const int32_t index_width = isa::FieldWidth(n);
  const uint32_t base = static_cast<uint32_t>(in.ReadWide(w));

  // Each loop's address increment (its step less the limits of the inner
  // loops that compute addresses) and iteration count, then the flags of
  // the loops that compute addresses.
  std::vector<int64_t> increments(n);
  std::vector<int64_t> counts(n);
  for (int32_t i = 0; i < n; ++i) {
    increments[i] = InstructionBitReader::SignExtend(in.ReadBits(w + 1), w + 1);
    counts[i] = in.ReadBits(w);
  }
  std::vector<bool> computes(n);
  for (int32_t i = 0; i < n; ++i) computes[i] = in.ReadBit();

  int32_t offset_loop = 0;
  int32_t offset_magnitude = 0;
  bool offset_negative = false;
  if (isa::IsBelow16(kind)) {
    offset_loop = static_cast<int32_t>(in.ReadBits(index_width));
    offset_magnitude = static_cast<int32_t>(in.ReadWide(w));
    offset_negative = in.ReadBit();
  }
  StreamRead read;
  read.width = w;
  read.last_iterations = static_cast<uint32_t>(in.ReadWide(w));
  const int32_t shortened = static_cast<int32_t>(in.ReadBits(index_width));
  read.remainder = in.ReadWide(w);

  if (block_range) {
    isa::TtuConfigPart14Proto& range = *config.mutable_block_range();
    range.set_block_loop_mask(in.ReadBits(n));
    range.set_last_block_value(static_cast<int32_t>(in.ReadWide(w)));
    range.set_default_block_value(static_cast<int32_t>(in.ReadWide(w)));
  }
  const int32_t code = isa::OperandKindCode(kind);
  if (code == 2 || code == 3) {
    if (in.ReadBit()) {
      isa::TtuConfigPart12Proto& rows = *config.mutable_outer_rows();
      rows.set_outer_loop_index(in.ReadBits(index_width));
      rows.set_outer_start_row(static_cast<uint32_t>(in.ReadWide(w)));
      rows.set_outer_row_count_minus_one(static_cast<uint32_t>(in.ReadWide(w)));
      rows.set_outer_limit_row_address(static_cast<uint32_t>(in.ReadWide(w)));
      rows.set_outer_row_offset(static_cast<uint32_t>(in.ReadWide(w)));
    } else {
      in.Skip(index_width + 4 * int64_t{w});
    }
  }

  // Steps come back from the increments; loops that do not compute
  // addresses step by 1 (the verifier allows them no other step but 0,
  // which only an empty loop has). A first loop without an increment
  // computes no address: it steps by 1 when it iterates, else not at all.
  int64_t inner_limits = 0;
  for (int32_t i = 0; i < n; ++i) {
    int64_t step = 1;
    if (i == 0 && increments[0] == 0) {
      if (computes[0]) {
        DecodeFault(
            "A stream's first loop computes addresses without an increment");
      }
      step = counts[0] != 0 ? 1 : 0;
    } else if (computes[i]) {
      step = i == 0 ? increments[0] : increments[i] + inner_limits;
    }
    const int64_t limit = counts[i] * step;
    isa::TtuLoopProto& loop = *config.add_loops();
    loop.set_limit(static_cast<int32_t>(limit));
    loop.set_step(static_cast<int32_t>(step));
    loop.set_computes_address(computes[i]);
    if (computes[i]) inner_limits += limit;
  }
  read.stepping = n > 0 && config.loops(0).step() != 0;
  if (!read.stepping) {
    // Nothing steps: the rows of an outer loop are all that is left.
    if (!config.has_outer_rows()) return read;
    const isa::TtuConfigPart12Proto rows = config.outer_rows();
    config.Clear();
    *config.mutable_outer_rows() = rows;
    read.present = true;
    return read;
  }
  read.present = true;
  config.set_base_address(base);
  if (isa::IsBelow16(kind)) {
    config.set_offset_loop_index(offset_loop);
    config.set_offset_magnitude(offset_magnitude);
    config.set_offset_negative(offset_negative);
  }
  config.set_last_iteration_loop_index(shortened);
  config.set_last_iteration_inner_limit(
      static_cast<int32_t>(read.last_iterations));
  return read;
}

void LayoutReader::ResolveLastIteration(const StreamRead& read,
                                        int32_t inner_loop, bool selected,
                                        isa::TtuConfigProto& config) {
  if (!read.stepping) {
    if (selected) {
      DecodeFault(absl::StrCat("A stream without loops has its loop ",
                               inner_loop, " selected"));
    }
    return;
  }
  if (inner_loop < 0 || inner_loop >= config.loops_size()) {
    DecodeFault(absl::StrCat("Loop ", inner_loop, " selected in a stream of ",
                             config.loops_size(), " loops"));
    return;
  }
  const isa::TtuLoopProto& loop = config.loops(inner_loop);
  const int64_t limit = int64_t{read.last_iterations} * loop.step();
  config.set_last_iteration_inner_limit(static_cast<int32_t>(limit));
  // The encoder also writes what the loop's limit exceeds the shortened one
  // by; it must be what the loops say.
  if (config.last_iteration_loop_index() == 0 || !loop.computes_address()) {
    return;
  }
  const uint64_t mask =
      read.width >= 64 ? ~uint64_t{0} : (uint64_t{1} << read.width) - 1;
  const uint64_t expected = static_cast<uint64_t>(loop.limit() - limit);
  if (((expected ^ read.remainder) & mask) != 0) {
    DecodeFault(
        absl::StrCat("A shortened last pass of ", limit, " leaves ",
                     InstructionBitReader::SignExtend(
                         static_cast<uint32_t>(read.remainder), read.width),
                     " of loop ", inner_loop, "'s limit ", loop.limit()));
  }
}

bool LayoutReader::SyncEntry(InstructionBitReader& in, int32_t count,
                             isa::TtuConfigPart6Proto& entry) const {
  const bool enabled = in.ReadBit();
  const uint32_t loop = in.ReadBits(isa::FieldWidth(count + 1));
  entry.set_enabled(enabled);
  entry.set_producer_loop_index(static_cast<int32_t>(loop));
  return enabled || loop != 0;
}

void LayoutReader::MainOperationCounts(InstructionBitReader& in,
                                       isa::TtuConfigProto& config) const {
  const int32_t w = Width(isa::kMainOperation);
  const int32_t n = Loops(isa::kMainOperation);
  for (int32_t i = 0; i < n; ++i) {
    isa::TtuLoopProto& loop = *config.add_loops();
    loop.set_limit(static_cast<int32_t>(in.ReadWide(w)));
    loop.set_step(1);
  }
  config.set_last_iteration_inner_limit(static_cast<int32_t>(in.ReadWide(w)));
  config.set_last_iteration_loop_index(
      static_cast<int32_t>(in.ReadBits(isa::FieldWidth(n))));
}

isa::SyncFlagConfigProto LayoutReader::SyncConfigA(InstructionBitReader& in,
                                                   int32_t count) const {
  const int32_t bits = config_.global_sync_bits;
  isa::SyncFlagConfigProto config;
  config.mutable_flag()->set_global_counter(CheckedEnum<isa::GlobalSyncCounter>(
      in.ReadBits(isa::FieldWidth(config_.global_sync_counter_count)),
      isa::GlobalSyncCounter_IsValid, "global sync counter"));
  config.set_loop_index(in.ReadBits(isa::FieldWidth(count)));
  config.set_initial_value(static_cast<int32_t>(in.ReadWide(bits)));
  config.set_increment(static_cast<uint32_t>(in.ReadWide(bits)));
  config.set_enabled(in.ReadBit());
  return config;
}

isa::SyncFlagConfigProto LayoutReader::SyncConfigB(InstructionBitReader& in,
                                                   int32_t count,
                                                   bool with_side_bit) const {
  const int32_t bits = config_.sync_flag_bits;
  const int32_t banks = config_.threads_per_tile;
  isa::SyncFlagConfigProto config;
  config.mutable_flag()->set_tile_flag(CheckedEnum<isa::TileSyncFlag>(
      in.ReadBits(isa::FieldWidth(config_.sync_flags_per_tile)),
      isa::TileSyncFlag_IsValid, "tile sync flag"));
  if (banks >= 2) config.set_banked(in.ReadBit());
  config.set_loop_index(in.ReadBits(isa::FieldWidth(count)));
  config.set_initial_value(static_cast<int32_t>(in.ReadWide(bits)));
  config.set_increment(static_cast<uint32_t>(in.ReadWide(bits)));
  config.set_enabled(in.ReadBit());
  if (with_side_bit) config.set_stream_side(in.ReadBits(1));
  if (banks >= 2) {
    config.mutable_flag()->set_bank(
        static_cast<int32_t>(in.ReadBits(isa::FieldWidth(banks))));
  }
  return config;
}

std::vector<isa::SyncFlagConfigProto> LayoutReader::SyncListA(
    InstructionBitReader& in, int32_t slots, int32_t count) const {
  std::vector<isa::SyncFlagConfigProto> configs;
  for (int32_t i = 0; i < slots; ++i) {
    isa::SyncFlagConfigProto config = SyncConfigA(in, count);
    if (config.enabled()) configs.push_back(std::move(config));
  }
  return configs;
}

std::vector<isa::SyncFlagConfigProto> LayoutReader::SyncListB(
    InstructionBitReader& in, int32_t slots, int32_t count,
    bool with_side_bit) const {
  std::vector<isa::SyncFlagConfigProto> configs;
  configs.reserve(std::max(slots, 0));
  for (int32_t i = 0; i < slots; ++i) {
    configs.push_back(SyncConfigB(in, count, with_side_bit));
  }
  return configs;
}

}  // namespace korvex::debug::internal
