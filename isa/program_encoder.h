#ifndef KORVEX_ISA_PROGRAM_ENCODER_H_
#define KORVEX_ISA_PROGRAM_ENCODER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "google/protobuf/arena.h"
#include "isa/bit_stream.h"
#include "isa/chunk_optimizer.h"
#include "isa/encoded_program.pb.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_format.h"
#include "isa/instruction_queries.h"

namespace korvex::isa {

// A place in a chunk that holds an address the runtime fills in: what it
// refers to and the bit at which the 32-bit immediate begins.
struct FieldOffset {
  FieldMeta meta;
  int32_t offset_bit = 0;
};

struct EncodedChunk {
  std::vector<uint8_t> bytes;
  std::vector<FieldOffset> field_offsets;
};

// Cuts a program into chunks that each fit the instruction memory, without
// splitting a loop and its body, a jump and its range, or the sync groups
// the chip asks to keep together; frames each chunk with a load-program and
// an execute (unless framing is off); rewrites jump targets and loop lengths
// into slot distances; and encodes every chunk.
//
//   ProgramEncoder encoder(chip_config, options);
//   KORVEX_RETURN_IF_ERROR(encoder.Encode(program));
//   for (int c = 0; c < encoder.chunk_count(); ++c) Use(encoder.ChunkWords(c));
//
// Every instruction is verified and encoded once; a chunk's bytes are then
// copied together from those encodings, and only loops and jumps, whose
// distances depend on the chunk, are encoded again. Encode borrows the
// program: it must stay alive and unchanged until the last read of chunks(),
// debug_locations() or encoded_program(), or the next Encode.
class ProgramEncoder {
 public:
  ProgramEncoder(const ChipConfig& chip, const CompilerOptions& options);
  ProgramEncoder(std::shared_ptr<const InstructionFormat> format,
                 const CompilerOptions& options);

  // The program optimisation run over the cut chunks before they are
  // encoded (not owned; null, the default, optimises nothing). The
  // optimised chunks are then measured and encoded as they are.
  void SetChunkOptimizer(const ChunkOptimizer* optimizer) {
    optimizer_ = optimizer;
  }

  // Encodes `program`, replacing the results of an earlier call. On failure
  // the results are left empty.
  absl::Status Encode(absl::Span<const InstructionProto> program);

  int32_t chunk_count() const {
    return static_cast<int32_t>(encoded_chunks_.size());
  }
  // The chunk's bytes and, when link positions are recorded, its linked
  // fields.
  std::unique_ptr<EncodedChunk> ChunkWords(int32_t chunk) const;
  absl::Span<const uint8_t> ChunkBytes(int32_t chunk) const;

  // Chunks as cut, before framing (halts and tail bundles included).
  const std::vector<std::vector<const InstructionProto*>>& chunks() const;
  // One per encoded program instruction (halts and tail bundles included):
  // its chunk, its slot offset in the chunk and its instruction id. Both
  // lists are kept compact while encoding and made when first read.
  const std::vector<DebugLocationProto>& debug_locations() const;
  // With the instruction records switched on (CompilerOptions field 200):
  // every encoded instruction of every chunk, framing included, with its
  // bytes and location; empty otherwise.
  const EncodedProgramProto& encoded_program() const;
  // Both lists moved out for a caller that keeps them; the encoder's own
  // are empty afterwards, until the next Encode.
  std::vector<DebugLocationProto> TakeDebugLocations();
  EncodedProgramProto TakeEncodedProgram();

  int32_t chunk_capacity() const { return chunk_capacity_; }
  bool framed() const { return framed_; }

  // After a failed Encode: the index in the program of the instruction
  // that did not verify or encode, when the failure lies with one; for a
  // sync group larger than a chunk (RESOURCE_EXHAUSTED), its first
  // instruction that no chunk holds together with the group's start.
  std::optional<int32_t> failed_instruction() const {
    return failed_instruction_;
  }

