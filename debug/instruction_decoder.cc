/*
 * Decodes chunks in two steps. InstructionDecoder first builds a table of encoded sizes per
 * opcode; then, for each instruction, it peeks at the opcode, looks up the size and lets the
 * layout reader fill the message. DecodeInstructionStream repeats this over a chunk and records
 * bytes and positions. DecodeProgramChunks does so for all chunks with one decoder and one arena
 * and then annotates tensor loads, and DecodeProgram finally rewrites control targets. Faults go
 * through DecodeFault, so inside a fault scope callers must check DecodeFaulted() before they use
 * a result.
 */
#include "debug/instruction_decoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "debug/decode_fault.h"
#include "debug/decoded_program_arena.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_factory.h"
#include "isa/instruction_text.h"
#include "isa/isa_config_from_chip.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::debug {
namespace {

// Tensor operation types that only a configuration with tile option 112
// can express: the verifier refuses them otherwise, so their defaults do
// not encode and no program holds them.
bool NeedsOption112(int32_t opcode) {
  return opcode == 4 || opcode == 7 || opcode == 9 || opcode == 10;
}

}  // namespace

// Zero encoded bytes still gives a usable arena, one that starts with the smallest heap block.
DecodedProgram::DecodedProgram() : DecodedProgram(0) {}

DecodedProgram::DecodedProgram(int64_t encoded_bytes)
    : arena(MakeDecodedProgramArena(encoded_bytes)) {}

DecoderContext::DecoderContext(const ChipConfig& chip_config)
    : config(chip_config),
      instruction_bytes(chip_config.scalar_core().instruction_bits() / 8) {}

InstructionDecoder::InstructionDecoder(const ChipConfig& chip_config)
    : InstructionDecoder(std::make_shared<isa::InstructionFormat>(
          isa::IsaConfigFromChipConfig(chip_config))) {}

InstructionDecoder::InstructionDecoder(
    std::shared_ptr<const isa::InstructionFormat> format)
    : format_(std::move(format)), reader_(*format_) {
  const isa::IsaConfig& config = format_->config();
  const int32_t width = config.instruction_bits;
  if (width <= 0 || width % 8 != 0) {
    Fatal(absl::StrCat("Instruction width ", width,
                       " is not a whole number of bytes"));
  }
  piece_bytes_ = width / 8;
  // -1 stays for opcodes the loop skips, and is how EncodedBytes() and DecodeInstruction() know
  // that this configuration lacks them.
  std::fill(std::begin(sizes_), std::end(sizes_), -1);
  const isa::InstructionFactory factory(format_);
  isa::InstructionEncoder encoder(format_);
  for (int32_t opcode = 0; opcode < 64; ++opcode) {
    if (!isa::Opcode_IsValid(opcode)) continue;
    if (NeedsOption112(opcode) && !config.tensor_op_option_112) continue;
    // Without the reset, bit_length() would not be the length of this one instruction.
    encoder.Reset();
    const absl::Status status = encoder.EncodeAndPad(*factory.Create(opcode));
    if (!status.ok()) {
      Fatal(absl::StrCat("The default instruction of opcode ", opcode,
                         " does not encode: ", status.ToString()));
    }
    // Positions are counted in whole widths and decoding expects the padding to end on one, so a
    // size in between could not be stepped over.
    if (encoder.bit_length() % width != 0) {
      Fatal(absl::StrCat("Opcode ", opcode, " encodes to ",
                         encoder.bit_length(),
                         " bits, not whole instruction widths"));
    }
    sizes_[opcode] = static_cast<int32_t>(encoder.bit_length() / 8);
    // buffer_ below is sized for kMaxPieces, and DecodeInstruction copies up to a whole
    // instruction into it without a further check.
    if (sizes_[opcode] > kMaxPieces * piece_bytes_) {
      Fatal(absl::StrCat("Opcode ", opcode, " encodes to more than ",
                         kMaxPieces, " instruction widths"));
    }
  }
  // The extra 8 bytes let a 64-bit load that starts in the last instruction byte stay inside the
  // buffer. With 16-byte pieces this is 50 * 16 + 8 = 808 bytes.
  buffer_.assign(static_cast<size_t>(kMaxPieces) * piece_bytes_ + 8, 0);
}

int32_t InstructionDecoder::EncodedBytes(int32_t opcode) const {
  return opcode >= 0 && opcode < 64 ? sizes_[opcode] : -1;
}

