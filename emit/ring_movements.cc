// Narrow copies, ring transfers, outfeeds and the host-to-scalar-core
// watcher.

#include <string>

#include "absl/strings/str_cat.h"
#include "emit/enum_value.h"
#include "emit/instruction_emitter.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

// Each value is the `entry` handed to BuildSide in a StreamSide, apart from kOutfeedEntry, which
// goes to BuildPrologue. kRingToMemoryEntry is shared by the three from-ring emitters, and
// kNarrowCopyEntry by both sides of NarrowToNarrow and IndexedLoad, so a change to either reaches
// all of those users at once. WideToRing names no entry and keeps the StreamSide default.
constexpr int kRingToMemoryEntry = 4;
constexpr int kOutfeedEntry = 6;
constexpr int kNarrowToRingEntry = 7;
constexpr int kNarrowCopyEntry = 8;

// Adds `count` flags to the end of `enables` and turns on those listed in `channels`. With count 4
// and channels {1, 3} the appended run is false, true, false, true. Order and duplicates in
// `channels` make no difference, and an empty span leaves the whole run false.
void AppendChannelEnables(int32_t count, absl::Span<const int32_t> channels,
                          google::protobuf::RepeatedField<bool>& enables) {
  // Channel numbers are relative to the run added here, so flags already in the field keep their
  // values.
  const int first = enables.size();
  for (int32_t i = 0; i < count; ++i) enables.Add(false);
  for (int32_t channel : channels) {
    // The index must fall inside the run just added. A count of 0 therefore accepts only an empty
    // channel list.
    KORVEX_CHECK(channel >= 0 && channel < count);
    enables.Set(first + channel, true);
  }
}

// Appends one flag per tile in TileSet order. No count or range check is needed, because the set
// already holds a flag for each position instead of a list of indices.
void AppendTiles(const TileSet& tiles,
                 google::protobuf::RepeatedField<bool>& enables) {
  for (bool tile : tiles) enables.Add(tile);
}

// For outfeeds that write a target address into the instruction. An absent target is a fatal
// error, not a status, and callers fetch it before OutfeedBase so that such a nest stops before
// the instruction is touched.
int32_t RequiredTarget(const LoopNest& nest) {
  if (!nest.target_value.has_value()) Fatal("Outfeed without a target value");
  return *nest.target_value;
}

}  // namespace