 private:
  struct InstructionSpan {
    int32_t first;
    int32_t last;
    int64_t size;
  };
  // What a chunk's bytes hold besides its own instructions, kept for the
  // records: the load-program and execute slots, the chunk's own length and
  // the alignment no-ops.
  struct ChunkFrame {
    int32_t header_slots = 0;
    int32_t length = 0;
    int32_t execute_slots = 0;
    int32_t nops = 0;
    int32_t nop_slots = 0;
  };
  // What a chunk's encoding needs to know ahead: its slots, the traits of
  // its instructions together and how many of them are linked.
  struct ChunkSummary {
    int64_t slots = 0;
    uint8_t traits = 0;
    int32_t linked = 0;
  };
  // A loop or jump as encoded, with its distances in slots.
  struct Rewritten {
    int32_t chunk;
    int32_t entry;
    const InstructionProto* instruction;
  };

  absl::Status Chunk(absl::Span<const InstructionProto> program);
  // Checks, verifies and encodes every instruction of `body` once, keeping
  // what the later passes ask of each.
  absl::Status MeasureBody(absl::Span<const InstructionProto> body);
  absl::Status OptimizeChunks();
  // On a group no chunk holds, `oversized` is the body index of the group's
  // first instruction past the limit.
  absl::Status ComputeChunkBounds(
      int64_t limit, std::vector<std::pair<int32_t, int32_t>>& bounds,
      std::optional<int32_t>& oversized) const;
  void AppendTailBundles();
  // A chunk entry's instruction and size: a program instruction by index,
  // or the chunk halt or a tail bundle.
  const InstructionProto* Source(int32_t source) const;
  int64_t SourceSlots(int32_t source) const;
  ChunkSummary Summarize(const std::vector<int32_t>& sources) const;
  absl::Status EncodeChunk(int32_t index);
  const InstructionProto* ArenaCopy(const InstructionProto& instruction);
  // A linked field must be the immediate of an ALU move (fatal otherwise).
  void CheckLinked(const InstructionProto& instruction);
  void Clear();

  std::shared_ptr<const InstructionFormat> format_;
  CompilerOptions options_;
  bool framed_;
  bool record_links_;
  bool record_instructions_;
  int32_t chunk_capacity_;
  int32_t instruction_bits_;
  InstructionEncoder encoder_;
  // Holds every program instruction's encoding, one after the other.
  InstructionEncoder measurer_;
  InstructionEncoder scratch_;
  const ChunkOptimizer* optimizer_ = nullptr;
  std::optional<int32_t> failed_instruction_;
  // The body index of the instruction the last measure failed on.
  std::optional<int32_t> measured_failure_;

  // Instructions the encoder makes or rewrites (halts, tail bundles,
  // framing, jumps made relative, rewritten loops and jumps).
  std::unique_ptr<google::protobuf::Arena> arena_;
  // The program's instructions without its framing; absolute jumps are
  // encoded as the relative copies listed by index.
  absl::Span<const InstructionProto> body_;
  // The chunks as the optimiser left them, one after the other; body_
  // then views them.
  std::vector<InstructionProto> optimized_body_;
  std::vector<std::pair<int32_t, const InstructionProto*>> relative_jumps_;
  // What the passes after the first ask of each of them (see
  // InstructionTrait).
  std::vector<uint8_t> traits_;
  // What each linked instruction's field refers to, by instruction index.
  std::vector<std::pair<int32_t, FieldMeta>> link_metas_;
  size_t next_link_ = 0;
  // Slot offset of every instruction in the measured stream, and its end.
  std::vector<int64_t> offsets_;
  const InstructionProto* halt_ = nullptr;
  const InstructionProto* tail_bundle_ = nullptr;
  BitStream halt_bits_;
  BitStream tail_bundle_bits_;
  int64_t halt_slots_ = 0;
  // Per chunk, where each entry's encoding comes from (see Source).
  std::vector<std::vector<int32_t>> sources_;
  std::vector<std::vector<int32_t>> spare_sources_;
  std::vector<ChunkSummary> summaries_;
  mutable std::vector<std::vector<const InstructionProto*>> chunks_;
  mutable bool chunks_made_ = false;
  std::vector<std::vector<uint8_t>> encoded_chunks_;
  std::vector<std::vector<uint8_t>> spare_chunks_;
  std::vector<std::vector<FieldOffset>> chunk_links_;
  std::vector<ChunkFrame> frames_;
  // Only while the records are on, in chunk and entry order.
  std::vector<Rewritten> rewritten_;
  mutable std::vector<DebugLocationProto> debug_locations_;
  mutable bool debug_locations_made_ = false;
  mutable EncodedProgramProto encoded_program_;
  mutable bool encoded_program_made_ = false;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_PROGRAM_ENCODER_H_
