// Narrow/wide, mesh and non-linear-unit transfers.

#include <string>

#include "absl/strings/str_cat.h"
#include "emit/enum_value.h"
#include "emit/instruction_emitter.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

// Entry numbers given to BuildSide for each kind of side; the narrow and wide numbers stay the
// same whether that side reads or writes.
constexpr int kNarrowEntry = 9;
constexpr int kWideEntry = 10;
constexpr int kMeshEntry = 0;

// A mesh traversal's sync-flag loop field counts its levels only: a wait
// once per run of a nest that fills every level (a z-chunk wait whose
// chunk loop folded away) is tied to the outermost loop, not counting.
constexpr bool kMeshLoopCountRule = true;

int32_t ElementKindOf(const LoopNest& nest) {
  if (!nest.has_geometry) Fatal("Transfer nest without an element kind");
  return nest.element_kind;
}

// The narrow side's unit shortens the last pass of loop 1 when its nest
// says so (the narrow row form's inner-loop flag), else of loop 0.
int32_t NarrowInnerLoop(const ChipConfig& chip, const LoopNest& narrow) {
  // Example: without byte narrow addressing, a nest with narrow_option set gives 1; with byte
  // narrow addressing the result is 0 whatever the nest says.
  return !chip.tile_config().has_byte_narrow_addressing() &&
                 narrow.narrow_option
             ? 1
             : 0;
}

// The optional value needs the chip's option, a byte narrow side and a
// two-byte wide side.
absl::Status CheckOptionValue(const isa::IsaConfig& c, const LoopNest& narrow,
                              const LoopNest& wide) {
  // The chip option is tested first, so on a chip without it the call returns an error before
  // ElementKindOf can be fatal on a nest without geometry.
  if (!c.narrow_to_wide_option || ElementKindOf(narrow) != 0 ||
      ElementKindOf(wide) != 3) {
    return CompilerInternalError();
  }
  return absl::OkStatus();
}

// High-bandwidth transfers move whole narrow rows per access.
absl::Status SetRowsPerAccess(const isa::IsaConfig& c, const LoopNest& narrow,
                              const char* message,
                              isa::DmaInstructionField13Proto& part) {
  // Without parallelism, or without an access-bytes attribute, the field stays unset and the
  // transfer goes on.
  if (c.narrow_wide_parallelism <= 1) return absl::OkStatus();
  const auto bytes = narrow.AttributeValue(tiles::kAccessBytesKind);
  if (!bytes.has_value()) return absl::OkStatus();
  // The width test comes first and guards the modulo against zero. With rows of 16 bytes, 64
  // access bytes give 4 rows per access, while 40 are fatal.
  if (narrow.row_width <= 0 || bytes->value % narrow.row_width != 0) {
    Fatal("Access bytes of a high-bandwidth transfer are not whole rows");
  }
  part.set_rows_per_access(bytes->value / narrow.row_width);
  // The field holds a single row count, so a pass with a different byte count cannot be expressed
  // and is refused.
  if (bytes->value != bytes->alternate_value) {
    return absl::FailedPreconditionError(message);
  }
  return absl::OkStatus();
}

// The mask comes from the fitted nest, whose loops are the ones in the stream, while the byte
// values come from the caller's attribute.
void SetAccessBytes(const LoopNest& fitted,
                    const tiles::AttributeValuePair& bytes,
                    isa::TtuConfigProto& stream) {
  isa::TtuConfigPart14Proto& range = *stream.mutable_block_range();
  range.set_block_loop_mask(fitted.AttributeMask(tiles::kAccessBytesKind));
  range.set_default_block_value(bytes.value);
  range.set_last_block_value(bytes.alternate_value);
}

}  // namespace

