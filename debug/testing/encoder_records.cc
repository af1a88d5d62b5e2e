/*
 * Brings recorded and decoded instructions to one comparable form and checks a decoded program
 * against the encoder's records. Encodable takes a copy, strips what does not survive the trip
 * through the bits and returns it; the helpers above it edit streams and sync lists in place.
 * CheckChunksDecodeToRecords passes both the recorded and the decoded instruction through
 * Encodable, so a field dropped on one side is dropped on the other. OpcodeCounts stands apart and
 * tallies what the same decoding yields. Nothing is kept between calls.
 */
#include "debug/testing/encoder_records.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_cat.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_text.h"

namespace korvex::debug::testing {

namespace {

// Loop names stay behind, and so does the inner limit of a last pass when
// no loop is shortened. A stream whose first loop does not step keeps only
// the rows of an outer loop and its sync producers; a trailing producer
// without a bit set is an unused slot; a stream left empty is absent.
void ClearDropped(isa::TtuConfigProto* traversal) {
  for (isa::TtuLoopProto& loop : *traversal->mutable_loops()) {
    loop.clear_name();
  }
  // An unset index also reads as 0, so a stream that never named a loop loses its limit here too.
  if (traversal->last_iteration_loop_index() == 0) {
    traversal->clear_last_iteration_inner_limit();
  }
  // The empty test goes first, so loops(0) is read only when a loop exists. A stream without loops
  // is treated like one whose first loop has step 0.
  if (traversal->loops().empty() || traversal->loops(0).step() == 0) {
    isa::TtuConfigProto kept;
    // Copied only when set: mutable_outer_rows would otherwise create an empty message, and the
    // stream would no longer measure zero bytes in LeftEmpty.
    if (traversal->has_outer_rows()) {
      *kept.mutable_outer_rows() = traversal->outer_rows();
    }
    *kept.mutable_sync_producers() = traversal->sync_producers();
    *traversal = std::move(kept);
  }
  // Taken after the rebuild above, which replaces the contents of the list. Trimming works from
  // the back alone, so a used slot keeps its index: with loop indices of 0, enabled bits 1, 0, 0
  // leave one producer, while 0, 1 leave both.
  auto& producers = *traversal->mutable_sync_producers();
  while (!producers.empty() && !producers.rbegin()->enabled() &&
         producers.rbegin()->producer_loop_index() == 0) {
    producers.RemoveLast();
  }
}

// Whether the stream is left empty, and so absent.
bool LeftEmpty(isa::TtuConfigProto* stream) {
  ClearDropped(stream);
  // Zero bytes means that no field is set. The stream has been reduced by then, so the caller
  // keeps the reduced form when the answer is false.
  return stream->ByteSizeLong() == 0;
}

// Only the enabled global-counter configurations of a list are kept.
void KeepEnabled(
    google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& configs) {
  // Survivors move to a fresh list in their old order; after the swap the moved-from entries go
  // away with `kept`.
  google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto> kept;
  for (isa::SyncFlagConfigProto& config : configs) {
    if (config.enabled()) *kept.Add() = std::move(config);
  }
  configs.Swap(&kept);
}

// Tile-flag slots whose bits are all clear are unused.
void DropEmptySlots(
    google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto>& configs) {
  google::protobuf::RepeatedPtrField<isa::SyncFlagConfigProto> kept;
  for (isa::SyncFlagConfigProto& config : configs) {
    // One nonzero field is enough to keep a slot: an entry with increment 1 stays even while it is
    // not enabled. Unlike unused producers, empty slots are removed from the middle of the list
    // too.
    const bool empty = config.flag().tile_flag() == 0 &&
                       config.flag().bank() == 0 && !config.banked() &&
                       config.loop_index() == 0 &&
                       config.initial_value() == 0 && config.increment() == 0 &&
                       !config.enabled() && config.stream_side() == 0;
    if (!empty) *kept.Add() = std::move(config);
  }
  configs.Swap(&kept);
}

}  // namespace

isa::InstructionProto Encodable(isa::InstructionProto instruction) {
  switch (instruction.kind_case()) {
    case isa::InstructionProto::kTensorOperation: {
      isa::TensorOperationProto& op = *instruction.mutable_tensor_operation();
      // The has_ tests matter here and below: a mutable_ accessor creates a missing message, which
      // would then show up in the serialized comparison. The main operation is reduced but, unlike
      // the four streams after it, stays present when nothing is left in it.
      if (op.has_main_operation()) ClearDropped(op.mutable_main_operation());
      if (op.has_read() && LeftEmpty(op.mutable_read())) {
        op.clear_read();
      }
      if (op.has_memory_write() && LeftEmpty(op.mutable_memory_write())) {
        op.clear_memory_write();
      }
      if (op.has_wide_memory_read_for_parameters() &&
          LeftEmpty(op.mutable_wide_memory_read_for_parameters())) {
        op.clear_wide_memory_read_for_parameters();
      }
      if (op.has_wide_memory_read_for_sums() &&
          LeftEmpty(op.mutable_wide_memory_read_for_sums())) {
        op.clear_wide_memory_read_for_sums();
      }
      DropEmptySlots(*op.mutable_sync_flags());
      break;
    }
    case isa::InstructionProto::kDma: {
      isa::DmaInstructionProto& dma = *instruction.mutable_dma();
      if (dma.has_read() && LeftEmpty(dma.mutable_read())) {
        dma.clear_read();
      }
      if (dma.has_write() && LeftEmpty(dma.mutable_write())) {
        dma.clear_write();
      }
      DropEmptySlots(*dma.mutable_read_sync_flags());
      DropEmptySlots(*dma.mutable_write_sync_flags());
      // Ring receives on chips without virtual channels write no ring
      // fields; the completion still leaves an empty form behind.
      if (dma.has_from_ring() && dma.from_ring().ByteSizeLong() == 0) {
        dma.clear_from_ring();
      }
      // Only wide-to-narrow copies carry their option.
      if (dma.has_narrow_wide() && dma.dma_opcode() != 5) {
        dma.mutable_narrow_wide()->clear_wide_to_narrow_option();
      }
      break;
    }
    case isa::InstructionProto::kSyncWatcher: {
      isa::SyncWatcherProto& watcher = *instruction.mutable_sync_watcher();
      if (watcher.has_traversal() && LeftEmpty(watcher.mutable_traversal())) {
        watcher.clear_traversal();
      }
      KeepEnabled(*watcher.mutable_watch_sync_flags());
      break;
    }
    case isa::InstructionProto::kInfeed: {
      isa::InfeedProto& infeed = *instruction.mutable_infeed();
      if (infeed.has_traversal() && LeftEmpty(infeed.mutable_traversal())) {
        infeed.clear_traversal();
      }
      KeepEnabled(*infeed.mutable_sync_flag_configs());
      break;
    }
    case isa::InstructionProto::kOutfeed: {
      isa::OutfeedProto& outfeed = *instruction.mutable_outfeed();
      if (outfeed.has_traversal() && LeftEmpty(outfeed.mutable_traversal())) {
        outfeed.clear_traversal();
      }
      KeepEnabled(*outfeed.mutable_sync_flag_configs());
      break;
    }
    case isa::InstructionProto::kKind25: {
      isa::InstructionKind25Proto& kind25 = *instruction.mutable_kind_25();
      if (kind25.has_traversal() && LeftEmpty(kind25.mutable_traversal())) {
        kind25.clear_traversal();
      }
      break;
    }
    default:
      break;
  }
  instruction.clear_name();
  instruction.clear_id();
  instruction.clear_patch();
  instruction.clear_extra_value();
  // An instruction that lists tile enables keeps its sequence number, so the number takes part in
  // the comparison.
  if (instruction.tile_enables_size() == 0) instruction.clear_sequence_number();
  return instruction;
}

absl::Status CheckChunksDecodeToRecords(
    const ChipConfig& chip, absl::Span<const InstructionChunk> chunks,
    const isa::EncodedProgramProto& records) {
  const DecodedProgram decoded =
      DecodeProgramChunks(DecoderContext(chip), chunks, {});
  InstructionDecoder decoder(chip);
  // Counts across chunks: the records form one flat list in chunk order, so r does not restart
  // with c.
  int32_t r = 0;
  for (size_t c = 0; c < decoded.chunks.size(); ++c) {
    for (const DecodedInstruction& instruction : decoded.chunks[c]) {
      const std::string where = absl::StrCat("chunk ", c, " record ", r, ": ");
      if (r >= records.instructions_size()) {
        return absl::InternalError(absl::StrCat(where, "not recorded"));
      }
      // The increment comes after `where` was built, so messages name the record being compared.
      const isa::EncodedInstructionProto& record = records.instructions(r++);
      const std::string bytes(instruction.bytes.begin(),
                              instruction.bytes.end());
      if (bytes != record.encoded_bytes()) {
        return absl::InternalError(absl::StrCat(where, "other bytes"));
      }
      // The decoded instruction is one the encoder takes, and what it
      // writes decodes to it again.
      isa::InstructionEncoder encoder(chip);
      // A new encoder for each instruction lets TakeBytes return the bytes of this one alone.
      const absl::Status encoded =
          encoder.EncodeAndPad(*instruction.instruction);
      if (!encoded.ok()) {
        return absl::InternalError(
            absl::StrCat(where, "does not encode again: ", encoded.ToString()));
      }
      const std::vector<uint8_t> again = encoder.TakeBytes();
      // Declared before `reread`, so it is destroyed after the instructions decoded with it.
      google::protobuf::Arena arena;
      std::vector<DecodedInstruction> reread;
      DecodeInstructionStream(again, decoder, arena, reread);
      // Exactly one instruction has to come back; testing the size first also guards reread[0].
      // Both sides come from the decoder, so they are compared whole, without Encodable.
      if (reread.size() != 1 ||
          reread[0].instruction->SerializeAsString() !=
              instruction.instruction->SerializeAsString()) {
        return absl::InternalError(
            absl::StrCat(where, "encodes again to another instruction"));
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
      // Both sides must agree on having a position before the values are compared, so the optional
      // is read only when it holds one.
      if (location.chunk_index() != c ||
          instruction.position.has_value() != location.has_inst_index() ||
          (location.has_inst_index() &&
           static_cast<uint32_t>(*instruction.position) !=
               location.inst_index())) {
        return absl::InternalError(absl::StrCat(where, "another place"));
      }
    }
  }
  // The loop finds instructions without a record; this finds the reverse. With 10 records and 8
  // decoded instructions it reports 2.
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
      // The opcode itself is the index, so the table covers opcodes 0 to 63, and one that does not
      // occur keeps its zero.
      ++counts[instruction.opcode];
    }
  }
  return counts;
}

}  // namespace korvex::debug::testing