// Builds a copy with its own read and write walks, plus an optional fill. A missing
// bytes-per-iteration attribute on either nest comes back as an InvalidArgument status, whereas a
// bad fill request is fatal. `fill_kind` is 0 for no fill, 1 for a one-byte value and 2 for a
// two-byte value.
absl::Status InstructionEmitter::NarrowToNarrow(
    absl::string_view name, const LoopNest& read, const LoopNest& write,
    isa::InstructionProto& instruction, uint16_t fill_value, int32_t fill_kind,
    absl::Span<const SyncFlagAccess> read_accesses,
    absl::Span<const SyncFlagAccess> write_accesses) const {
  isa::DmaInstructionProto& dma =
      DmaOf(absl::StrCat(name, "::NarrowToNarrow"), 6, instruction);
  const auto input = read.AttributeValue(tiles::kAccessBytesKind);
  if (!input.has_value()) {
    return absl::InvalidArgumentError("input bytes per iteration not set");
  }
  const auto output = write.AttributeValue(tiles::kAccessBytesKind);
  if (!output.has_value()) {
    return absl::InvalidArgumentError("output bytes per iteration not set");
  }
  isa::DmaInstructionField14Proto& part = *dma.mutable_narrow_to_narrow();
  part.set_input_bytes_per_iteration(input->value);
  part.set_output_bytes_per_iteration(output->value);
  KORVEX_RETURN_IF_ERROR(BuildSide(read,
                                   StreamSide{.entry = kNarrowCopyEntry,
                                              .loop_count_rule = true,
                                              .stream_side = 0},
                                   read_accesses, *dma.mutable_read(),
                                   *dma.mutable_read_sync_flags())
                             .status());
  // BuildSide returns the walk to use from here on and may keep it in write_copy, so write_copy
  // has to live as long as `written`.
  std::optional<LoopNest> write_copy;
  KORVEX_ASSIGN_OR_RETURN(
      const LoopNest* written_walk,
      BuildSide(write,
                StreamSide{.entry = kNarrowCopyEntry, .loop_count_rule = true},
                write_accesses, *dma.mutable_write(),
                *dma.mutable_write_sync_flags(), &write_copy));
  const LoopNest& written = *written_walk;
  isa::DmaInstructionField14Proto& copy = *dma.mutable_narrow_to_narrow();
  copy.set_fill(fill_kind != 0);
  if (fill_kind != 0) {
    // The index stored below has to match the walk BuildSide settled on, so the search runs on
    // `written` and not on the caller's `write`.
    const std::optional<int> loop =
        written.FindAttributeLoop(tiles::kNarrowToNarrowKind);
    if (!loop.has_value()) Fatal("Fill without a fill loop");
    copy.set_fill_loop_index(*loop);
    if (fill_kind == 2) {
      copy.set_two_byte_elements(true);
      copy.set_fill_pattern(fill_value);
    } else if (fill_kind == 1) {
      copy.set_two_byte_elements(false);
      // Keeps the low byte of fill_value and repeats it in both halves of a 16-bit pattern: 0xAB *
      // 257 = 0xABAB. The two-byte case above needs no such step, since its value already fills
      // the pattern.
      copy.set_fill_pattern(uint32_t{static_cast<uint8_t>(fill_value)} * 257);
    } else {
      Fatal(absl::StrCat("Fill kind ", fill_kind));
    }
  }
  return FinishDma(instruction);
}

// Reuses the narrow-to-narrow part of the DMA instruction, with an index mode and three index
// registers in place of a fill. Neither side passes sync-flag accesses or asks for the loop-count
// rule, which is where its walks differ from those of NarrowToNarrow.
absl::Status InstructionEmitter::IndexedLoad(
    absl::string_view name, const LoopNest& read, const LoopNest& write,
    int32_t register_a, int32_t register_b, int32_t register_c,
    isa::InstructionProto& instruction) const {
  isa::DmaInstructionProto& dma =
      DmaOf(absl::StrCat(name, "::IndexedLoad"), 6, instruction);
  isa::DmaInstructionField14Proto& part = *dma.mutable_narrow_to_narrow();
  // Both sides move one element per iteration, sized by the read nest. No kAccessBytesKind
  // attribute is needed here.
  part.set_input_bytes_per_iteration(read.element_bytes);
  part.set_output_bytes_per_iteration(read.element_bytes);
  // A one-byte element clears the flag; a two-byte element sets it.
  part.set_two_byte_elements(read.element_bytes != 1);
  part.set_index_mode(isa::RANGE4_2);
  part.set_index_register_a(static_cast<uint32_t>(register_a));
  part.set_index_register_c(static_cast<uint32_t>(register_c));
  part.set_index_register_b(static_cast<uint32_t>(register_b));
  KORVEX_RETURN_IF_ERROR(BuildSide(read, StreamSide{.entry = kNarrowCopyEntry},
                                   {}, *dma.mutable_read(),
                                   *dma.mutable_read_sync_flags())
                             .status());
  KORVEX_RETURN_IF_ERROR(BuildSide(write, StreamSide{.entry = kNarrowCopyEntry},
                                   {}, *dma.mutable_write(),
                                   *dma.mutable_write_sync_flags())
                             .status());
  return FinishDma(instruction);
}

