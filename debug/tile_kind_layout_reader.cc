// Reading the tile instruction kinds, the sync instructions and the infeed
// and outfeed.

#include <algorithm>
#include <vector>

#include "absl/base/casts.h"
#include "absl/strings/str_cat.h"
#include "debug/decode_fault.h"
#include "debug/layout_reader.h"
#include "isa/instruction_queries.h"
#include "support/check.h"

namespace korvex::debug::internal {
namespace {

// The 32 bits are reinterpreted, not converted: 0x3F800000 reads as 1.0f.
float ReadFloat(InstructionBitReader& in) {
  return absl::bit_cast<float>(in.ReadBits(32));
}

// The cast keeps 32 bits, so a 32-bit field holding 0xFFFFFFFF comes out as -1. Callers use it
// where the message field is signed, and cast ReadWide to uint32_t themselves where it is not.
int32_t ReadInt(InstructionBitReader& in, int bits) {
  return static_cast<int32_t>(in.ReadWide(bits));
}

// The bits are consumed before CheckedEnum looks at the value. `field` names the field for that
// check, so related fields may share one name, as the index options do.
template <typename Enum>
Enum ReadEnum(InstructionBitReader& in, int bits, bool (*is_valid)(int),
              const char* field) {
  return CheckedEnum<Enum>(in.ReadBits(bits), is_valid, field);
}

// A one-bit field of two values.
isa::Range2 ReadRange2(InstructionBitReader& in) {
  // Both bit values name an enumerator, so no validity check is needed here, unlike in ReadEnum.
  return in.ReadBit() ? isa::RANGE2_1 : isa::RANGE2_0;
}

// The DMA opcode written for an instruction opcode 15-24.
int32_t DmaVariant(int32_t opcode) {
  // Indexed by opcode - 15, so the opcode must lie in 15 to 24. Opcode 15 gives 6, opcode 16 gives
  // 1, opcode 20 gives 5, and 21 to 24 all give 0; Dma tells those four apart by their mesh
  // channel.
  static constexpr int32_t kVariants[10] = {6, 1, 2, 3, 4, 5, 0, 0, 0, 0};
  return kVariants[opcode - 15];
}

}  // namespace

// Reads one producer entry and decides whether the stream keeps it. A present stream takes any
// entry. For an absent one, kDrop discards the entry, kCreateWhenSet discards it when it is all
// zero, and kCreate adds it regardless. The message comes through a callable because asking for it
// creates it, which must not happen for a discarded entry.
template <typename MutableConfig>
void LayoutReader::SyncProducer(InstructionBitReader& in, int32_t count,
                                AbsentStream absent, StreamRead& stream,
                                MutableConfig mutable_config) const {
  isa::TtuConfigPart6Proto producer;
  // Read before any decision, so the reader moves on by the same bits whether or not the producer
  // is kept.
  const bool nonzero = SyncEntry(in, count, producer);
  if (!stream.present) {
    if (absent == AbsentStream::kDrop) return;
    if (absent == AbsentStream::kCreateWhenSet && !nonzero) return;
  }
  // Recorded for the caller, whose StreamRead this is. A second entry for the same stream is then
  // appended even when it is zero, and a later test of `present` sees the stream that was just
  // created.
  stream.present = true;
  *mutable_config().add_sync_producers() = producer;
}

// Reads fields in the order of the layout, as the other methods here do. The reader has no field
// addresses, so moving, adding or leaving out one read shifts all that follow. The 26 passed on is
// the opcode whose header comes first.
void LayoutReader::SyncFlagOperation(InstructionBitReader& in,
                                     isa::InstructionProto& out) const {
  TileHeader(in, 26, out);
  isa::SyncFlagOperationProto& op = *out.mutable_sync_flag_operation();
  Bools(in, config_.sync_flags_per_tile, op.mutable_flag_mask());
  Bools(in, BankBits(), op.mutable_flag_bank_mask());
  op.set_flag_value(ReadInt(in, config_.sync_flag_bits));
  Bools(in, config_.sync_wait_units, op.mutable_pipeline_mask());
  Bools(in, BankBits(), op.mutable_pipeline_bank_mask());
  Bools(in, 2, op.mutable_token_flags());
  op.set_token_flag_value(ReadInt(in, config_.sync_flag_bits));
  op.set_fence_bit_a(in.ReadBit());
  op.set_fence_bit_b(in.ReadBit());
  op.set_fence_mode_a(ReadRange2(in));
  op.set_fence_mode_b(ReadRange2(in));
  // Without virtual channels these fields take no bits at all, so there is nothing to skip.
  if (config_.virtual_channels) {
    Bools(in, config_.virtual_channel_count, op.mutable_virtual_channel_mask());
    op.set_subscribe(in.ReadBit());
    op.set_increment_global_token_a(in.ReadBit());
    op.set_increment_global_token_b(in.ReadBit());
  }
}

void LayoutReader::TileRegisterAccess(InstructionBitReader& in,
                                      isa::InstructionProto& out) const {
  const int32_t wr = TileRegisterWidth();
  TileHeader(in, 27, out);
  isa::TileRegisterAccessProto& access = *out.mutable_tile_register_access();
  access.set_direction(ReadRange2(in));
  access.set_memory_address(
      static_cast<uint32_t>(in.ReadWide(Width(isa::kTileDma))));
  // Stored less one, so a stored 0 means one register; with a width of 5 bits the range is 1 to
  // 32. The first register after it is stored as it is.
  access.set_register_count(in.ReadBits(wr) + 1);
  access.set_first_register(in.ReadBits(wr));
  access.set_from_immediate(in.ReadBit());
  // The field is as wide as one narrow memory row, and the message keeps its low 32 bits. A row of
  // 4 bytes fills them exactly.
  access.set_immediate_value(
      static_cast<uint32_t>(in.ReadWide(config_.narrow_memory_row_bytes * 8)));
  access.set_trace_registers(in.ReadBit());
  access.set_scalar_register(in.ReadBits(r_));
  access.set_value_source(
      ReadEnum<isa::Range4>(in, 2, isa::Range4_IsValid, "value source"));
  Bools(in, config_.threads_per_tile, access.mutable_bank_enables());
}

void LayoutReader::GlobalSyncToken(InstructionBitReader& in,
                                   isa::GlobalSyncTokenProto& token) const {
  // Both tile masks share this length: the tokens have their own bits after the first t_ ones.
  const int32_t endpoints = t_ + config_.global_sync_token_count;
  const int32_t counters = config_.global_sync_counter_count;
  const int32_t bits = config_.global_sync_bits;
  Bools(in, endpoints, token.mutable_tile_mask_a());
  Bools(in, counters, token.mutable_counter_reset_mask());
  token.set_counter_reset_value(ReadInt(in, bits));
  token.set_auxiliary_value(static_cast<uint32_t>(in.ReadWide(bits)));
  Bools(in, endpoints, token.mutable_tile_mask_b());
  // One value per counter, then the mask of the counters named: only
  // those carry a condition.
  std::vector<int32_t> values(std::max(counters, 0));
  // All values come first in the bits and the mask after them, so they have to be held until the
  // mask is known. The std::max above turns a negative count into an empty list.
  for (int32_t& value : values) value = ReadInt(in, bits);
  for (int32_t c = 0; c < counters; ++c) {
    // One mask bit is consumed per counter, set or not. With three counters, values 5, 7, 9 and
    // mask bits 1, 0, 1, the conditions are counter 0 with value 5 and counter 2 with value 9.
    if (!in.ReadBit()) continue;
    isa::GlobalSyncTokenField6Proto& condition =
        *token.add_counter_conditions();
    condition.set_counter(c);
    condition.set_value(values[c]);
  }
  Bools(in, 5, token.mutable_mode_mask());
  if (config_.virtual_channels) {
    token.set_increment_global_token_a(in.ReadBit());
    token.set_increment_global_token_b(in.ReadBit());
  }
  if (config_.preemption_supported) token.set_preempt(in.ReadBit());
}

void LayoutReader::SyncWatcher(InstructionBitReader& in,
                               isa::SyncWatcherProto& watcher) const {
  const int32_t n = Loops(isa::kPopInput);
  watcher.set_queue(ReadRange2(in));
  // Passing the mutable accessor creates the traversal message even for an absent stream, which is
  // why it is cleared again when the read finds nothing.
  StreamRead read =
      Traversal(in, isa::kPopInput, false, *watcher.mutable_traversal());
  if (!read.present) watcher.clear_traversal();
  SyncProducer(
      in, n, AbsentStream::kCreate, read,
      [&]() -> isa::TtuConfigProto& { return *watcher.mutable_traversal(); });
  // Needs no test for presence: the producer above was read with kCreate, so the traversal exists
  // by now.
  ResolveLastIteration(read, 0, false, *watcher.mutable_traversal());
  for (isa::SyncFlagConfigProto& config :
       SyncListA(in, config_.sync_watcher_entry_limit, n)) {
    *watcher.add_watch_sync_flags() = std::move(config);
  }
}

// Reads the network number that follows a feed type code, or steps over its place. For other types
// the field still takes its bits on chips with virtual networks and none elsewhere; the result is
// then -1, which both callers leave unused.
int32_t LayoutReader::FeedTypeOperand(InstructionBitReader& in,
                                      bool is_network) const {
  const int32_t width = isa::FieldWidth(config_.virtual_network_count);
  if (is_network) return static_cast<int32_t>(in.ReadBits(width));
  if (config_.virtual_networks) in.Skip(width);
  return -1;
}

void LayoutReader::Infeed(InstructionBitReader& in,
                          isa::InfeedProto& infeed) const {
  const int32_t n = Loops(isa::kScalar);
  const int32_t code = static_cast<int32_t>(
      in.ReadBits(isa::FieldWidth(config_.infeed_kind_count)));
  isa::InfeedTypeProto& type = *infeed.mutable_infeed_type();
  // Calling the mutable accessor is what selects the type, even though its message stays empty. A
  // code that maps to none of the three named cases is taken as a virtual network.
  switch (isa::InfeedTypeFromCode(code)) {
    case isa::InfeedTypeProto::kWideMemory:
      type.mutable_wide_memory();
      break;
    case isa::InfeedTypeProto::kNarrowMemory:
      type.mutable_narrow_memory();
      break;
    case isa::InfeedTypeProto::kScalarMemory:
      type.mutable_scalar_memory();
      break;
    default:
      type.mutable_virtual_network();
      break;
  }
  const int32_t network = FeedTypeOperand(in, type.has_virtual_network());
  if (type.has_virtual_network()) {
    type.mutable_virtual_network()->set_virtual_network(network);
  }

  // The traversal is read for the prologue operand, while the loop count given to the producers
  // and sync flags comes from the plain scalar operand.
  StreamRead read =
      Traversal(in, isa::kPrologueScalar, false, *infeed.mutable_traversal());
  if (!read.present) infeed.clear_traversal();
  // Two producer slots follow the traversal. The first one makes the stream present, so both are
  // kept even if their bits are all zero.
  for (int entry_index = 0; entry_index < 2; ++entry_index) {
    SyncProducer(
        in, n, AbsentStream::kCreate, read,
        [&]() -> isa::TtuConfigProto& { return *infeed.mutable_traversal(); });
  }
  ResolveLastIteration(read, 0, false, *infeed.mutable_traversal());
  for (isa::SyncFlagConfigProto& config :
       SyncListA(in, config_.infeed_sync_watch_limit, n)) {
    *infeed.add_sync_flag_configs() = std::move(config);
  }
  infeed.set_channel(ReadInt(in, config_.global_sync_bits));
  // The targets have two encodings: a tile set on chips with virtual channels, and otherwise a
  // flag and a mask of t_ + 1 bits. Exactly one of them is in the bits.
  if (config_.virtual_channels) {
    TileSet(in, isa::kScalar, *infeed.mutable_channel_targets());
  } else {
    infeed.set_ring_flag(ReadRange2(in));
    Bools(in, t_ + 1, infeed.mutable_ring_targets()->mutable_tile_enables());
  }
  infeed.set_tile_mask_absent(ReadRange2(in));
  infeed.set_second_flag(ReadRange2(in));
  for (int i = 0; i < 6; ++i) {
    infeed.add_flag_list(ReadRange2(in));
  }
  // Stored less one: a stored 0 is a line size of 1, a stored 15 one of 16. Chips with virtual
  // channels have no such field.
  if (!config_.virtual_channels) {
    infeed.set_valid_line_size(
        ReadInt(in, isa::FieldWidth(config_.cells_per_tile)) + 1);
  }
  if (config_.paired_sync_flag_updates) {
    infeed.mutable_option_part()->set_enabled(in.ReadBit());
    infeed.mutable_option_part()->set_value(ReadInt(in, 8));
  }
}

// Follows the steps of Infeed for its stream, producer and sync flags, but with a single producer,
// and with the type code near the end instead of at the start.
void LayoutReader::Outfeed(InstructionBitReader& in,
                           isa::OutfeedProto& outfeed) const {
  const int32_t n = Loops(isa::kScalar);
  // The operand kind changes with the chip, yet the loop count n used for the producer and the
  // sync flags remains that of the scalar operand.
  StreamRead read =
      Traversal(in, config_.virtual_channels ? isa::kOutfeed : isa::kScalar,
                false, *outfeed.mutable_traversal());
  if (!read.present) outfeed.clear_traversal();
  SyncProducer(
      in, n, AbsentStream::kCreate, read,
      [&]() -> isa::TtuConfigProto& { return *outfeed.mutable_traversal(); });
  ResolveLastIteration(read, 0, false, *outfeed.mutable_traversal());
  for (isa::SyncFlagConfigProto& config :
       SyncListA(in, config_.outfeed_sync_watch_limit, n)) {
    *outfeed.add_sync_flag_configs() = std::move(config);
  }
  outfeed.set_mode_flag(ReadRange2(in));
  for (int i = 0; i < 6; ++i) {
    outfeed.add_flag_list(ReadRange2(in));
  }
  if (!config_.virtual_channels) {
    outfeed.set_valid_line_size(
        ReadInt(in, isa::FieldWidth(config_.cells_per_tile)) + 1);
  } else {
    Bools(in, config_.virtual_channel_count,
          outfeed.mutable_channel_sources()->mutable_virtual_channel_enables());
  }
  // The operand belongs directly after the type code, as in Infeed, and has to be consumed before
  // the word address below.
  const int32_t code = static_cast<int32_t>(
      in.ReadBits(isa::FieldWidth(config_.outfeed_kind_count)));
  isa::OutfeedField7Proto& type = *outfeed.mutable_outfeed_type();
  switch (isa::OutfeedTypeFromCode(code)) {
    case isa::OutfeedField7Proto::kFirstType:
      type.mutable_first_type();
      break;
    case isa::OutfeedField7Proto::kSecondType:
      type.mutable_second_type();
      break;
    default:
      type.mutable_virtual_network();
      break;
  }
  const int32_t network = FeedTypeOperand(in, type.has_virtual_network());
  if (type.has_virtual_network()) {
    type.mutable_virtual_network()->set_virtual_network(network);
  }
  if (config_.virtual_channels) {
    // The row size is tested for zero first, so the remainder and the division below cannot divide
    // by zero. An uneven size stops here, because the quotient would drop the partial row and give
    // the address a wrong width.
    if (config_.narrow_memory_row_bytes <= 0 ||
        config_.narrow_memory_bytes % config_.narrow_memory_row_bytes != 0) {
      Fatal("Narrow memory size is not a whole number of rows");
    }
    // The quotient is widened before it is multiplied by t_, so the product is formed in 64 bits.
    // With 1,048,576 bytes, rows of 32 bytes and t_ of 4 it is 32,768 * 4 = 131,072 words, and the
    // address width is then taken of 131,073.
    const int64_t words =
        static_cast<int64_t>(config_.narrow_memory_bytes /
                             config_.narrow_memory_row_bytes) *
        t_;
    outfeed.set_global_word_address(ReadInt(in, isa::FieldWidth(words + 1)));
  }
}

void LayoutReader::SplineCoefficients(InstructionBitReader& in,
                                      isa::InstructionProto& out) const {
  const int32_t words = config_.spline_coefficient_words;
  const int32_t segments = config_.spline_segment_count;
  TileHeader(in, 25, out);
  isa::SplineCoefficientsProto& spline = *out.mutable_spline_coefficients();
  // The table has a fixed size whatever the polynomial's degree: words + 1 floats for each
  // segment, then one breakpoint between neighbours. With 4 segments and 3 words that is 16
  // coefficients and 3 breakpoints.
  for (int32_t i = 0; i < segments; ++i) {
    isa::SplineCoefficientsField1Proto& row = *spline.add_rows();
    for (int32_t j = 0; j <= words; ++j) row.add_coefficients(ReadFloat(in));
  }
  for (int32_t i = 0; i + 1 < segments; ++i) {
    spline.add_breakpoints(ReadFloat(in));
  }
  // The stored number is the coefficient count less two, as the setter says. It follows the whole
  // table in the bits, so the rows can be cut down only after all of them were read.
  const int32_t degree_less_one =
      static_cast<int32_t>(in.ReadBits(isa::FieldWidth(words)));
  spline.set_coefficient_count_minus_two(degree_less_one);
  // A row holds as many coefficients as the polynomial has; the encoder
  // pads the rest with zeros.
  const int32_t kept = std::min(words + 1, degree_less_one + 2);
  // With 3 words a row has 4 floats: a stored 0 keeps 2 of them, a stored 1 keeps 3, and 2 or 3
  // keep all 4. The inner minimum holds because Truncate must not be asked for more elements than
  // the row has.
  for (isa::SplineCoefficientsField1Proto& row : *spline.mutable_rows()) {
    row.mutable_coefficients()->Truncate(
        std::min(kept, row.coefficients_size()));
  }
  Bools(in, BankBits(), spline.mutable_bank_enables());
}

void LayoutReader::Kind25(InstructionBitReader& in,
                          isa::InstructionProto& out) const {
  TileHeader(in, 28, out);
  isa::InstructionKind25Proto& kind25 = *out.mutable_kind_25();
  kind25.set_mode(ReadEnum<isa::Kind25Mode>(in, 1, isa::Kind25Mode_IsValid,
                                            "kind-25 mode"));
  // Mode 1 is a decode fault, raised before the traversal so that the rest of the form is not read
  // as if it were mode 0.
  if (kind25.mode() != 0) DecodeFault("Instruction kind 25 with mode 1");
  const StreamRead read =
      Traversal(in, isa::kGlobalIndex, false, *kind25.mutable_traversal());
  // No producer entry exists here that could create the stream, so an absent traversal stays
  // absent and must not be resolved; its mutable accessor would bring it back.
  if (read.present) {
    ResolveLastIteration(read, 0, false, *kind25.mutable_traversal());
  } else {
    kind25.clear_traversal();
  }
  Bools(in, BankBits(), kind25.mutable_enables());
}

// Decodes opcodes 15 to 24 through one path, steered by the variant. The bits hold the header,
// then the streams with their sync fields, then a tail that differs by variant. The two StreamRead
// values live here because the last passes are resolved after the tail.
void LayoutReader::Dma(InstructionBitReader& in, int32_t opcode,
                       isa::InstructionProto& out) const {
  const int32_t variant = DmaVariant(opcode);
  TileHeader(in, opcode, out);
  isa::DmaInstructionProto& dma = *out.mutable_dma();
  dma.set_dma_opcode(static_cast<isa::DmaOpcode>(variant));
  StreamRead read;
  StreamRead write;
  DmaSyncPart(in, variant, dma, read, write);
  // The channel is derived from the opcode and takes no bits, so setting it between the two parts
  // does not move the reader.
  if (variant == 0) {
    dma.mutable_mesh()->set_channel(
        static_cast<isa::MeshChannel>(isa::IndexForOpcode21To24(opcode)));
  }
  DmaTail(in, variant, dma);
  // A narrow-wide copy selects in its tail the loop of its narrow stream
  // that a shortened last pass counts in; that stream is created when it
  // is absent, and must have the loop.
  const int32_t x = dma.narrow_wide().narrow_inner_loop_index() ? 1 : 0;
  // Variant 4 has its narrow stream on the read side, so x applies here; variant 5 has it on the
  // write side below. When variant 4 used the wide form, narrow_wide was never filled, its const
  // accessor gives defaults, and x is 0.
  if (variant == 4 || read.present) {
    ResolveLastIteration(read, variant == 4 ? x : 0, variant == 4,
                         *dma.mutable_read());
  }
  if (variant == 5 || write.present) {
    ResolveLastIteration(write, variant == 5 ? x : 0, variant == 5,
                         *dma.mutable_write());
  }
}

// Reads the streams, the mode bit, the producers and the sync flags of one variant. The streams
// come first because the producers need to know whether theirs is present. Variant 1 has just a
// read stream, 2 and 3 just a write stream, and the others have both.
void LayoutReader::DmaSyncPart(InstructionBitReader& in, int32_t variant,
                               isa::DmaInstructionProto& dma, StreamRead& read,
                               StreamRead& write) const {
  const bool block_range = format_.DmaKindFlag(variant);
  const auto read_stream = [&](int32_t kind) {
    // The whole StreamRead is replaced, so `present` tells what these bits said until a producer
    // entry changes it. The write helper below mirrors this.
    read = Traversal(in, kind, block_range, *dma.mutable_read());
    if (!read.present) dma.clear_read();
  };
  const auto write_stream = [&](int32_t kind) {
    write = Traversal(in, kind, block_range, *dma.mutable_write());
    if (!write.present) dma.clear_write();
  };
  // Producers of absent streams keep what their bits say.
  const auto entry = [&](int32_t count, bool on_read) {
    // The conditional picks one of the caller's two objects by reference, so a stream created by
    // its producer is also seen as present in Dma.
    SyncProducer(in, count, AbsentStream::kCreateWhenSet,
                 on_read ? read : write, [&]() -> isa::TtuConfigProto& {
                   return on_read ? *dma.mutable_read() : *dma.mutable_write();
                 });
  };
  // Lists whose entries say by their side bit which stream they count.
  const auto by_side = [&](std::vector<isa::SyncFlagConfigProto> configs) {
    // The vector is taken by value, so its entries can be moved out. Order is kept within each
    // side: entries with sides 0, 1, 0 give two read flags and one write flag.
    for (isa::SyncFlagConfigProto& config : configs) {
      *(config.stream_side() == 0 ? dma.add_read_sync_flags()
                                  : dma.add_write_sync_flags()) =
          std::move(config);
    }
  };
  switch (variant) {
    case 0:
    case 6: {
      const int32_t r = format_.DmaReadOperandKind(variant);
      const int32_t w = format_.DmaWriteOperandKind(variant);
      // The flag lists may belong to either stream, so their loop index is sized for the one with
      // more loops: 4 read loops and 6 write loops give 6. Producers use the count of their own
      // stream.
      const int32_t n = std::max(Loops(r), Loops(w));
      read_stream(r);
      write_stream(w);
      dma.set_dma_mode(ReadRange2(in));
      entry(Loops(r), true);
      entry(Loops(w), false);
      // Variant 0 has one shared list that is split by the side bit, while variant 6 has two lists
      // in sequence, each with its own budget and going to one side.
      if (variant == 0) {
        by_side(SyncListB(in, config_.mesh_sync_flag_budget, n, true));
      } else {
        for (isa::SyncFlagConfigProto& config :
             SyncListB(in, config_.narrow_read_sync_flag_budget, n, false)) {
          *dma.add_read_sync_flags() = std::move(config);
        }
        for (isa::SyncFlagConfigProto& config :
             SyncListB(in, config_.narrow_write_sync_flag_budget, n, false)) {
          *dma.add_write_sync_flags() = std::move(config);
        }
      }
      return;
    }
    case 1: {
      const int32_t r = format_.DmaReadOperandKind(1);
      read_stream(r);
      dma.set_dma_mode(ReadRange2(in));
      entry(Loops(r), true);
      // A second producer slot for the same read stream. It is dropped when zero only if the
      // stream is still absent after the first.
      entry(Loops(r), true);
      for (isa::SyncFlagConfigProto& config :
           SyncListB(in, config_.ring_read_sync_flag_budget, Loops(r), true)) {
        *dma.add_read_sync_flags() = std::move(config);
      }
      return;
    }
    case 2:
    case 3: {
      const int32_t w = format_.DmaWriteOperandKind(variant);
      write_stream(w);
      dma.set_dma_mode(ReadRange2(in));
      entry(Loops(w), false);
      for (isa::SyncFlagConfigProto& config :
           SyncListB(in, config_.ring_write_sync_flag_budget, Loops(w), true)) {
        *dma.add_write_sync_flags() = std::move(config);
      }
      return;
    }
    default: {  // 4, 5
      const int32_t r = format_.DmaReadOperandKind(variant);
      const int32_t w = format_.DmaWriteOperandKind(variant);
      const int32_t n = std::max(Loops(r), Loops(w));
      read_stream(r);
      write_stream(w);
      dma.set_dma_mode(ReadRange2(in));
      // These copies have one producer slot, and it belongs to the write stream; the read stream
      // gets none.
      entry(Loops(w), false);
      by_side(SyncListB(in, config_.narrow_wide_sync_flag_budget, n, true));
      return;
    }
  }
}

// Reads what follows the sync part. Each variant fills its own message: the mesh, the ring in
// either direction, the narrow-wide copy or its wide form, or the narrow-to-narrow copy. Only
// variant 4 can take two forms.
void LayoutReader::DmaTail(InstructionBitReader& in, int32_t variant,
                           isa::DmaInstructionProto& dma) const {
  const int32_t wr = TileRegisterWidth();
  switch (variant) {
    case 0: {
      isa::DmaInstructionField10Proto& mesh = *dma.mutable_mesh();
      // The two forms of the byte list exclude each other by chip. The raw form always takes its
      // full configured length, and the count after it says how many bytes are meant; the other
      // form is one flag and a value as wide as a narrow memory row.
      if (config_.dma_byte_string_check) {
        isa::DmaInstructionField10Field11Proto& raw =
            *mesh.mutable_raw_byte_list();
        std::string bytes(std::max(config_.dma_byte_string_length, 0), '\0');
        for (char& byte : bytes) byte = static_cast<char>(in.ReadBits(8));
        raw.set_raw_bytes(std::move(bytes));
        raw.set_raw_byte_count(
            ReadInt(in, isa::FieldWidth(config_.dma_byte_string_length + 1)));
      } else {
        mesh.set_has_byte_list(in.ReadBit());
        mesh.set_byte_list_value(
            ReadInt(in, config_.narrow_memory_row_bytes * 8));
      }
      if (config_.tile_mesh) mesh.set_forward(in.ReadBit());
      // One of the four options is enough to add these three bits to the layout.
      if (config_.dma_option_125 || config_.dma_option_126 ||
          config_.dma_option_127 || config_.dma_option_128) {
        mesh.set_channel_mode(
            ReadEnum<isa::Range3>(in, 2, isa::Range3_IsValid, "channel mode"));
        mesh.set_channel_mode_flag(in.ReadBit());
      }
      return;
    }
    case 1: {
      isa::DmaInstructionField11Proto& ring = *dma.mutable_to_ring();
      if (config_.virtual_channels) {
        TileSet(in, isa::kTileDma, *ring.mutable_infeed_part5());
      } else {
        ring.set_ring_option(ReadRange2(in));
        Bools(in, t_ + 1, ring.mutable_infeed_part6()->mutable_tile_enables());
      }
      return;
    }
    case 2:
    case 3: {
      // Nothing is read here without virtual channels, and from_ring stays unset because its
      // mutable accessor is not reached.
      if (!config_.virtual_channels) return;
      isa::DmaInstructionField12Proto& ring = *dma.mutable_from_ring();
      isa::OutfeedPart6Proto& sources = *ring.mutable_outfeed_part6();
      Bools(in, config_.virtual_channel_count,
            sources.mutable_virtual_channel_enables());
      const bool counted = in.ReadBit();
      sources.set_target_mode(counted ? isa::RANGE2_1 : isa::RANGE2_0);
      // Width of a count of ring transfers in the wide memory row of a tile. With 8 bytes per
      // cell, 64 cells and 128 data bits it is taken of 8 * 64 * 8 / 128 = 32. The product is
      // formed in 64 bits, and a data width of 0 gives a width of 0 instead of a division by zero.
      const int32_t d =
          config_.ring_data_width_bits > 0
              ? isa::FieldWidth(int64_t{config_.wide_memory_bytes_per_cell} *
                                config_.cells_per_tile * 8 /
                                config_.ring_data_width_bits)
              : 0;
      // The count is stored less one and has meaning only when the bit before it is set. Otherwise
      // its place is still in the bits and is skipped, leaving the field unset.
      if (counted) {
        sources.set_target_count(in.ReadBits(d) + 1);
      } else {
        in.Skip(d);
      }
      const int32_t loop_width = isa::FieldWidth(Loops(isa::kTileDma));
      // Both forms hold a loop index and three row values in the same order. The long form widens
      // each value by the width taken of the data size in bytes, so choosing the wrong form would
      // shift the bank mask.
      if (config_.dma_types_1_3_kind_7) {
        isa::DmaInstructionField12Field12Proto& rows =
            *ring.mutable_row_values_long();
        const int32_t width = config_.ring_row_value_bits +
                              isa::FieldWidth(config_.ring_data_width_bits / 8);
        rows.set_write_loop_index(in.ReadBits(loop_width));
        rows.set_row_value_first(ReadInt(in, width));
        rows.set_row_value_second(ReadInt(in, width));
        rows.set_row_value_third(ReadInt(in, width));
      } else {
        ring.set_write_loop_index(ReadInt(in, loop_width));
        ring.set_row_value_first(ReadInt(in, config_.ring_row_value_bits));
        ring.set_row_value_second(ReadInt(in, config_.ring_row_value_bits));
        ring.set_row_value_third(ReadInt(in, config_.ring_row_value_bits));
      }
      Bools(in, BankBits(), ring.mutable_bank_mask());
      return;
    }
    case 4:
      // With byte addressing variant 4 has a form of its own and returns from here. Otherwise it
      // falls through and shares the form of variant 5.
      if (config_.byte_narrow_addressing) {
        isa::DmaInstructionField15Proto& wide =
            *dma.mutable_narrow_to_wide_wide_form();
        // The nest size below is counted in bytes, so a group of 64 bits gives 8, while one of 12
        // bits would be rounded down to 1 and is refused.
        if (config_.element_group_bits % 8 != 0) {
          Fatal("Element group width is not a whole number of bytes");
        }
        const int32_t cells = isa::FieldWidth(config_.cells_per_tile);
        wide.set_block_loop_mask(
            in.ReadBits(Loops(isa::kTileByteNarrowAddressDma)));
        // Both block values are stored less one, so they start at 1, and the nest size below
        // follows the same rule.
        wide.set_default_block_value(ReadInt(in, cells) + 1);
        wide.set_last_block_value(ReadInt(in, cells) + 1);
        if (config_.narrow_to_wide_option) {
          wide.mutable_option_part()->set_enabled(in.ReadBit());
          wide.mutable_option_part()->set_value(ReadInt(in, 8));
        }
        wide.set_wide_nest_size(
            ReadInt(in, isa::FieldWidth(config_.element_group_bits / 8)) + 1);
        Bools(in, BankBits(), wide.mutable_bank_mask());
        return;
      }
      [[fallthrough]];
    case 5: {
      isa::DmaInstructionField13Proto& narrow = *dma.mutable_narrow_wide();
      // Variant 4 can reach this case by falling through, so fields that only one direction has
      // are tested by variant: this bit for 5, the option part further down for 4.
      if (variant == 5) narrow.set_wide_to_narrow_option(in.ReadBit());
      narrow.set_narrow_inner_loop_index(in.ReadBit());
      narrow.set_narrow_second_mode(in.ReadBit());
      narrow.set_wide_memory_load_store_loop_id(
          ReadInt(in, isa::FieldWidth(Loops(isa::kTileDmaNarrowMemory) + 1)));
      if (config_.narrow_wide_parallelism > 1) {
        // The field holds a base-two logarithm: a stored 0 means 1 row per access, a stored 3
        // means 8. Chips with a parallelism of 1 have no field, and the row count stays unset.
        const uint32_t log = in.ReadBits(isa::FieldWidth(
            isa::FieldWidth(config_.narrow_wide_parallelism) + 1));
        narrow.set_rows_per_access(int32_t{1} << log);
      }
      if (variant == 4 && config_.narrow_to_wide_option) {
        narrow.mutable_option_part()->set_enabled(in.ReadBit());
        narrow.mutable_option_part()->set_value(ReadInt(in, 8));
      }
      Bools(in, BankBits(), narrow.mutable_bank_mask());
      return;
    }
    default: {  // 6
      isa::DmaInstructionField14Proto& n2n = *dma.mutable_narrow_to_narrow();
      const int32_t w6 = Width(isa::kTileByteNarrowAddressDma);
      const int32_t l6 = isa::FieldWidth(Loops(isa::kTileByteNarrowAddressDma));
      const bool indexed = config_.dma_option_156 || config_.dma_option_157;
      n2n.set_input_bytes_per_iteration(ReadInt(in, w6));
      n2n.set_output_bytes_per_iteration(ReadInt(in, w6));
      // Both branches consume l6 + 1 + 16 bits. The element size sits between the loop index and
      // the pattern and is valid either way, so without fill the other two are skipped around it.
      n2n.set_fill(in.ReadBit());
      if (n2n.fill()) {
        n2n.set_fill_loop_index(ReadInt(in, l6));
        n2n.set_two_byte_elements(in.ReadBit());
        n2n.set_fill_pattern(in.ReadBits(16));
      } else {
        in.Skip(l6);
        n2n.set_two_byte_elements(in.ReadBit());
        in.Skip(16);
      }
      if (indexed) {
        n2n.set_index_mode(
            ReadEnum<isa::Range4>(in, 2, isa::Range4_IsValid, "index mode"));
        // Mode 0 uses none of the index fields, but they keep their place in the layout.
        if (n2n.index_mode() != 0) {
          n2n.set_index_option_a(ReadEnum<isa::Range8>(
              in, 3, isa::Range8_IsValid, "index option"));
          n2n.set_index_option_b(ReadEnum<isa::Range6>(
              in, 3, isa::Range6_IsValid, "index option"));
          // Register c comes before option c and register b after it; this is the order of the
          // bits, not of the letters.
          n2n.set_index_register_a(in.ReadBits(wr));
          n2n.set_index_register_c(in.ReadBits(wr));
          n2n.set_index_option_c(ReadEnum<isa::Range3>(
              in, 2, isa::Range3_IsValid, "index option"));
          n2n.set_index_register_b(in.ReadBits(wr));
          if (config_.dma_option_168) {
            n2n.set_index_option_d(ReadEnum<isa::Range8>(
                in, 3, isa::Range8_IsValid, "index option"));
          }
        } else {
          // Must add up to what the branch above reads. With wr of 5 that is 3 + 3 + 10 + 2 + 5 =
          // 23 bits, or 26 with the extra option; a field added there has to be added here too.
          in.Skip(3 + 3 + 2 * wr + 2 + wr + (config_.dma_option_168 ? 3 : 0));
        }
      }
      return;
    }
  }
}

// Decodes the widest form: the main loop counts, four optional streams, their producers and sync
// flags, the operation's modes, the loop selectors and finally the output stage. Streams are
// resolved late, because the loops that their last passes count in are named far behind them.
void LayoutReader::TensorOperation(InstructionBitReader& in, int32_t opcode,
                                   isa::InstructionProto& out) const {
  const int32_t n15 = Loops(isa::kMainOperation);
  const int32_t l15 = isa::FieldWidth(n15);
  TileHeader(in, opcode, out);
  isa::TensorOperationProto& op = *out.mutable_tensor_operation();
  isa::TensorOperationField20Proto& od = *op.mutable_operation();
  isa::TensorOperationField21Proto& x = *op.mutable_nlu();
  od.set_type(
      static_cast<isa::TensorOperationType>(isa::CheckedRange1To12(opcode)));

  MainOperationCounts(in, *op.mutable_main_operation());
  // All four traversals are read before the first producer. Each absent one is cleared at once,
  // and its StreamRead carries that fact on to the producers and the resolving below.
  StreamRead read = Traversal(in, isa::kNarrowMemory,
                              config_.tensor_op_option_200, *op.mutable_read());
  if (!read.present) op.clear_read();
  StreamRead write =
      Traversal(in, isa::kNarrowMemory, config_.tensor_op_option_204,
                *op.mutable_memory_write());
  if (!write.present) op.clear_memory_write();
  // Parameters come from narrow memory on chips with the narrow operand, which changes the layout
  // of this one stream.
  StreamRead params = Traversal(
      in,
      config_.tensor_op_narrow_operand ? isa::kNarrowMemory : isa::kWideMemory,
      false, *op.mutable_wide_memory_read_for_parameters());
  if (!params.present) op.clear_wide_memory_read_for_parameters();
  StreamRead sums = Traversal(in, isa::kWideMemory, false,
                              *op.mutable_wide_memory_read_for_sums());
  if (!sums.present) op.clear_wide_memory_read_for_sums();
  // The accessor is passed as a member pointer and called only when a producer is really added, so
  // a dropped entry does not create its stream.
  const auto entry =
      [&](StreamRead& stream, AbsentStream absent,
          isa::TtuConfigProto* (isa::TensorOperationProto::*mutable_stream)()) {
        SyncProducer(in, n15, absent, stream, [&]() -> isa::TtuConfigProto& {
          return *(op.*mutable_stream)();
        });
      };
  // The policies differ by stream. Write and sums use kCreate, so both exist from here on, even if
  // their traversals were absent. Parameters and read use kDrop and are never created by a
  // producer.
  entry(write, AbsentStream::kCreate,
        &isa::TensorOperationProto::mutable_memory_write);
  entry(params, AbsentStream::kDrop,
        &isa::TensorOperationProto::mutable_wide_memory_read_for_parameters);
  entry(sums, AbsentStream::kCreate,
        &isa::TensorOperationProto::mutable_wide_memory_read_for_sums);
  if (config_.activation_read_sync_producer) {
    entry(read, AbsentStream::kDrop, &isa::TensorOperationProto::mutable_read);
  }

  for (isa::SyncFlagConfigProto& config :
       SyncListB(in, config_.tensor_op_sync_update_slots, n15, false)) {
    *op.add_sync_flags() = std::move(config);
  }
  op.set_option_flag(in.ReadBit());
  op.set_option_value_7bit(ReadInt(in, 7));
  op.set_option_value_10bit(ReadInt(in, 10));

  od.set_flag_27(in.ReadBit());
  od.set_aligned_read(in.ReadBit());
  // The extra bit on chips with option 206 makes room for values above 1; with one bit the mode is
  // 0 or 1.
  od.set_output_mode(ReadEnum<isa::Range3>(in,
                                           config_.tensor_op_option_206 ? 2 : 1,
                                           isa::Range3_IsValid, "output mode"));
  od.set_output_flag(in.ReadBit());
  if (config_.sparse_matmul_supported) {
    od.set_mode_39(ReadEnum<isa::Range4>(in, 2, isa::Range4_IsValid, "mode"));
  }
  Bools(in, BankBits(), op.mutable_bank_enables());

  if (config_.tensor_op_option_144 || config_.tensor_op_option_145 ||
      config_.tensor_op_option_155 || config_.tensor_op_option_161) {
    // One field serves three operator sets, and its width follows the largest set that the chip
    // has, not the one of this opcode. Options 144 and 155 together give 6; option 161 alone gives
    // 4. The opcode then decides which enum checks the value.
    int32_t values = 0;
    if (config_.tensor_op_option_144 || config_.tensor_op_option_145) {
      values = std::max(values, 3);
    }
    if (config_.tensor_op_option_155) values = std::max(values, 6);
    if (config_.tensor_op_option_161) values = std::max(values, 4);
    const uint32_t mode = in.ReadBits(isa::FieldWidth(values));
    if (opcode == 7 && config_.tensor_op_option_161) {
      od.set_cell_operator_b(
          CheckedEnum<isa::Range4>(mode, isa::Range4_IsValid, "cell operator"));
    } else if (opcode == 11) {
      od.set_cell_operator_c(
          CheckedEnum<isa::Range6>(mode, isa::Range6_IsValid, "cell operator"));
    } else {
      od.set_cell_operator_a(
          CheckedEnum<isa::Range3>(mode, isa::Range3_IsValid, "cell operator"));
    }
  }
  const int32_t format_width = isa::FieldWidth(config_.supported_mode_count_a);
  // Opcode 11 has a fixed field of 2 bits here. The other opcodes use the width of the chip's
  // formats, as the parameter type below does for all of them.
  if (opcode == 11) {
    od.set_type11_data_type(
        ReadEnum<isa::Range4>(in, 2, isa::Range4_IsValid, "data type"));
  } else {
    od.set_activation_data_type(ReadEnum<isa::Range4>(
        in, format_width, isa::Range4_IsValid, "data type"));
  }
  od.set_parameter_data_type(ReadEnum<isa::Range4>(
      in, format_width, isa::Range4_IsValid, "data type"));
  od.set_z_alignment_scaled(ReadRange2(in));
  od.set_arithmetic_mode(ReadEnum<isa::ArithmeticMode>(
      in, config_.macs_per_cell, isa::ArithmeticMode_IsValid,
      "arithmetic mode"));
  od.set_parameter_window(in.ReadBit());
  od.set_window_16bit(in.ReadBits(16));
  od.set_value_16bit(in.ReadBits(16));
  // Width taken of the number of wide memory rows, the extra part included. With 1,048,576 bytes
  // in all, 64 cells and 8 bytes per cell that is 2,048 rows. A missing divisor gives a width of
  // 0, so the division is not reached.
  const int32_t window_width =
      config_.cells_per_tile > 0 && config_.wide_memory_bytes_per_cell > 0
          ? isa::FieldWidth(
                (config_.extra_wide_memory_bytes + config_.wide_memory_bytes) /
                config_.cells_per_tile / config_.wide_memory_bytes_per_cell)
          : 0;
  // The bits hold the end first, then the size, then the start.
  od.set_parameter_window_end(static_cast<uint32_t>(in.ReadWide(window_width)));
  od.set_parameter_window_size(
      static_cast<uint32_t>(in.ReadWide(window_width)));
  od.set_parameter_window_start(
      static_cast<uint32_t>(in.ReadWide(window_width)));
  od.set_flag_38(ReadRange2(in));

  op.set_z_out_block_loop_index(ReadInt(in, l15));
  // Masks over the main loops are n15 bits wide, one bit for each loop, unlike the loop index
  // above, which has just l15 bits.
  op.set_loop_mask_attribute14(static_cast<uint32_t>(in.ReadWide(n15)));
  if (config_.tensor_op_option_111) {
    op.set_auxiliary_loop_mask(static_cast<uint32_t>(in.ReadWide(n15)));
  }
  if (config_.tensor_op_option_112 && !config_.tensor_op_option_200) {
    const int32_t width = isa::FieldWidth(config_.cells_per_group);
    op.set_loop_mask_attribute15(ReadInt(in, n15));
    op.set_last_attribute15_block_valid_count(in.ReadBits(width) + 1);
    op.set_default_attribute15_block_valid_count(in.ReadBits(width) + 1);
  }
  const int32_t count_width = isa::FieldWidth(config_.cells_per_tile);
  // The valid counts are stored less one, the last block before the default one; a stored 0 means
  // 1 valid cell.
  op.set_last_z_out_block_valid_count(ReadInt(in, count_width) + 1);
  op.set_default_z_out_block_valid_count(ReadInt(in, count_width) + 1);
  if (config_.tensor_op_narrow_operand) od.set_flag_37(in.ReadBit());
  if (config_.tensor_op_option_112) {
    op.set_read_inner_loop_index(in.ReadBit() ? 1 : 0);
    op.set_parameters_inner_loop_index(in.ReadBit() ? 1 : 0);
    op.set_main_operation_inner_loop_index(in.ReadBit() ? 1 : 0);
  }
  // Each stream present is resolved (its mutable accessor creates none).
  if (read.present) {
    // Has to wait for the selector bits above. Without option 112 they are not in the layout and
    // the index reads as its default 0, which picks loop 0.
    ResolveLastIteration(read, op.read_inner_loop_index(), false,
                         *op.mutable_read());
  }
  if (write.present) {
    ResolveLastIteration(write, 0, false, *op.mutable_memory_write());
  }
  if (params.present) {
    // The selector applies to parameters only when they use the narrow operand; from wide memory
    // the index is 0 even if the bit was set.
    ResolveLastIteration(
        params,
        config_.tensor_op_narrow_operand ? op.parameters_inner_loop_index() : 0,
        false, *op.mutable_wide_memory_read_for_parameters());
  }
  if (sums.present) {
    ResolveLastIteration(sums, 0, false,
                         *op.mutable_wide_memory_read_for_sums());
  }

  if (config_.tensor_op_option_166) x.set_value_17(ReadInt(in, 32));
  if (config_.tensor_op_option_165) {
    x.set_mode_16(ReadEnum<isa::Range7>(in, 3, isa::Range7_IsValid, "mode"));
    x.set_mode_15(ReadEnum<isa::Range7>(in, 3, isa::Range7_IsValid, "mode"));
  }
  if (config_.nlu_preprocessing_supported) {
    // Option 166 raises the number of values from 6 to 8, and the width is taken of that number.
    x.set_preprocessing(ReadEnum<isa::Range8>(
        in, isa::FieldWidth(6 + 2 * (config_.tensor_op_option_166 ? 1 : 0)),
        isa::Range8_IsValid, "preprocessing"));
  }
  if (config_.nlu_disable_supported) x.set_nlu_disabled(in.ReadBit());
  x.set_activation(ReadEnum<isa::Range5>(
      in, isa::FieldWidth(config_.supported_function_count),
      isa::Range5_IsValid, "activation"));
  x.set_output_data_type(
      ReadEnum<isa::Range6>(in, isa::FieldWidth(config_.supported_mode_count_b),
                            isa::Range6_IsValid, "output data type"));
  x.set_scale(ReadFloat(in));

  const int32_t fixed_bits =
      config_.fixed_point_fraction_bits + config_.fixed_point_integer_bits;
  // Both branches must use up the same number of bits, because the three flags after them are
  // shared. Each of the two leading groups takes max(32, l15 + 2 * fixed_bits) bits, followed by
  // 32 + 16 + 1 in either branch.
  if (opcode == 5) {
    isa::TensorOperationField36Proto& y = *op.mutable_neighbor_exchange();
    // Fills a group up to the 32 bits of a clamp float. With l15 of 3 and fixed_bits of 12 the
    // fields take 27 bits and the pad is 5; with fixed_bits of 16 they take 35 and the pad is 0.
    const int32_t pad = std::max(0, 32 - 2 * fixed_bits - l15);
    y.set_x_out_loop_index(ReadInt(in, l15));
    y.set_x_phase(ReadInt(in, fixed_bits));
    y.set_x_step(ReadInt(in, fixed_bits));
    in.Skip(pad);
    y.set_y_out_loop_index(ReadInt(in, l15));
    y.set_y_phase(ReadInt(in, fixed_bits));
    y.set_y_step(ReadInt(in, fixed_bits));
    in.Skip(pad);
    y.set_source_stride(ReadInt(in, 32));
    y.set_source_size(ReadInt(in, 16));
    y.set_mode_flag(ReadRange2(in));
  } else {
    // The counterpart of the pad above: with l15 of 3 it is 0 for fixed_bits of 12, and 3 for
    // fixed_bits of 16, where a float and its pad make up the same 35 bits.
    const int32_t pad = std::max(0, l15 + 2 * fixed_bits - 32);
    x.set_clamp_a(ReadFloat(in));
    in.Skip(pad);
    x.set_clamp_b(ReadFloat(in));
    in.Skip(pad);
    x.set_bias(ReadInt(in, 32));
    x.set_value_16bit(ReadInt(in, 16));
    x.set_per_channel_bias(in.ReadBit());
  }
  // Read for all opcodes, so these flags are set in the nlu message for a neighbor exchange too,
  // although the clamps and the bias are then left unset.
  x.set_per_channel_scale(in.ReadBit());
  x.set_flag_12(in.ReadBit());
  x.set_flag_13(in.ReadBit());
}

}  // namespace korvex::debug::internal
