// The steps every transfer primitive shares: one stream built from a nest
// with its sync accesses, and the DMA part.

#include <string>
#include <utility>

#include "emit/enum_value.h"
#include "emit/instruction_emitter.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {

// Turns loop nests into DMA streams and brackets that work with the instruction's start and
// finish. DmaOf names the instruction and sets the opcode, BuildSide fills one stream and appends
// one sync config per access, and FinishDma completes the result. FinishDma has to come last,
// because the completion depends on the opcode and handles only the streams and sync flags already
// present. BuildSide returns the nest it walked only when the caller passes `fitted`, and null
// otherwise.
absl::StatusOr<const LoopNest*> InstructionEmitter::BuildSide(
    const LoopNest& nest, const StreamSide& side,
    absl::Span<const SyncFlagAccess> accesses, isa::TtuConfigProto& stream,
    google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& syncs,
    std::optional<LoopNest>* fitted) const {
  // Holds the fitted nest when the caller supplies no storage. It dies with this call, so no
  // pointer to the walked nest is returned in that case.
  std::optional<LoopNest> own;
  const LoopNest* walked = &nest;
  if (side.entry >= 0) {
    KORVEX_ASSIGN_OR_RETURN(
        walked,
        FitToEntry(nest, side.entry, fitted != nullptr ? *fitted : own));
  }
  KORVEX_RETURN_IF_ERROR(
      FillTtuConfig(*walked, side.mode, stream, side.inner_loop));
  for (const SyncFlagAccess& access : accesses) {
    // Searches the fitted nest, so the index matches the loops written to the stream.
    const std::optional<int> found =
        walked->FindAttributeLoop(access.loop_attribute);
    if (!found.has_value()) {
      Fatal(absl::StrCat("No loop carries sync attribute ",
                         access.loop_attribute));
    }
    int32_t loop = *found;
    SyncFlagAccess tied = access;
    // A loop index equal to the entry's level count is moved back by one: with 4 levels, index 4
    // becomes 3 and the second value 0. The change is made on a copy, leaving the caller's access
    // as it was.
    if (side.loop_count_rule && side.entry >= 0 &&
        loop == prologue_tables_[side.entry].loop_levels) {
      loop -= 1;
      tied.second_value = 0;
    }
    isa::SyncFlagConfigProto* config = syncs.Add();
    if (side.stream_side.has_value()) {
      config->set_stream_side(static_cast<uint32_t>(*side.stream_side));
    }
    FillSyncFlagConfig(loop, tied, side.sync_index, *config);
  }
  return fitted != nullptr ? walked : nullptr;
}

isa::DmaInstructionProto& InstructionEmitter::DmaOf(
    std::string name, int32_t opcode, isa::InstructionProto& instruction) {
  instruction.set_name(std::move(name));
  isa::DmaInstructionProto& dma = *instruction.mutable_dma();
  dma.set_dma_opcode(static_cast<isa::DmaOpcode>(opcode));
  return dma;
}

absl::Status InstructionEmitter::FinishDma(
    isa::InstructionProto& instruction) const {
  KORVEX_RETURN_IF_ERROR(operand_builder_.DmaTtus(*instruction.mutable_dma()));
  operand_builder_.SetInstructionField5(instruction);
  return absl::OkStatus();
}

}  // namespace korvex::emit