// Selects receivers by tile flags alone, with no channel list, and so refuses to run when the ISA
// has virtual channels. NarrowToRing is the variant that enables both channels and tiles.
absl::Status InstructionEmitter::WideToRing(
    absl::string_view name, const LoopNest& read, const TileSet& tiles,
    int32_t ring_value, absl::Span<const SyncFlagAccess> read_accesses,
    isa::InstructionProto& instruction) const {
  if (isa().virtual_channels) Fatal("Wide-to-ring on a virtual-channel ring");
  isa::DmaInstructionProto& dma =
      DmaOf(absl::StrCat(name, "::WideToRing"), 1, instruction);
  KORVEX_RETURN_IF_ERROR(
      BuildSide(read, StreamSide{.mode = 2, .stream_side = 0}, read_accesses,
                *dma.mutable_read(), *dma.mutable_read_sync_flags())
          .status());
  isa::DmaInstructionField11Proto& ring = *dma.mutable_to_ring();
  // ring_value arrives as a plain integer and is checked with Range2_IsValid on its way to the
  // enum.
  ring.set_ring_option(
      EnumValue<isa::Range2>(ring_value, isa::Range2_IsValid, "a ring option"));
  AppendTiles(tiles, *ring.mutable_infeed_part6()->mutable_tile_enables());
  return FinishDma(instruction);
}

// Besides the read walk, the ring needs to know how long its lines are. The nest's
// kAccessBytesKind attribute supplies a main and an alternate size, and a loop mask taken from the
// fitted walk goes with them. A nest without that attribute is a fatal error.
absl::Status InstructionEmitter::NarrowToRing(
    absl::string_view name, const LoopNest& read,
    absl::Span<const int32_t> channels, const TileSet& tiles,
    absl::Span<const SyncFlagAccess> read_accesses,
    isa::InstructionProto& instruction) const {
  isa::DmaInstructionProto& dma =
      DmaOf(absl::StrCat(name, "::NarrowToRing"), 1, instruction);
  std::optional<LoopNest> read_copy;
  KORVEX_ASSIGN_OR_RETURN(
      const LoopNest* read_walk,
      BuildSide(read,
                StreamSide{.entry = kNarrowToRingEntry,
                           .mode = 2,
                           .loop_count_rule = true,
                           .stream_side = 0},
                read_accesses, *dma.mutable_read(),
                *dma.mutable_read_sync_flags(), &read_copy));
  const LoopNest& fitted = *read_walk;
  isa::InfeedPart5Proto& part = *dma.mutable_to_ring()->mutable_infeed_part5();
  AppendChannelEnables(isa().virtual_channel_count, channels,
                       *part.mutable_virtual_channel_enables());
  AppendTiles(tiles, *part.mutable_tile_enables());
  const auto lines = read.AttributeValue(tiles::kAccessBytesKind);
  if (!lines.has_value()) Fatal("Narrow-to-ring nest without line sizes");
  // Line sizes count narrow-memory rows, whatever unit the walk reads in (a
  // walk over a range of cached rows reads bytes).
  const int32_t unit = z_tile_size_;
  // The test for a non-positive unit comes first so that the remainders never divide by zero. With
  // a unit of 8, sizes 64 and 24 become 8 and 3 below, while a size of 20 is fatal because the
  // division would lose part of a line.
  if (unit <= 0 || lines->value % unit != 0 ||
      lines->alternate_value % unit != 0) {
    Fatal("Ring line sizes are not whole units");
  }
  part.set_line_size(static_cast<uint32_t>(lines->value / unit));
  part.set_alternate_line_size(
      static_cast<uint32_t>(lines->alternate_value / unit));
  // The mask refers to loops by position, so it is taken from the walk BuildSide returned; the
  // sizes above come from the caller's nest.
  part.set_line_loop_mask(fitted.AttributeMask(tiles::kAccessBytesKind));
  KORVEX_RETURN_IF_ERROR(FinishDma(instruction));
  isa::InfeedPart5Proto& done =
      *instruction.mutable_dma()->mutable_to_ring()->mutable_infeed_part5();
  // The alternate size was set unconditionally above, so it can be absent here only if FinishDma
  // removed it. The main size then stands in for both, and the loop mask is cleared to go with a
  // single line size. This has to stay after FinishDma.
  if (done.has_line_size() && !done.has_alternate_line_size()) {
    done.set_alternate_line_size(done.line_size());
    done.set_line_loop_mask(0);
  }
  return absl::OkStatus();
}

