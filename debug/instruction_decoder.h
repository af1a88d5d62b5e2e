#ifndef KORVEX_DEBUG_INSTRUCTION_DECODER_H_
#define KORVEX_DEBUG_INSTRUCTION_DECODER_H_

// Turns the encoded instruction chunks of a program back into instructions:
// the inverse of isa/'s instruction and program encoders, for debug
// outputs. Every field is read in the order and with the width the encoder
// writes it, from the same chip configuration.
//
//   DecoderContext context(chip_config);
//   std::vector<std::vector<DecodedInstruction>> chunks =
//       DecodeProgram(context, encoded_chunks, descriptions);
//
// The chunks are the compiler's own: an inconsistency is a broken contract
// and ends the process, unless they are read inside a DecodeFaultScope
// (debug/decode_fault.h), as a package read back from a file is: a damaged
// one is then refused.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/types/span.h"
#include "config/chip_config.pb.h"
#include "debug/layout_reader.h"
#include "debug/tensor_description.h"
#include "google/protobuf/arena.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_format.h"

namespace korvex::debug {

// One encoded chunk of a program, as the program encoder wrote it: a
// load-program, the chunk's instructions, an execute and alignment no-ops.
using InstructionChunk = absl::Span<const uint8_t>;

struct DecodedInstruction {
  // Owned by the arena of the DecodedProgram that holds the record.
  isa::InstructionProto* instruction = nullptr;
  // The offset of the instruction's first piece from the chunk's first
  // instruction, in instruction widths; absent for load-program and
  // execute, which take no place in instruction memory.
  std::optional<int32_t> position;
  // The opcode in its first piece: passes over a program's records look
  // for kinds without reading every message.
  int32_t opcode = -1;
  // All pieces of the instruction, padding included; most instructions
  // are one piece.
  absl::InlinedVector<uint8_t, 16> bytes;
};

// Every chunk of a program decoded, in chunk order. The instructions live
// in the arena: a program has many small messages, and the arena makes and
// drops them together.
struct DecodedProgram {
  DecodedProgram();
  // With arena blocks sized for decoding `encoded_bytes` bytes of chunks.
  explicit DecodedProgram(int64_t encoded_bytes);

  std::unique_ptr<google::protobuf::Arena> arena;
  std::vector<std::vector<DecodedInstruction>> chunks;
};

struct DecoderContext {
  explicit DecoderContext(const ChipConfig& chip_config);

  ChipConfig config;
  // Bytes of one instruction width.
  int32_t instruction_bytes = 0;
};

// Cuts a stream into instructions. It learns the encoded size of every
// opcode from the encoder itself, by encoding the instruction factory's
// default of each; then each instruction's first piece names its opcode
// and so how many pieces follow.
class InstructionDecoder {
 public:
  // The widest instruction, in instruction widths.
  static constexpr int32_t kMaxPieces = 50;

  explicit InstructionDecoder(const ChipConfig& chip_config);
  explicit InstructionDecoder(
      std::shared_ptr<const isa::InstructionFormat> format);
  InstructionDecoder(const InstructionDecoder&) = delete;
  InstructionDecoder& operator=(const InstructionDecoder&) = delete;

  // The encoded size in bytes of instructions of `opcode`, or -1 when the
  // configuration has no instruction of that opcode.
  int32_t EncodedBytes(int32_t opcode) const;

  // Decodes the instruction that starts at `data` into `out` (which must
  // be empty) and returns its opcode; its size is EncodedBytes(opcode).
  // `available` bytes from `data` on belong to the stream. After a fault
  // inside a fault scope the result may be -1 and `out` partly filled.
  int32_t DecodeInstruction(const uint8_t* data, int64_t available,
                            isa::InstructionProto& out);

  int32_t piece_bytes() const { return piece_bytes_; }
  const isa::InstructionFormat& format() const { return *format_; }

 private:
  std::shared_ptr<const isa::InstructionFormat> format_;
  internal::LayoutReader reader_;
  int32_t piece_bytes_;
  int32_t sizes_[64];
  // A copy of an instruction too near the stream's end for the bit
  // reader's 8-byte loads, with room for them.
  std::vector<uint8_t> buffer_;
};

// Decodes one chunk, appending its instructions (made in `arena`) to `out`
// with their positions and bytes; inside a fault scope, those before the
// first fault.
void DecodeInstructionStream(InstructionChunk chunk,
                             InstructionDecoder& decoder,
                             google::protobuf::Arena& arena,
                             std::vector<DecodedInstruction>& out);

// Every chunk decoded, in chunk order, and the loads of the tensor
// descriptions annotated.
DecodedProgram DecodeProgramChunks(
    const DecoderContext& context, absl::Span<const InstructionChunk> chunks,
    absl::Span<const TensorDescription> descriptions);

// DecodeProgramChunks, then jump targets and loop lengths counted in
// decoded instructions instead of instruction widths.
DecodedProgram DecodeProgram(const DecoderContext& context,
                             absl::Span<const InstructionChunk> chunks,
                             absl::Span<const TensorDescription> descriptions);

// Marks every scalar load of an immediate scalar-memory address that reads
// the first (part 1) or second (part 2) row of a description with the
// description's kind, name and value (field 200); when several match, the
// last one's mark stands.
void AnnotateTensorLoads(absl::Span<const TensorDescription> descriptions,
                         std::vector<std::vector<DecodedInstruction>>& chunks);

// Rewrites the jump targets and loop body lengths of each chunk, which the
// encoder writes in instruction widths of `piece_bytes`, as distances (or,
// for an absolute jump, the index) in the chunk's decoded instructions; a
// loop's body length becomes the number of instructions after it that it
// repeats. A target no instruction reaches is left as it is.
void ResolveControlTargets(std::vector<std::vector<DecodedInstruction>>& chunks,
                           int32_t piece_bytes);

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_INSTRUCTION_DECODER_H_
