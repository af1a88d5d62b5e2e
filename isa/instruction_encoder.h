#ifndef KORVEX_ISA_INSTRUCTION_ENCODER_H_
#define KORVEX_ISA_INSTRUCTION_ENCODER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "isa/bit_stream.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_format.h"
#include "isa/instruction_verifier.h"

namespace korvex::isa {
namespace internal {
class LayoutWriter;
}  // namespace internal

// Turns instructions into the accelerator's bit encoding, one at a time,
// into one growing stream. Every instruction is verified first and padded
// to a whole number of instruction slots.
//
//   InstructionEncoder encoder(chip_config);
//   KORVEX_RETURN_IF_ERROR(encoder.EncodeAndPad(instruction));
//   std::vector<uint8_t> bytes = encoder.TakeBytes();
class InstructionEncoder {
 public:
  explicit InstructionEncoder(const ChipConfig& chip);
  explicit InstructionEncoder(std::shared_ptr<const InstructionFormat> format);
  // The layout writer refers to this encoder's own stream.
  InstructionEncoder(const InstructionEncoder&) = delete;
  InstructionEncoder& operator=(const InstructionEncoder&) = delete;
  ~InstructionEncoder();

  // Verifies, encodes and pads one instruction. A verification failure is
  // returned unchanged and nothing is appended; so is an opcode (of the
  // instruction or of an ALU slot) that does not fit its configured width.
  absl::Status EncodeAndPad(const InstructionProto& instruction);

  // As EncodeAndPad for an instruction that has already passed the
  // verifier (the program encoder measures, and so verifies, first).
  absl::Status EncodeVerifiedAndPad(const InstructionProto& instruction);

  // Appends the instruction without verifying or padding it and returns its
  // length in bits. The instruction must be one that verifies.
  int64_t EncodeInstruction(const InstructionProto& instruction);

  void AppendZeros(int64_t count) { stream_.AppendZeros(count); }
  // Appends `count` bits of an earlier encoding from its bit `first`.
  void AppendEncoded(const BitStream& source, int64_t first, int64_t count) {
    stream_.AppendRange(source, first, count);
  }
  const BitStream& stream() const { return stream_; }

  int64_t bit_length() const { return stream_.bit_length(); }
  // Instruction slots in `bits`, rounded down.
  int64_t SlotsIn(int64_t bits) const {
    return slot_shift_ >= 0 ? bits >> slot_shift_ : bits / instruction_bits_;
  }
  // The stream's bytes (a partial last byte zero-filled); the stream stays.
  std::vector<uint8_t> TakeBytes() const { return stream_.Bytes(); }
  void Reset() { stream_.Clear(); }

  // Bit position of the ALU immediate inside an encoded scalar bundle.
  int32_t alu_immediate_offset() const { return alu_immediate_offset_; }

  const InstructionFormat& format() const { return *format_; }
  const InstructionVerifier& verifier() const { return verifier_; }

 private:
  std::shared_ptr<const InstructionFormat> format_;
  InstructionVerifier verifier_;
  BitStream stream_;
  // Made once: its widths come from the format.
  std::unique_ptr<internal::LayoutWriter> writer_;
  int32_t instruction_bits_;
  // For a power-of-two instruction width: its log2 and width - 1; else -1.
  int32_t slot_shift_;
  int64_t slot_mask_;
  int32_t alu_immediate_offset_;
};

// The opcode written for an instruction (by kind, operation type, DMA opcode
// and mesh channel); -1 when it has no kind or an undefined DMA opcode.
int32_t InstructionOpcode(const InstructionProto& instruction);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_ENCODER_H_