// Only the write side is filled in here; the from-ring part gets neither channels nor a target.
// `consumer` picks which of two values DmaOf receives, as in the other from-ring emitters.
absl::Status InstructionEmitter::RingToWide(
    absl::string_view name, bool consumer, const LoopNest& write,
    isa::InstructionProto& instruction,
    absl::Span<const SyncFlagAccess> write_accesses) const {
  isa::DmaInstructionProto& dma =
      DmaOf(absl::StrCat(name, "::RingToWide"), consumer ? 3 : 2, instruction);
  KORVEX_RETURN_IF_ERROR(
      BuildSide(
          write, StreamSide{.entry = kRingToMemoryEntry, .stream_side = 1},
          write_accesses, *dma.mutable_write(), *dma.mutable_write_sync_flags())
          .status());
  return FinishDma(instruction);
}

// The nest carries three step counts next to its loops: before, within and after. They are copied
// to the from-ring part unchanged, while the loops themselves go through BuildSide.
absl::Status InstructionEmitter::RingToNarrow(
    absl::string_view name, bool consumer, const tiles::RingLoopNest& write,
    isa::InstructionProto& instruction, absl::Span<const int32_t> channels,
    absl::Span<const SyncFlagAccess> write_accesses) const {
  isa::DmaInstructionProto& dma = DmaOf(absl::StrCat(name, "::RingToNarrow"),
                                        consumer ? 3 : 2, instruction);
  std::optional<LoopNest> write_copy;
  KORVEX_ASSIGN_OR_RETURN(
      const LoopNest* write_walk,
      BuildSide(write,
                StreamSide{.entry = kRingToMemoryEntry,
                           .loop_count_rule = true,
                           .stream_side = 1},
                write_accesses, *dma.mutable_write(),
                *dma.mutable_write_sync_flags(), &write_copy));
  const LoopNest& fitted = *write_walk;
  isa::DmaInstructionField12Proto& part = *dma.mutable_from_ring();
  AppendChannelEnables(
      isa().virtual_channel_count, channels,
      *part.mutable_outfeed_part6()->mutable_virtual_channel_enables());
  part.mutable_outfeed_part6()->set_target_mode(isa::RANGE2_0);
  part.set_row_value_first(write.steps_before);
  part.set_row_value_second(write.steps_within);
  part.set_row_value_third(write.steps_after);
  // A walk without a ring-position loop gets index 0, the same value as a walk whose loop 0 is the
  // ring-position loop.
  part.set_write_loop_index(
      fitted.FindAttributeLoop(tiles::kRingPositionKind).value_or(0));
  KORVEX_RETURN_IF_ERROR(FinishDma(instruction));
  // Runs after FinishDma and fetches the from-ring part again through the instruction, so it works
  // on the finished contents.
  operand_builder_.CompleteFromRing(
      *instruction.mutable_dma()->mutable_from_ring());
  return absl::OkStatus();
}