int32_t InstructionDecoder::DecodeInstruction(const uint8_t* data,
                                              int64_t available,
                                              isa::InstructionProto& out) {
  if (available < piece_bytes_) {
    DecodeFault("A chunk ends inside an instruction");
    return -1;
  }
  // The bit reader loads 8 bytes at a time: an instruction that ends less
  // than 8 bytes before the stream's end is read from a copy.
  uint8_t head[8] = {};
  const uint8_t* first = data;
  // Possible only when a piece is itself shorter than 8 bytes, as at least one whole piece is
  // available here.
  if (available < 8) {
    std::memcpy(head, data, static_cast<size_t>(available));
    first = head;
  }
  // The opcode follows the predicate and the header bit in the first piece.
  InstructionBitReader peek(first, piece_bytes_);
  peek.Skip(reader_.opcode_end_bit() - format_->config().opcode_bits);
  const int32_t opcode =
      static_cast<int32_t>(peek.ReadBits(format_->config().opcode_bits));
  const int32_t size = EncodedBytes(opcode);
  // Must come before the comparison with `available`, which a size of -1 would pass.
  if (!isa::Opcode_IsValid(opcode) || size < 0) {
    DecodeFault(absl::StrCat("No instruction of opcode ", opcode));
    return -1;
  }
  if (size > available) {
    DecodeFault("A chunk ends inside an instruction");
    return -1;
  }
  const uint8_t* bits = data;
  // A 16-byte instruction is read in place when 24 or more bytes are available, and from the copy
  // when there are only 20.
  if (available < size + 8) {
    std::memcpy(buffer_.data(), data, static_cast<size_t>(size));
    bits = buffer_.data();
  }

  InstructionBitReader in(bits, size);
  reader_.Instruction(in, out);
  // The encoder pads every instruction to whole instruction widths, and
  // the size table says how many: nothing may be left after the padding.
  const int64_t width = format_->config().instruction_bits;
  // With a width of 128, 130 consumed bits leave a partial 2 and a padding of 126, which ends at
  // 256. After a failed read the position is already at the end, a multiple of the width, so no
  // padding is skipped and nothing remains.
  const int64_t partial = in.consumed() % width;
  const int64_t padding = partial == 0 ? 0 : width - partial;
  in.Skip(padding);
  if (in.remaining() != 0) {
    DecodeFault(absl::StrCat("Opcode ", opcode, " decoded from ", in.consumed(),
                             " of its ", size * 8, " bits"));
  }
  // The opcode is returned even when reading the fields reported a fault, so a result other than
  // -1 does not prove success.
  return opcode;
}

void DecodeInstructionStream(InstructionChunk chunk,
                             InstructionDecoder& decoder,
                             google::protobuf::Arena& arena,
                             std::vector<DecodedInstruction>& out) {
  const int64_t piece = decoder.piece_bytes();
  const uint8_t* data = chunk.data();
  const int64_t size = static_cast<int64_t>(chunk.size());
  // At most one instruction per piece: the records never move.
  out.reserve(out.size() + static_cast<size_t>((size + piece - 1) / piece));
  int32_t position = 0;
  for (int64_t begin = 0; begin < size;) {
    DecodedInstruction& record = out.emplace_back();
    record.instruction =
        google::protobuf::Arena::CreateMessage<isa::InstructionProto>(&arena);
    const int32_t opcode = decoder.DecodeInstruction(data + begin, size - begin,
                                                     *record.instruction);
    // A damaged stream read inside a fault scope stops at the fault.
    if (DecodeFaulted()) {
      // Drops only the record; its partly filled message stays in the arena until the arena goes.
      out.pop_back();
      return;
    }
    // Past the fault check the opcode has a positive size, so `begin` always moves forward.
    const int32_t bytes = decoder.EncodedBytes(opcode);
    record.opcode = opcode;
    KORVEX_VLOG(5) << "Decoded: " << isa::InstructionText(*record.instruction);
    record.bytes.assign(data + begin, data + begin + bytes);
    // Load-program and execute take no place in instruction memory.
    const bool framing = opcode == 62 || opcode == 63;
    // A two-piece instruction at position 0 puts the next one at position 2; framing instructions
    // leave the count alone.
    if (!framing) {
      record.position = position;
      position += static_cast<int32_t>(bytes / piece);
    }
    begin += bytes;
  }
}

DecodedProgram DecodeProgramChunks(
    const DecoderContext& context, absl::Span<const InstructionChunk> chunks,
    absl::Span<const TensorDescription> descriptions) {
  // Summed up front because the arena chooses its block sizes when it is made.
  int64_t encoded_bytes = 0;
  for (const InstructionChunk& chunk : chunks) {
    encoded_bytes += static_cast<int64_t>(chunk.size());
  }
  DecodedProgram decoded(encoded_bytes);
  decoded.chunks.resize(chunks.size());
  // Shared by all chunks, since building one encodes a default instruction for every opcode.
  InstructionDecoder decoder(context.config);
  // A fault in one chunk leaves the scope faulted, so each later chunk stops at its first
  // instruction and stays empty, though it keeps its entry.
  for (size_t c = 0; c < chunks.size(); ++c) {
    DecodeInstructionStream(chunks[c], decoder, *decoded.arena,
                            decoded.chunks[c]);
  }
  AnnotateTensorLoads(descriptions, decoded.chunks);
  return decoded;
}

DecodedProgram DecodeProgram(const DecoderContext& context,
                             absl::Span<const InstructionChunk> chunks,
                             absl::Span<const TensorDescription> descriptions) {
  DecodedProgram decoded = DecodeProgramChunks(context, chunks, descriptions);
  // Runs last, on the finished records of all chunks, and changes the messages only: each record's
  // `bytes` were copied earlier and keep the encoded targets.
  ResolveControlTargets(decoded.chunks, context.instruction_bytes);
  return decoded;
}

}  // namespace korvex::debug
