#ifndef KORVEX_ISA_PROGRAM_ENCODER_H_
#define KORVEX_ISA_PROGRAM_ENCODER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "google/protobuf/arena.h"
#include "isa/chunk_optimizer.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_format.h"
#include "isa/instruction_queries.h"

namespace korvex::isa {

// Where an encoded program instruction sits: its chunk and its offset in
// instruction slots inside the chunk (the chunk's load-program not counted).
struct InstructionLocation {
  int32_t chunk_index = 0;
  int32_t inst_index = 0;
  InstructionIdProto id;
};

// One encoded instruction of a chunk, framing included, for debug output.
struct EncodedInstructionRecord {
  InstructionProto instruction;  // as encoded (slot distances)
  std::string bytes;             // its padded encoding
  InstructionLocation location;
};

// A 32-bit immediate that the loader patches, and its first bit in the chunk.
struct InstructionPatch {
  InstructionField200Proto patch;
  int32_t bit_offset = 0;
};

struct EncodedChunk {
  std::vector<uint8_t> bytes;
  std::vector<std::pair<PatchRecord, int32_t>> patches;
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
class ProgramEncoder {
 public:
  ProgramEncoder(const ChipConfig& chip, const CompilerOptions& options);
  ProgramEncoder(std::shared_ptr<const InstructionFormat> format,
                 const CompilerOptions& options);

  // The program optimisation run over the cut chunks before they are
  // encoded (not owned; null, the default, optimises nothing).
  void SetChunkOptimizer(const ChunkOptimizer* optimizer) {
    optimizer_ = optimizer;
  }

  // Encodes `program`, replacing the results of an earlier call. On failure
  // the results are left empty.
  absl::Status Encode(absl::Span<const InstructionProto> program);

  int32_t chunk_count() const {
    return static_cast<int32_t>(encoded_chunks_.size());
  }
  // The chunk's bytes and, when patch positions are recorded, its patches.
  std::unique_ptr<EncodedChunk> ChunkWords(int32_t chunk) const;
  absl::Span<const uint8_t> ChunkBytes(int32_t chunk) const;

  // Chunks as cut, before framing (halts and tail bundles included). The
  // instructions live until the next Encode.
  const std::vector<std::vector<InstructionProto*>>& chunks() const {
    return chunks_;
  }
  const std::vector<InstructionLocation>& locations() const {
    return locations_;
  }
  const std::vector<EncodedInstructionRecord>& debug_records() const {
    return debug_records_;
  }
  int32_t chunk_capacity() const { return chunk_capacity_; }
  bool framed() const { return framed_; }

 private:
  struct InstructionSpan {
    int32_t first;
    int32_t last;
    int64_t size;
  };

  absl::Status Chunk(absl::Span<const InstructionProto> program);
  absl::Status Measure(const std::vector<InstructionProto*>& instructions,
                       std::vector<int64_t>& offsets);
  absl::Status ComputeChunkBounds(
      const std::vector<InstructionProto*>& instructions,
      const std::vector<int64_t>& offsets, int64_t limit,
      std::vector<std::pair<int32_t, int32_t>>& bounds);
  absl::Status OptimizeChunks();
  absl::Status AppendTailBundles();
  absl::Status EncodeChunk(int32_t index);
  void Clear();

  std::shared_ptr<const InstructionFormat> format_;
  CompilerOptions options_;
  bool framed_;
  bool record_patches_;
  bool debug_switch_;
  int32_t chunk_capacity_;
  int32_t instruction_bits_;
  InstructionEncoder encoder_;
  InstructionEncoder measurer_;
  const ChunkOptimizer* optimizer_ = nullptr;

  // Copies of the program's instructions, and the chunk framing, live on an
  // arena: a program of 100,000 instructions is copied without a heap
  // allocation per message and freed at once.
  std::unique_ptr<google::protobuf::Arena> arena_;
  std::vector<std::vector<InstructionProto*>> chunks_;
  // Encoded size in slots of every instruction of every chunk.
  std::vector<std::vector<int32_t>> chunk_sizes_;
  std::vector<std::vector<uint8_t>> encoded_chunks_;
  std::vector<std::vector<InstructionPatch>> chunk_patches_;
  std::vector<InstructionLocation> locations_;
  std::vector<EncodedInstructionRecord> debug_records_;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_PROGRAM_ENCODER_H_
