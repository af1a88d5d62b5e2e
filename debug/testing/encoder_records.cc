#include "debug/testing/encoder_records.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_text.h"

namespace korvex::debug::testing {

namespace {

// Loop names stay behind, and so does the inner limit of a last iteration
// when no loop is shortened.
void ClearDropped(isa::TtuConfigProto* traversal) {
  for (isa::TtuLoopProto& loop : *traversal->mutable_loops()) {
    loop.clear_name();
  }
  if (traversal->last_iteration_loop_index() == 0) {
    traversal->clear_last_iteration_inner_limit();
  }
}

}  // namespace

isa::InstructionProto Encodable(isa::InstructionProto instruction) {
  switch (instruction.kind_case()) {
    case isa::InstructionProto::kTensorOperation: {
      isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
      if (op.has_main_operation()) ClearDropped(op.mutable_main_operation());
      if (op.has_read()) ClearDropped(op.mutable_read());
      if (op.has_memory_write()) ClearDropped(op.mutable_memory_write());
      if (op.has_wide_memory_read_for_parameters()) {
        ClearDropped(op.mutable_wide_memory_read_for_parameters());
      }
      if (op.has_wide_memory_read_for_sums()) {
        ClearDropped(op.mutable_wide_memory_read_for_sums());
      }
      break;
    }
    case isa::InstructionProto::kDma:
      if (instruction.dma().has_read()) {
        ClearDropped(instruction.mutable_dma()->mutable_read());
      }
      if (instruction.dma().has_write()) {
        ClearDropped(instruction.mutable_dma()->mutable_write());
      }
      // Ring receives on chips without virtual channels write no ring
      // fields; the completion still leaves an empty form behind.
      if (instruction.dma().has_from_ring() &&
          instruction.dma().from_ring().ByteSizeLong() == 0) {
        instruction.mutable_dma()->clear_from_ring();
      }
      // Only wide-to-narrow copies carry their option.
      if (instruction.dma().has_narrow_wide() &&
          instruction.dma().dma_opcode() != 5) {
        instruction.mutable_dma()
            ->mutable_narrow_wide()
            ->clear_wide_to_narrow_option();
      }
      break;
    case isa::InstructionProto::kSyncWatcher:
      if (instruction.sync_watcher().has_traversal()) {
        ClearDropped(instruction.mutable_sync_watcher()->mutable_traversal());
      }
      break;
    case isa::InstructionProto::kInfeed:
      if (instruction.infeed().has_traversal()) {
        ClearDropped(instruction.mutable_infeed()->mutable_traversal());
      }
      break;
    case isa::InstructionProto::kOutfeed:
      if (instruction.outfeed().has_traversal()) {
        ClearDropped(instruction.mutable_outfeed()->mutable_traversal());
      }
      break;
    case isa::InstructionProto::kKind25:
      if (instruction.kind_25().has_traversal()) {
        ClearDropped(instruction.mutable_kind_25()->mutable_traversal());
      }
      break;
    default:
      break;
  }
  instruction.clear_name();
  instruction.clear_id();
  instruction.clear_patch();
  instruction.clear_extra_value();
  if (instruction.tile_enables_size() == 0) instruction.clear_sequence_number();
  return instruction;
}

absl::Status CheckChunksDecodeToRecords(
    const ChipConfig& chip, absl::Span<const InstructionChunk> chunks,
    const isa::EncodedProgramProto& records) {
  const DecodedProgram decoded =
      DecodeProgramChunks(DecoderContext(chip), chunks, {});
  int32_t r = 0;
  for (size_t c = 0; c < decoded.chunks.size(); ++c) {
    for (const DecodedInstruction& instruction : decoded.chunks[c]) {
      const std::string where = absl::StrCat("chunk ", c, " record ", r, ": ");
      if (r >= records.instructions_size()) {
        return absl::InternalError(absl::StrCat(where, "not recorded"));
      }
      const isa::EncodedInstructionProto& record = records.instructions(r++);
      const std::string bytes(instruction.bytes.begin(),
                              instruction.bytes.end());
      if (bytes != record.encoded_bytes()) {
        return absl::InternalError(absl::StrCat(where, "other bytes"));
      }
      // The decoded instruction is one the encoder takes, and it writes it
      // as it was read.
      isa::InstructionEncoder encoder(chip);
      const absl::Status encoded =
          encoder.EncodeAndPad(*instruction.instruction);
      if (!encoded.ok() || encoder.TakeBytes() !=
                               std::vector<uint8_t>(instruction.bytes.begin(),
                                                    instruction.bytes.end())) {
        return absl::InternalError(absl::StrCat(
            where, "does not encode again as read: ", encoded.ToString()));
      }
      const isa::InstructionProto expected = Encodable(record.instruction());
      if (Encodable(*instruction.instruction).SerializeAsString() !=
          expected.SerializeAsString()) {
        return absl::InternalError(absl::StrCat(
            where, "decoded ", isa::InstructionText(*instruction.instruction),
            ", recorded ", isa::InstructionText(expected)));
      }
      const isa::ProgramLocationProto& location =
          record.debug_location().location();
      if (location.chunk_index() != c ||
          instruction.position.has_value() != location.has_inst_index() ||
          (location.has_inst_index() &&
           static_cast<uint32_t>(*instruction.position) !=
               location.inst_index())) {
        return absl::InternalError(absl::StrCat(where, "another place"));
      }
    }
  }
  if (r != records.instructions_size()) {
    return absl::InternalError(
        absl::StrCat(records.instructions_size() - r, " records not decoded"));
  }
  return absl::OkStatus();
}

std::vector<int64_t> OpcodeCounts(const ChipConfig& chip,
                                  absl::Span<const InstructionChunk> chunks) {
  std::vector<int64_t> counts(64, 0);
  const DecodedProgram decoded =
      DecodeProgramChunks(DecoderContext(chip), chunks, {});
  for (const std::vector<DecodedInstruction>& chunk : decoded.chunks) {
    for (const DecodedInstruction& instruction : chunk) {
      ++counts[instruction.opcode];
    }
  }
  return counts;
}

}  // namespace korvex::debug::testing
