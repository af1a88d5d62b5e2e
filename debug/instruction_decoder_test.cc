#include "debug/instruction_decoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/instruction_encoder.h"
#include "isa/instruction_factory.h"
#include "isa/instruction_text.h"
#include "isa/testing/first_generation.h"

namespace korvex::debug {
namespace {

using ::korvex::isa::InstructionProto;
using ::korvex::isa::testing::FirstGenerationChip;

ChipConfig WithOption112() {
  ChipConfig chip = FirstGenerationChip();
  chip.mutable_tile_config()->set_tensor_op_option_112(true);
  // Wide enough transfers for the factory's operations of types 4, 7, 9
  // and 10, which only this option allows.
  chip.mutable_tile_config()->set_narrow_transfer_bytes(64);
  return chip;
}

// The instruction's encoding, padded to whole instruction widths.
std::vector<uint8_t> Encode(const ChipConfig& chip,
                            const InstructionProto& instruction) {
  isa::InstructionEncoder encoder(chip);
  const absl::Status status = encoder.EncodeAndPad(instruction);
  EXPECT_TRUE(status.ok()) << status << " "
                           << isa::InstructionText(instruction);
  return encoder.TakeBytes();
}

std::vector<DecodedInstruction> DecodeChunk(const ChipConfig& chip,
                                            const std::vector<uint8_t>& bytes) {
  InstructionDecoder decoder(chip);
  std::vector<DecodedInstruction> out;
  DecodeInstructionStream(bytes, decoder, out);
  return out;
}

void ExpectSame(const InstructionProto& decoded,
                const InstructionProto& expected) {
  EXPECT_EQ(decoded.SerializeAsString(), expected.SerializeAsString())
      << "decoded:  " << isa::InstructionText(decoded)
      << "\nexpected: " << isa::InstructionText(expected);
}

// The factory's default of `opcode` as the encoder can carry it: the
// factory gives instruction kind 25 one enable per bank even on a chip of
// one bank, where the encoding holds no enables.
InstructionProto EncodableDefault(const ChipConfig& chip, int32_t opcode) {
  InstructionProto instruction = *isa::InstructionFactory(chip).Create(opcode);
  if (instruction.has_kind_25() && chip.tile_config().threads_per_tile() < 2) {
    instruction.mutable_kind_25()->clear_enables();
  }
  return instruction;
}

TEST(InstructionDecoderTest, SizeTableHoldsWhatTheVerifierAccepts) {
  // Tensor operations 4, 7, 9 and 10 need option 112; 8 and 12 do not.
  const InstructionDecoder plain(FirstGenerationChip());
  const InstructionDecoder extended(WithOption112());
  for (int32_t opcode : {4, 7, 9, 10}) {
    EXPECT_EQ(plain.EncodedBytes(opcode), -1) << opcode;
    EXPECT_GT(extended.EncodedBytes(opcode), 0) << opcode;
  }
  for (int32_t opcode : {1, 8, 12, 15, 32, 62, 63}) {
    EXPECT_GT(plain.EncodedBytes(opcode), 0) << opcode;
  }
  for (int32_t opcode : {13, 14, 29, 41, 61}) {
    EXPECT_EQ(plain.EncodedBytes(opcode), -1) << opcode;
  }
  EXPECT_EQ(plain.EncodedBytes(32), 16);
}

TEST(InstructionDecoderTest, FactoryDefaultsOfEveryOpcodeDecodeToThemselves) {
  for (const ChipConfig& chip : {FirstGenerationChip(), WithOption112()}) {
    const bool option_112 = chip.tile_config().tensor_op_option_112();
    InstructionDecoder decoder(chip);
    for (int32_t opcode = 0; opcode < 64; ++opcode) {
      SCOPED_TRACE(absl::StrCat("opcode ", opcode, " option 112 ", option_112));
      if (decoder.EncodedBytes(opcode) < 0) continue;
      const InstructionProto instruction = EncodableDefault(chip, opcode);
      const std::vector<uint8_t> bytes = Encode(chip, instruction);
      EXPECT_EQ(static_cast<int32_t>(bytes.size()),
                decoder.EncodedBytes(opcode));
      const std::vector<DecodedInstruction> decoded = DecodeChunk(chip, bytes);
      ASSERT_EQ(decoded.size(), 1u);
      ExpectSame(decoded[0].instruction, instruction);
      EXPECT_EQ(decoded[0].bytes, bytes);
    }
  }
}

}  // namespace
}  // namespace korvex::debug
