// Infeeds from the scalar core onto the ring and the outfeed back.

#include <string>

#include "absl/strings/str_cat.h"
#include "emit/instruction_emitter.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

// InfeedBody passes this entry to BuildSide and ScalarCoreToRing passes it to BuildPrologue. The
// two have to agree, because the line loop mask is read from a nest that must be fitted the same
// way as the emitted traversal.
constexpr int kInfeedEntry = 5;

// Appends `count` flags, all off, then turns on the listed ones. Positions count from the old end
// of the field, so entries already there stay as they are. With count 4 and channels {1, 3} it
// appends false, true, false, true; an empty list leaves all four off, and a repeated channel
// changes nothing.
void AppendChannelEnables(int32_t count, absl::Span<const int32_t> channels,
                          google::protobuf::RepeatedField<bool>& enables) {
  const int first = enables.size();
  for (int32_t i = 0; i < count; ++i) enables.Add(false);
  for (int32_t channel : channels) {
    KORVEX_CHECK(channel >= 0 && channel < count);
    enables.Set(first + channel, true);
  }
}

// Divides exactly or stops: 128 bytes in units of 32 give 4, while 100 bytes are fatal. The unit
// is tested first, so the remainder is never taken by zero.
int32_t WholeUnits(int32_t bytes, int32_t unit) {
  if (unit <= 0 || bytes % unit != 0) Fatal("Line size is not whole units");
  return bytes / unit;
}

}  // namespace