// Emits the same write walk as RingToWide and adds channel enables and a target count. Both
// methods end the instruction name in "::RingToWide", so the name alone does not tell them apart.
absl::Status InstructionEmitter::RingToWideWithLoops(
    absl::string_view name, bool consumer, const LoopNest& write,
    isa::InstructionProto& instruction, absl::Span<const int32_t> channels,
    absl::Span<const SyncFlagAccess> write_accesses) const {
  isa::DmaInstructionProto& dma =
      DmaOf(absl::StrCat(name, "::RingToWide"), consumer ? 3 : 2, instruction);
  KORVEX_RETURN_IF_ERROR(
      BuildSide(
          write, StreamSide{.entry = kRingToMemoryEntry, .stream_side = 1},
          write_accesses, *dma.mutable_write(), *dma.mutable_write_sync_flags())
          .status());
  isa::OutfeedPart6Proto& part =
      *dma.mutable_from_ring()->mutable_outfeed_part6();
  AppendChannelEnables(isa().virtual_channel_count, channels,
                       *part.mutable_virtual_channel_enables());
  part.set_target_mode(isa::RANGE2_1);
  const int64_t target = write.target_value.value_or(0);
  // Rounds the target up to whole lines. With line_bytes_ 128, a target of 300 gives (300 + 127) /
  // 128 = 3, and a missing target gives 127 / 128 = 0.
  part.set_target_count(
      static_cast<uint32_t>((target + line_bytes_ - 1) / line_bytes_));
  KORVEX_RETURN_IF_ERROR(FinishDma(instruction));
  operand_builder_.CompleteFromRing(
      *instruction.mutable_dma()->mutable_from_ring());
  return absl::OkStatus();
}

// Common first step of the five outfeed emitters below. OutfeedFromRing and OutfeedToHost pass the
// nest through unchanged; the other three have BuildPrologue rework it first. Callers add their
// own outfeed fields only once this has succeeded.
absl::Status InstructionEmitter::OutfeedBase(
    absl::string_view name, const LoopNest& nest, bool through_prologue,
    absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  if (!through_prologue) {
    return RingToScalarCore(name, nest, accesses, instruction);
  }
  KORVEX_ASSIGN_OR_RETURN(LoopNest fitted, BuildPrologue(nest, kOutfeedEntry));
  return RingToScalarCore(name, fitted, accesses, instruction);
}

// Used by the outfeeds that take a channel list. Each call appends a full run of flags, so it must
// run once per instruction.
void InstructionEmitter::OutfeedChannelSources(
    absl::Span<const int32_t> channels, isa::OutfeedProto& outfeed) const {
  AppendChannelEnables(
      isa().virtual_channel_count, channels,
      *outfeed.mutable_channel_sources()->mutable_virtual_channel_enables());
}

// The one outfeed whose mode the caller chooses; the others fix it at RANGE2_0. It sets a line
// size but no channels and no target address.
absl::Status InstructionEmitter::OutfeedFromRing(
    absl::string_view name, const LoopNest& nest,
    absl::Span<const SyncFlagAccess> accesses, int32_t mode,
    isa::InstructionProto& instruction) const {
  KORVEX_RETURN_IF_ERROR(OutfeedBase(name, nest, false, accesses, instruction));
  isa::OutfeedProto& outfeed = *instruction.mutable_outfeed();
  outfeed.set_valid_line_size(isa().cells_per_tile);
  outfeed.set_mode_flag(
      EnumValue<isa::Range2>(mode, isa::Range2_IsValid, "an outfeed mode"));
  // Calling the mutable accessor is what selects the type: protobuf marks the submessage present
  // even though no field in it is written.
  outfeed.mutable_outfeed_type()->mutable_first_type();
  return absl::OkStatus();
}

// Like OutfeedFromRing it skips the prologue and selects first_type, but it sets channels and a
// target address instead of a line size.
absl::Status InstructionEmitter::OutfeedToHost(
    absl::string_view name, const LoopNest& nest,
    absl::Span<const int32_t> channels,
    absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  const int32_t target = RequiredTarget(nest);
  KORVEX_RETURN_IF_ERROR(OutfeedBase(name, nest, false, accesses, instruction));
  isa::OutfeedProto& outfeed = *instruction.mutable_outfeed();
  OutfeedChannelSources(channels, outfeed);
  outfeed.set_mode_flag(isa::RANGE2_0);
  outfeed.mutable_outfeed_type()->mutable_first_type();
  outfeed.set_global_word_address(target);
  return absl::OkStatus();
}