// Builds the narrow nest as the read side and the wide nest as the write side, then fills one of
// two parts depending on the chip's narrow addressing. Loop masks and loop ids are taken from the
// nests BuildSide returns, attribute values from the nests passed in. On an error the instruction
// is left partly filled.
absl::Status InstructionEmitter::NarrowToWide(
    absl::string_view /*name*/, const LoopNest& narrow,
    std::optional<int32_t> option_value, const LoopNest& wide,
    absl::Span<const SyncFlagAccess> read_accesses,
    absl::Span<const SyncFlagAccess> write_accesses, int32_t sync_index,
    isa::InstructionProto& instruction) const {
  const isa::IsaConfig& c = isa();
  isa::DmaInstructionProto& dma = DmaOf("", 4, instruction);
  // Declared at function scope because the pointer BuildSide returns may refer to this copy, and
  // it is used until the end of the method.
  std::optional<LoopNest> narrow_copy;
  KORVEX_ASSIGN_OR_RETURN(
      const LoopNest* narrow_walked,
      BuildSide(narrow,
                StreamSide{.entry = kNarrowEntry,
                           .stream_side = 0,
                           .sync_index = sync_index,
                           .inner_loop = NarrowInnerLoop(*config_, narrow)},
                read_accesses, *dma.mutable_read(),
                *dma.mutable_read_sync_flags(), &narrow_copy));
  const LoopNest& narrow_fitted = *narrow_walked;
  std::optional<LoopNest> wide_copy;
  KORVEX_ASSIGN_OR_RETURN(
      const LoopNest* wide_walked,
      BuildSide(
          wide,
          StreamSide{
              .entry = kWideEntry, .stream_side = 1, .sync_index = sync_index},
          write_accesses, *dma.mutable_write(), *dma.mutable_write_sync_flags(),
          &wide_copy));
  const LoopNest& wide_fitted = *wide_walked;

  if (config_->tile_config().has_byte_narrow_addressing()) {
    isa::DmaInstructionField15Proto& part =
        *dma.mutable_narrow_to_wide_wide_form();
    // The counts are optional: without them the block values stay unset, but the loop mask below
    // is still written.
    if (const auto counts =
            narrow.AttributeValue(tiles::kNarrowToWideMaskKind)) {
      part.set_default_block_value(counts->value);
      part.set_last_block_value(counts->alternate_value);
    }
    part.set_block_loop_mask(
        narrow_fitted.AttributeMask(tiles::kNarrowToWideMaskKind));
    part.set_wide_nest_size(wide.address_mode);
    const auto narrow_bytes = narrow.AttributeValue(tiles::kAccessBytesKind);
    // This form needs access bytes on both sides, unlike the other branch, where a missing
    // attribute is accepted.
    if (!narrow_bytes.has_value()) {
      return absl::InvalidArgumentError(
          "Default/last access bytes must be specified for NM loops in narrow "
          "to wide.");
    }
    SetAccessBytes(narrow_fitted, *narrow_bytes, *dma.mutable_read());
    const auto wide_bytes = wide.AttributeValue(tiles::kAccessBytesKind);
    if (!wide_bytes.has_value()) {
      return absl::InvalidArgumentError(
          "Default/last access bytes must be specified for WM loops in narrow "
          "to wide.");
    }
    SetAccessBytes(wide_fitted, *wide_bytes, *dma.mutable_write());
    if (option_value.has_value()) {
      KORVEX_RETURN_IF_ERROR(CheckOptionValue(c, narrow, wide));
      part.mutable_option_part()->set_enabled(true);
      part.mutable_option_part()->set_value(*option_value);
    }
  } else {
    isa::DmaInstructionField13Proto& part = *dma.mutable_narrow_wide();
    part.set_narrow_inner_loop_index(narrow.narrow_option);
    // Needs both conditions: address mode 2 without narrow_option leaves the second mode off.
    part.set_narrow_second_mode(narrow.narrow_option &&
                                narrow.address_mode == 2);
    KORVEX_RETURN_IF_ERROR(SetRowsPerAccess(
        c, narrow, "Alternate rows not allowed in high bandwidth NarrowToWide.",
        part));
    // When no loop carries the attribute, the loop id stays unset rather than becoming 0.
    if (const auto loop =
            narrow_fitted.FindAttributeLoop(tiles::kRowTransferKind)) {
      part.set_wide_memory_load_store_loop_id(*loop);
    }
    if (option_value.has_value()) {
      KORVEX_RETURN_IF_ERROR(CheckOptionValue(c, narrow, wide));
      part.mutable_option_part()->set_enabled(true);
      part.mutable_option_part()->set_value(*option_value);
    }
  }
  return FinishDma(instruction);
}

// Mirror of NarrowToWide, with the wide nest as the read side. It uses the same narrow_wide part
// on every chip, and both the rows per access and the row-transfer loop come from the narrow nest.
absl::Status InstructionEmitter::WideToNarrow(
    absl::string_view /*name*/, const LoopNest& wide, const LoopNest& narrow,
    absl::Span<const SyncFlagAccess> read_accesses,
    absl::Span<const SyncFlagAccess> write_accesses,
    isa::InstructionProto& instruction) const {
  isa::DmaInstructionProto& dma = DmaOf("", 5, instruction);
  isa::DmaInstructionField13Proto& part = *dma.mutable_narrow_wide();
  part.set_narrow_inner_loop_index(false);
  part.set_narrow_second_mode(false);
  // WideToNlu emits the same DMA kind, 5, and sets this option to true; it tells the two apart.
  part.set_wide_to_narrow_option(false);
  KORVEX_RETURN_IF_ERROR(SetRowsPerAccess(
      isa(), narrow,
      "Alternate rows not allowed in high bandwidth WideToNarrow.", part));
  // Only the status is kept, since nothing later needs the wide nest as walked; the narrow side
  // below asks for its copy.
  KORVEX_RETURN_IF_ERROR(
      BuildSide(wide, StreamSide{.entry = kWideEntry, .stream_side = 0},
                read_accesses, *dma.mutable_read(),
                *dma.mutable_read_sync_flags())
          .status());
  std::optional<LoopNest> narrow_copy;
  KORVEX_ASSIGN_OR_RETURN(
      const LoopNest* narrow_fitted,
      BuildSide(narrow, StreamSide{.entry = kNarrowEntry, .stream_side = 1},
                write_accesses, *dma.mutable_write(),
                *dma.mutable_write_sync_flags(), &narrow_copy));
  // The loop is looked up in the nest as walked, so that its index matches the stream just built.
  if (const auto loop =
          narrow_fitted->FindAttributeLoop(tiles::kRowTransferKind)) {
    dma.mutable_narrow_wide()->set_wide_memory_load_store_loop_id(*loop);
  }
  return FinishDma(instruction);
}