// The part both ring infeeds share. BuildSide fills the traversal and the sync flag configs from
// the nest, and TtuForLoops then works on that same traversal, so the two can't be swapped. The
// callers add their targets and line sizes afterwards.
absl::Status InstructionEmitter::InfeedBody(
    const isa::InfeedTypeProto& source, const LoopNest& nest, int32_t channel,
    isa::InfeedProto& infeed, absl::Span<const SyncFlagAccess> accesses) const {
  const isa::IsaConfig& c = isa();
  *infeed.mutable_infeed_type() = source;
  infeed.set_channel(channel);
  KORVEX_RETURN_IF_ERROR(
      BuildSide(
          nest,
          StreamSide{.entry = kInfeedEntry, .mode = 1, .loop_count_rule = true},
          accesses, *infeed.mutable_traversal(),
          *infeed.mutable_sync_flag_configs())
          .status());
  // Starting value only: ScalarCoreToRing sets this field again once it knows whether a tile set
  // was given, while ScalarCoreToRingInfeed keeps it.
  infeed.set_tile_mask_absent(isa::RANGE2_0);
  infeed.set_second_flag(isa::RANGE2_0);
  for (int i = 0; i < 6; ++i) infeed.add_flag_list(isa::RANGE2_0);
  // Stays empty for scalar memory and virtual network sources, so only the two memories with a row
  // count in the ISA config pass a limit to TtuForLoops.
  std::optional<uint32_t> limit;
  switch (source.type_case()) {
    case isa::InfeedTypeProto::kWideMemory:
      limit = static_cast<uint32_t>(c.parameter_memory_rows);
      break;
    case isa::InfeedTypeProto::kNarrowMemory:
      limit = static_cast<uint32_t>(c.activation_memory_rows);
      break;
    case isa::InfeedTypeProto::kScalarMemory:
    case isa::InfeedTypeProto::kVirtualNetwork:
      break;
    case isa::InfeedTypeProto::TYPE_NOT_SET:
      Fatal("Infeed without a source");
  }
  KORVEX_RETURN_IF_ERROR(TtuForLoops(*infeed.mutable_traversal(),
                                     c.scalar_loop_count, 2, false, false,
                                     limit));
  // Comes last because it is handed the whole infeed, with the traversal and sync flag configs
  // already filled in.
  operand_builder_.SyncFlagUpdates(infeed);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::ScalarCoreToRing(
    absl::string_view name, const isa::InfeedTypeProto& source,
    const LoopNest& nest, absl::Span<const int32_t> channels,
    const std::optional<TileSet>& tiles, int32_t channel,
    absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  instruction.set_name(absl::StrCat(name, "::ScalarCoreToRing"));
  isa::InfeedProto& infeed = *instruction.mutable_infeed();
  KORVEX_RETURN_IF_ERROR(InfeedBody(source, nest, channel, infeed, accesses));
  isa::InfeedPart5Proto& part = *infeed.mutable_channel_targets();
  // The list gets one flag for every virtual channel of the ISA, not just for the enabled ones.
  AppendChannelEnables(isa().virtual_channel_count, channels,
                       *part.mutable_virtual_channel_enables());
  // Presence decides here, not size: an empty but present set still counts as given and adds no
  // enables. ScalarCoreToRingInfeed differs, as it goes by whether the set is empty.
  if (tiles.has_value()) {
    infeed.set_tile_mask_absent(isa::RANGE2_0);
    for (bool tile : *tiles) part.add_tile_enables(tile);
  } else {
    infeed.set_tile_mask_absent(isa::RANGE2_1);
  }
  const int32_t unit = z_tile_size_;
  if (source.type_case() == isa::InfeedTypeProto::TYPE_NOT_SET) {
    Fatal("Infeed without a source");
  }
  if (source.type_case() == isa::InfeedTypeProto::kWideMemory) {
    // Parameter rows go out packed into full-width lines, unless the nest
    // names a narrower line: the receiving tile lands every line in a row
    // of its own, so rows narrower than the ring need lines as narrow.
    const auto lines = nest.AttributeValue(tiles::kAccessBytesKind);
    // With line_bytes_ at 128, a nest value of 64 gives 64, a value of 256 is cut to 128, and a
    // missing or zero value gives the full 128.
    const int32_t bytes = lines.has_value() && lines->value > 0
                              ? std::min(lines->value, line_bytes_)
                              : line_bytes_;
    part.set_line_size(WholeUnits(bytes, unit));
  } else {
    const auto lines = nest.AttributeValue(tiles::kAccessBytesKind);
    // Unlike wide memory, the other sources have no default width to fall back on.
    if (!lines.has_value()) {
      return absl::InternalError("Valid line size required");
    }
    part.set_line_size(WholeUnits(lines->value, unit));
    part.set_alternate_line_size(WholeUnits(lines->alternate_value, unit));
    // The sizes come from the nest as passed, but the mask is taken after BuildPrologue, so that
    // its bits refer to the loops of the fitted nest.
    KORVEX_ASSIGN_OR_RETURN(LoopNest fitted, BuildPrologue(nest, kInfeedEntry));
    part.set_line_loop_mask(fitted.AttributeMask(tiles::kAccessBytesKind));
  }
  // Reached with no alternate size only from the wide-memory branch. Both sizes are then equal and
  // the mask names no loop.
  if (part.has_line_size() && !part.has_alternate_line_size()) {
    part.set_alternate_line_size(part.line_size());
    part.set_line_loop_mask(0);
  }
  return absl::OkStatus();
}

absl::Status InstructionEmitter::ScalarCoreToRingInfeed(
    absl::string_view name, const isa::InfeedTypeProto& source,
    const TileSet& tiles, const LoopNest& nest, int32_t ring_flag,
    int32_t channel, absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  instruction.set_name(absl::StrCat(name, "::ScalarCoreToRing"));
  isa::InfeedProto& infeed = *instruction.mutable_infeed();
  KORVEX_RETURN_IF_ERROR(InfeedBody(source, nest, channel, infeed, accesses));
  if (!tiles.empty()) {
    isa::InfeedPart6Proto& part = *infeed.mutable_ring_targets();
    for (bool tile : tiles) part.add_tile_enables(tile);
  }
  const auto lines = nest.AttributeValue(tiles::kAccessBytesKind);
  if (!lines.has_value())
    return absl::InternalError("Valid line size required");
  // This form carries a single line size, so a nest whose lines alternate, say between 128 and 64
  // bytes, can't be expressed and is refused.
  if (lines->value != lines->alternate_value) {
    return absl::InternalError("Alternate line size not allowed");
  }
  // Counted in units of sums_offset_, whereas ScalarCoreToRing counts in units of z_tile_size_.
  infeed.set_valid_line_size(WholeUnits(lines->value, sums_offset_));
  infeed.set_ring_flag(ring_flag == 0 ? isa::RANGE2_0 : isa::RANGE2_1);
  return absl::OkStatus();
}

absl::Status InstructionEmitter::RingToScalarCore(
    absl::string_view name, const LoopNest& nest,
    absl::Span<const SyncFlagAccess> accesses,
    isa::InstructionProto& instruction) const {
  instruction.set_name(absl::StrCat(name, "::RingToScalarCore"));
  isa::OutfeedProto& outfeed = *instruction.mutable_outfeed();
  KORVEX_RETURN_IF_ERROR(BuildSide(nest, StreamSide{}, accesses,
                                   *outfeed.mutable_traversal(),
                                   *outfeed.mutable_sync_flag_configs())
                             .status());
  // Two flags for each scalar loop: a loop count of 3 gives 6 entries.
  for (int i = 0; i < 2 * isa().scalar_loop_count; ++i) {
    outfeed.add_flag_list(isa::RANGE2_0);
  }
  return TtuForLoopsDefault(*outfeed.mutable_traversal(),
                            isa().scalar_loop_count, 1, false);
}

}  // namespace korvex::emit