// Counterpart of OutfeedFromRing with a prologue: the same line size, but second_type and a fixed
// mode.
absl::Status InstructionEmitter::OutfeedFromBuffer(
    absl::string_view name, const LoopNest& nest,
    absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  KORVEX_RETURN_IF_ERROR(OutfeedBase(name, nest, true, accesses, instruction));
  isa::OutfeedProto& outfeed = *instruction.mutable_outfeed();
  outfeed.set_valid_line_size(isa().cells_per_tile);
  outfeed.set_mode_flag(isa::RANGE2_0);
  outfeed.mutable_outfeed_type()->mutable_second_type();
  return absl::OkStatus();
}

// Counterpart of OutfeedToHost with a prologue: it needs a target value in the nest and selects
// second_type.
absl::Status InstructionEmitter::OutfeedToBuffer(
    absl::string_view name, const LoopNest& nest,
    absl::Span<const int32_t> channels,
    absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  const int32_t target = RequiredTarget(nest);
  KORVEX_RETURN_IF_ERROR(OutfeedBase(name, nest, true, accesses, instruction));
  isa::OutfeedProto& outfeed = *instruction.mutable_outfeed();
  OutfeedChannelSources(channels, outfeed);
  outfeed.set_mode_flag(isa::RANGE2_0);
  outfeed.mutable_outfeed_type()->mutable_second_type();
  outfeed.set_global_word_address(target);
  return absl::OkStatus();
}

// Same steps as OutfeedToBuffer, except that the type is a submessage carrying the network number,
// which is stored without a range check here.
absl::Status InstructionEmitter::OutfeedToVirtualNetwork(
    absl::string_view name, int32_t network, const LoopNest& nest,
    isa::InstructionProto& instruction, absl::Span<const int32_t> channels,
    absl::Span<const SyncFlagAccess> accesses) const {
  const int32_t target = RequiredTarget(nest);
  KORVEX_RETURN_IF_ERROR(OutfeedBase(name, nest, true, accesses, instruction));
  isa::OutfeedProto& outfeed = *instruction.mutable_outfeed();
  OutfeedChannelSources(channels, outfeed);
  outfeed.set_mode_flag(isa::RANGE2_0);
  outfeed.mutable_outfeed_type()
      ->mutable_virtual_network()
      ->set_virtual_network(network);
  outfeed.set_global_word_address(target);
  return absl::OkStatus();
}

// Fills a sync watcher instead of a DMA or outfeed instruction, so it sets the name itself and
// never calls FinishDma. BuildSide writes the traversal first, and TtuForLoops then works on that
// same traversal.
absl::Status InstructionEmitter::HostToScalarCore(
    absl::string_view name, int32_t queue, const LoopNest& nest,
    isa::InstructionProto& instruction,
    absl::Span<const SyncFlagAccess> accesses) const {
  instruction.set_name(absl::StrCat(name, "::HostToScalarCore"));
  isa::SyncWatcherProto& watcher = *instruction.mutable_sync_watcher();
  watcher.set_queue(
      EnumValue<isa::Range2>(queue, isa::Range2_IsValid, "a host queue"));
  KORVEX_RETURN_IF_ERROR(BuildSide(nest, StreamSide{}, accesses,
                                   *watcher.mutable_traversal(),
                                   *watcher.mutable_watch_sync_flags())
                             .status());
  const isa::IsaConfig& c = isa();
  // Queue 0 wraps at the size of parameter memory, any other accepted queue at the size of
  // activation memory.
  const uint32_t wrap = static_cast<uint32_t>(
      queue == 0 ? c.parameter_memory_rows : c.activation_memory_rows);
  return TtuForLoops(*watcher.mutable_traversal(), c.scalar_loop_count, 1,
                     false, false, wrap);
}

}  // namespace korvex::emit
