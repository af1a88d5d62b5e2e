/*
 * Gates and pads what the layout writer puts into the encoder's stream. EncodeAndPad runs the
 * verifier and hands on to EncodeVerifiedAndPad, which checks opcode widths, has EncodeInstruction
 * append the bits and fills the last slot with zeros. Both kinds of check come before the first
 * append, so a returned error leaves the stream as it was. The writer and the appending calls
 * share that one stream, so an instruction's length is taken as the growth of its bit length.
 */
#include "isa/instruction_encoder.h"

#include <utility>

#include "absl/strings/str_format.h"
#include "isa/encoding_layouts.h"
#include "isa/instruction_queries.h"
#include "isa/instruction_text.h"
#include "isa/isa_config_from_chip.h"
#include "support/logging.h"

namespace korvex::isa {

int32_t InstructionOpcode(const InstructionProto& instruction) {
  switch (instruction.kind_case()) {
    case InstructionProto::kNop:
      return 0;
    case InstructionProto::kLoadProgram:
      return 62;
    case InstructionProto::kExecute:
      return 63;
    case InstructionProto::kTensorOperation:
      return instruction.tensor_operation().operation().type();
    case InstructionProto::kDma:
      // Opcode 0 is the mesh transfer, whose written opcode depends on its channel; 1 to 6 map to
      // fixed opcodes, and any other value gives -1.
      switch (instruction.dma().dma_opcode()) {
        case 0:
          return OpcodeForIndex4(instruction.dma().mesh().channel());
        case 1:
          return 16;
        case 2:
          return 17;
        case 3:
          return 18;
        case 4:
          return 19;
        case 5:
          return 20;
        case 6:
          return 15;
        default:
          return -1;
      }
    case InstructionProto::kSplineCoefficients:
      return 25;
    case InstructionProto::kSyncFlagOperation:
      return 26;
    case InstructionProto::kTileRegisterAccess:
      return 27;
    case InstructionProto::kKind25:
      return 28;
    case InstructionProto::kScalarBundle:
      return 32;
    case InstructionProto::kGlobalSyncToken:
      return 36;
    case InstructionProto::kSyncWatcher:
      return 37;
    case InstructionProto::kJump:
      return 34;
    case InstructionProto::kLoop:
      return 35;
    case InstructionProto::kInfeed:
      return 38;
    case InstructionProto::kOutfeed:
      return 39;
    case InstructionProto::kKind37:
      return 40;
    case InstructionProto::kHalt:
      return 33;
    case InstructionProto::KIND_NOT_SET:
      return -1;
  }
  return -1;
}

namespace {

// log2 of a power-of-two instruction width, else -1: encoding divides by the
// width for every instruction.
int32_t SlotShift(int32_t bits) {
  // A power of two has a single set bit: 128 & 127 is 0 and gives 7, while 96 & 95 leaves 64 and
  // gives -1.
  if (bits <= 0 || (bits & (bits - 1)) != 0) return -1;
  return __builtin_ctz(static_cast<uint32_t>(bits));
}

}  // namespace

InstructionEncoder::InstructionEncoder(const ChipConfig& chip)
    : InstructionEncoder(
          std::make_shared<InstructionFormat>(IsaConfigFromChipConfig(chip))) {}

// Members initialize in declaration order, so the verifier reads format_ and not the moved-from
// parameter, and stream_ exists before the writer binds to it.
InstructionEncoder::InstructionEncoder(
    std::shared_ptr<const InstructionFormat> format)
    : format_(std::move(format)),
      verifier_(format_),
      writer_(std::make_unique<internal::LayoutWriter>(*format_, stream_)),
      instruction_bits_(format_->config().instruction_bits),
      slot_shift_(SlotShift(instruction_bits_)),
      slot_mask_(slot_shift_ >= 0 ? (int64_t{1} << slot_shift_) - 1 : -1),
      alu_immediate_offset_(format_->AluImmediateBitOffset()) {}

// Defined here, where LayoutWriter is a complete type: the header only declares it, and unique_ptr
// needs the full type to delete it.
InstructionEncoder::~InstructionEncoder() = default;

int64_t InstructionEncoder::EncodeInstruction(
    const InstructionProto& instruction) {
  const int64_t before = stream_.bit_length();
  writer_->Instruction(instruction);
  return stream_.bit_length() - before;
}

absl::Status InstructionEncoder::EncodeAndPad(
    const InstructionProto& instruction) {
  absl::Status status = verifier_.Verify(instruction);
  if (!status.ok()) return status;
  return EncodeVerifiedAndPad(instruction);
}

absl::Status InstructionEncoder::EncodeVerifiedAndPad(
    const InstructionProto& instruction) {
  // Opcodes wider than their configured fields are a configuration that
  // cannot express the instruction: an error, not a crash.
  const IsaConfig& config = format_->config();
  const bool bundle = instruction.has_scalar_bundle();
  const int32_t opcode = bundle ? 32 : InstructionOpcode(instruction);
  // A 6-bit field holds 0 to 63, so opcode 63 fits; 5 bits end at 31 and refuse it. From 31 bits
  // on every non-negative int32_t fits, and -1 skips the check.
  if (opcode >= 0 && config.opcode_bits < 31 &&
      opcode >= (int64_t{1} << config.opcode_bits)) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Opcode %d does not fit the %d-bit opcode field.",
                        opcode, config.opcode_bits));
  }
  if (bundle && instruction.scalar_bundle().has_alu()) {
    const int32_t alu = instruction.scalar_bundle().alu().opcode();
    if (config.alu_opcode_bits < 31 &&
        alu >= (int64_t{1} << config.alu_opcode_bits)) {
      return absl::InvalidArgumentError(absl::StrFormat(
          "ALU opcode %d does not fit the %d-bit ALU opcode field.", alu,
          config.alu_opcode_bits));
    }
  }

  const int64_t bits = EncodeInstruction(instruction);
  const int64_t width = config.instruction_bits;
  // The pad follows from this instruction's own length, so slots stay aligned only if the stream
  // stood on a slot boundary before. With 128-bit slots, 41 bits leave a partial 41 and get 87
  // zeros; an exact multiple gets none.
  const int64_t partial = slot_mask_ >= 0 ? bits & slot_mask_ : bits % width;
  const int64_t pad = partial > 0 ? width - partial : 0;
  if (VerboseEnabled(10)) {
    KORVEX_VLOG(10) << "Encoded : " << InstructionText(instruction);
    KORVEX_VLOG(10) << absl::StrFormat(
        "num_bits (no pad) = %lld n_bits,  num_bytes (padded) = %lld",
        static_cast<long long>(bits), static_cast<long long>((bits + pad) / 8));
  }
  stream_.AppendZeros(pad);
  return absl::OkStatus();
}

}  // namespace korvex::isa