absl::Status InstructionEmitter::ForwardOrMesh(
    absl::string_view name, int32_t direction, const LoopNest& nest,
    isa::InstructionProto& instruction, absl::Span<const uint8_t> byte_mask,
    absl::Span<const SyncFlagAccess> write_accesses) const {
  const bool forward = nest.forward.value_or(false);
  isa::DmaInstructionProto& dma =
      DmaOf(absl::StrCat(name, forward ? "::Forward::" : "::Mesh::", direction),
            0, instruction);
  isa::DmaInstructionField10Proto& mesh = *dma.mutable_mesh();
  mesh.set_channel(EnumValue<isa::MeshChannel>(
      direction, isa::MeshChannel_IsValid, "a mesh direction"));
  // Chips with a tile mesh get the field written even when it is false. On others it stays unset,
  // and a nest that asks to forward is an error.
  if (isa().tile_mesh) {
    mesh.set_forward(forward);
  } else if (forward) {
    return absl::InvalidArgumentError("Forwarding not supported by HW");
  }
  if (!byte_mask.empty()) {
    mesh.set_has_byte_list(true);
    // The mask has one byte per z-tile element and is packed into 32 bits, hence the limit of
    // four.
    if (static_cast<int32_t>(byte_mask.size()) != z_tile_size_ ||
        byte_mask.size() > 4) {
      Fatal("Mesh byte mask of the wrong length");
    }
    uint32_t packed = 0;
    for (size_t i = 0; i < byte_mask.size(); ++i) {
      // The first byte lands in the lowest bits: {1, 2, 3, 4} packs to 0x04030201. Widening to
      // uint32_t before the shift keeps a fourth byte of 128 or more from overflowing a signed
      // int.
      packed |= uint32_t{byte_mask[i]} << (8 * i);
    }
    mesh.set_byte_list_value(static_cast<int32_t>(packed));
  }
  KORVEX_RETURN_IF_ERROR(
      BuildSide(nest,
                StreamSide{.entry = kMeshEntry,
                           .loop_count_rule = kMeshLoopCountRule,
                           .stream_side = 1},
                write_accesses, *dma.mutable_write(),
                *dma.mutable_write_sync_flags())
          .status());
  return FinishDma(instruction);
}

// Takes no byte mask and does not look at nest.forward; the channel is the only mesh field it
// sets.
absl::Status InstructionEmitter::MeshDma(
    absl::string_view name, int32_t direction, const LoopNest& nest,
    isa::InstructionProto& instruction,
    absl::Span<const SyncFlagAccess> read_accesses) const {
  isa::DmaInstructionProto& dma =
      DmaOf(absl::StrCat(name, "::MeshDMA::", direction), 0, instruction);
  dma.mutable_mesh()->set_channel(EnumValue<isa::MeshChannel>(
      direction, isa::MeshChannel_IsValid, "a mesh direction"));
  KORVEX_RETURN_IF_ERROR(
      BuildSide(nest,
                StreamSide{.entry = kMeshEntry,
                           .loop_count_rule = kMeshLoopCountRule,
                           .stream_side = 0},
                read_accesses, *dma.mutable_read(),
                *dma.mutable_read_sync_flags())
          .status());
  return FinishDma(instruction);
}

// Shares the DMA kind and part of WideToNarrow, but sets no rows per access and leaves the entry
// of both sides at its default. Both sides get the same sync_index.
absl::Status InstructionEmitter::WideToNlu(
    absl::string_view name, const LoopNest& read, const LoopNest& write,
    int32_t sync_index, absl::Span<const SyncFlagAccess> read_accesses,
    absl::Span<const SyncFlagAccess> write_accesses,
    isa::InstructionProto& instruction) const {
  isa::DmaInstructionProto& dma =
      DmaOf(absl::StrCat(name, "::WideToNLU"), 5, instruction);
  isa::DmaInstructionField13Proto& part = *dma.mutable_narrow_wide();
  part.set_narrow_inner_loop_index(false);
  part.set_narrow_second_mode(false);
  part.set_wide_to_narrow_option(true);
  // Searched in the write nest as passed in, before either side is built, so the id refers to the
  // caller's loop numbering.
  if (const auto loop = write.FindAttributeLoop(tiles::kRowTransferKind)) {
    part.set_wide_memory_load_store_loop_id(*loop);
  }
  KORVEX_RETURN_IF_ERROR(
      BuildSide(read, StreamSide{.stream_side = 0, .sync_index = sync_index},
                read_accesses, *dma.mutable_read(),
                *dma.mutable_read_sync_flags())
          .status());
  KORVEX_RETURN_IF_ERROR(
      BuildSide(write, StreamSide{.stream_side = 1, .sync_index = sync_index},
                write_accesses, *dma.mutable_write(),
                *dma.mutable_write_sync_flags())
          .status());
  return FinishDma(instruction);
}

}  // namespace korvex::emit
