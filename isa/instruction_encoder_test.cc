#include "isa/instruction_encoder.h"

#include <cstring>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/bit_stream.h"
#include "isa/instruction_factory.h"
#include "isa/testing/first_generation.h"

namespace korvex::isa {
namespace {

using ::korvex::isa::testing::EditedFormat;
using ::korvex::isa::testing::FirstGenerationFormat;
using ::korvex::isa::testing::ReadBits;

uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

struct Field {
  int64_t position;
  int width;
  uint64_t value;
};

struct Layout {
  std::string name;
  InstructionProto instruction;
  int64_t bits;  // unpadded length
  std::vector<Field> fields;
};

// Positions below are worked out by hand from the layouts with the embedded
// configuration: predicate part 5 bits, flag bit, 6-bit opcode at bit 6;
// tile header 16 enable bits, 18-bit register block and 16-bit sequence
// number (sync-flag operations and tile-register accesses skip the block).
std::vector<Layout> Layouts() {
  InstructionFactory factory(FirstGenerationFormat());
  std::vector<Layout> layouts;

  {
    InstructionProto nop;
    nop.mutable_nop();
    nop.mutable_predicate()->set_register_(5);
    nop.mutable_predicate()->set_polarity(true);
    layouts.push_back({"nop", nop, 12, {{0, 5, 0x1B}, {5, 1, 0}, {6, 6, 0}}});
  }
  {
    InstructionProto load;
    load.mutable_load_program()->set_address(0);
    load.mutable_load_program()->set_length(16384);
    layouts.push_back({"load_program",
                       load,
                       41,
                       {{0, 6, 0}, {6, 6, 62}, {12, 14, 0}, {26, 15, 16384}}});
  }
  {
    InstructionProto execute;
    execute.mutable_execute()->set_address(5);
    execute.mutable_execute()->set_use_address(true);
    layouts.push_back(
        {"execute", execute, 27, {{6, 6, 63}, {12, 14, 5}, {26, 1, 1}}});
  }
  {
    InstructionProto halt;
    halt.mutable_halt()->set_control_bit(false);
    halt.mutable_halt()->set_interrupt(true);
    halt.mutable_halt()->set_interrupt_code(2);
    halt.mutable_halt()->set_program_end(true);
    layouts.push_back({"halt", halt, 17, {{0, 17, 0x1A840}}});
  }
  {
    InstructionProto kind37;
    kind37.mutable_kind_37()->set_code(3);
    layouts.push_back({"kind_37", kind37, 14, {{6, 6, 40}, {12, 2, 3}}});
  }
  {
    InstructionProto loop;
    loop.mutable_loop()->set_iterations(65535);
    loop.mutable_loop()->set_body_length(3);
    layouts.push_back(
        {"loop", loop, 42, {{6, 6, 35}, {12, 16, 0xFFFF}, {28, 14, 3}}});
  }
  {
    InstructionProto jump;
    JumpProto* body = jump.mutable_jump();
    body->set_mode(JUMP_MODE_0);
    body->set_target(-3);
    body->set_relative(true);
    body->set_extra_flag(false);
    layouts.push_back({"jump",
                       jump,
                       35,
                       {{6, 6, 34},
                        {12, 5, 0},
                        {17, 15, 0x7FFD},
                        {32, 1, 0},
                        {33, 1, 1},
                        {34, 1, 0}}});
  }
  {
    InstructionProto bundle;
    ScalarBundleProto* slots = bundle.mutable_scalar_bundle();
    slots->mutable_load()->set_opcode(LOAD_ABSOLUTE);
    slots->mutable_load()->set_destination_register(9);
    slots->mutable_load()->set_absolute_address(4095);
    AluSlotProto* alu = slots->mutable_alu();
    alu->set_opcode(ALU_MOVE);
    alu->set_y_is_immediate(true);
    alu->set_destination(4);
    alu->set_y_immediate(0x12345678);
    layouts.push_back({"scalar_bundle",
                       bundle,
                       115,
                       {{6, 6, 32},
                        {12, 2, 1},
                        {14, 5, 9},
                        {19, 5, 31},
                        {24, 8, 127},
                        {32, 22, 0},
                        {54, 5, 15},
                        {59, 1, 1},
                        {60, 5, 4},
                        {65, 5, 0},
                        {70, 32, 0x12345678},
                        {102, 13, 0}}});
  }
  layouts.push_back({"sync_flag_operation",
                     *factory.Create(26),
                     111,
                     {{0, 5, 0x0F},
                      {6, 6, 26},
                      {12, 16, 0x5555},
                      {28, 16, 500},
                      {44, 19, 0x7FFFF},
                      {63, 16, 65535},
                      {79, 10, 0x155},
                      {89, 2, 0},
                      {107, 4, 0b1011}}});
  layouts.push_back({"tile_register_access",
                     *factory.Create(27),
                     109,
                     {{6, 6, 27},
                      {44, 1, 1},
                      {45, 16, 1},
                      {61, 3, 1},
                      {64, 3, 1},
                      {67, 1, 1},
                      {68, 32, 0xDEADBEEF},
                      {100, 1, 0},
                      {101, 5, 3},
                      {106, 2, 0}}});
  layouts.push_back({"global_sync_token",
                     *factory.Create(36),
                     251,
                     {{6, 6, 36},
                      {12, 20, 0xFFFFF},
                      {32, 9, 0x1FF},
                      {41, 16, 37},
                      {57, 16, 99},
                      {73, 20, 0xFFFFF},
                      {93, 16, 0},
                      {109, 16, 0xBEEF},
                      {205, 16, 0xDEAD},
                      {237, 9, 0x82},
                      {246, 5, 0b10101}}});
  layouts.push_back(
      {"sync_watcher",
       *factory.Create(37),
       216,
       {{6, 6, 37},   {12, 1, 1},       {13, 15, 0},      {28, 16, 1},
        {44, 15, 7},  {59, 16, 0xFFFB}, {90, 16, 0xFFEE}, {121, 3, 0b111},
        {124, 2, 1},  {126, 15, 100},   {142, 15, 7},     {157, 2, 2},
        {159, 15, 0}, {174, 1, 0},      {175, 2, 2},      {177, 4, 0},
        {181, 2, 2},  {183, 16, 100},   {199, 16, 10},    {215, 1, 1}}});
  layouts.push_back({"infeed",
                     *factory.Create(38),
                     440,
                     {{6, 6, 38},
                      {12, 2, 1},
                      {183, 20, 10},
                      {203, 2, 2},
                      {205, 20, 0xFFFFD},
                      {225, 1, 1},
                      {309, 2, 2},
                      {312, 2, 2},
                      {320, 16, 100},
                      {353, 39, 0},
                      {392, 16, 1},
                      {408, 1, 0},
                      {409, 17, 0x15555},
                      {428, 6, 0b101010},
                      {434, 6, 1}}});
  layouts.push_back({"outfeed",
                     *factory.Create(39),
                     229,
                     {{6, 6, 39},
                      {158, 15, 0x7FFD},
                      {174, 2, 2},
                      {215, 1, 0},
                      {222, 6, 63},
                      {228, 1, 1}}});
  layouts.push_back({"spline_coefficients",
                     *factory.Create(25),
                     1568,
                     {{6, 6, 25},
                      {62, 32, Bits(0.0f)},
                      {94, 32, Bits(1.0f)},
                      {222, 32, Bits(1.0f)},
                      {1342, 32, Bits(0.0f)},
                      {1534, 32, Bits(6.0f)},
                      {1566, 2, 3}}});
  layouts.push_back({"kind_25",
                     *factory.Create(28),
                     576,
                     {{6, 6, 28},
                      {62, 1, 0},
                      {89, 27, 1},
                      {116, 26, 7},
                      {513, 8, 0xFF},
                      {521, 26, 10},
                      {547, 3, 2},
                      {550, 26, 0x3FFFFFD}}});
  layouts.push_back({"dma",
                     *factory.Create(15),
                     665,
                     {{6, 6, 15},
                      {520, 1, 0},
                      {521, 1, 0},
                      {522, 3, 3},
                      {529, 5, 2},
                      {534, 2, 3},
                      {536, 16, 100},
                      {609, 18, 1},
                      {627, 18, 1},
                      {645, 1, 1},
                      {646, 2, 1},
                      {648, 1, 1},
                      {649, 16, 172}}});
  layouts.push_back({"tensor_operation",
                     *factory.Create(1),
                     2097,
                     {{6, 6, 1},
                      {62, 14, 0},
                      {76, 14, 7},
                      {174, 14, 10},
                      {188, 3, 2},
                      {1563, 1, 0},
                      {1564, 4, 7},
                      {1578, 5, 2},
                      {1583, 3, 7},
                      {1584 + 2, 16, 100},
                      {1824, 1, 1},
                      {1825, 7, 125},
                      {1832, 10, 6},
                      {1844, 1, 1},
                      {1849, 4, 10},
                      {1923, 3, 7},
                      {1926, 8, 7},
                      {1934, 6, 15},
                      {1940, 6, 15},
                      {1949, 32, Bits(299.0f)},
                      {1981, 32, Bits(5000.0f)},
                      {2013, 32, Bits(1000.0f)},
                      {2045, 32, 301},
                      {2077, 16, 40099},
                      {2093, 4, 0}}});
  return layouts;
}

TEST(InstructionEncoderTest, EveryKindMatchesItsHandComputedLayout) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.name);
    InstructionEncoder encoder(FirstGenerationFormat());
    ASSERT_TRUE(encoder.EncodeAndPad(layout.instruction).ok())
        << encoder.verifier().Verify(layout.instruction);
    const int64_t slots = (layout.bits + 127) / 128;
    EXPECT_EQ(encoder.bit_length(), slots * 128);
    const std::vector<uint8_t> bytes = encoder.TakeBytes();
    // Padding is zero.
    EXPECT_EQ(ReadBits(bytes, layout.bits,
                       std::min<int64_t>(64, slots * 128 - layout.bits)),
              0u);
    for (const Field& field : layout.fields) {
      EXPECT_EQ(ReadBits(bytes, field.position, field.width), field.value)
          << "field at bit " << field.position;
    }
    InstructionEncoder unpadded(FirstGenerationFormat());
    EXPECT_EQ(unpadded.EncodeInstruction(layout.instruction), layout.bits);
  }
}

// With virtual channels the infeed's participants go in ring order: tile
// (1, 0) at position 4 has ring id 7, the scalar core (16) keeps 16.
TEST(InstructionEncoderTest, ChannelTargetsAreWrittenInRingOrder) {
  auto format = EditedFormat([](ChipConfig& chip) {
    chip.mutable_interconnect()->set_mesh_enabled(true);
  });
  InstructionFactory factory(format);
  std::unique_ptr<InstructionProto> infeed = factory.Create(38);
  auto* tiles = infeed->mutable_infeed()
                    ->mutable_channel_targets()
                    ->mutable_tile_enables();
  for (int p = 0; p < tiles->size(); ++p) tiles->Set(p, p == 4 || p == 16);
  InstructionEncoder encoder(format);
  ASSERT_TRUE(encoder.EncodeAndPad(*infeed).ok())
      << encoder.verifier().Verify(*infeed);
  const std::vector<uint8_t> bytes = encoder.TakeBytes();
  EXPECT_EQ(ReadBits(bytes, 392, 16), 1u);        // channel
  EXPECT_EQ(ReadBits(bytes, 408, 8), 0x55u);      // virtual channels
  EXPECT_EQ(ReadBits(bytes, 416, 17), 0x10080u);  // participants
  EXPECT_EQ(ReadBits(bytes, 433, 12), 0xFFFu);    // line sizes 64 - 1
  EXPECT_EQ(ReadBits(bytes, 450, 6), 0b101010u);  // flag list
  EXPECT_EQ(ReadBits(bytes, 456, 56), 0u);
}

// On an array of more than 256 tiles every participant still has its own
// bit: tile (16, 3) has ring id 259 and the scalar core 272. Sets that
// differ in one participant differ in exactly that bit.
TEST(InstructionEncoderTest, EveryParticipantOfALargeArrayHasItsBit) {
  auto format = EditedFormat([](ChipConfig& chip) {
    chip.mutable_interconnect()->set_mesh_enabled(true);
    chip.mutable_tile_config()->set_tile_rows(17);
    chip.mutable_tile_config()->set_tile_columns(16);
  });
  InstructionFactory factory(format);
  auto encoded = [&](int participant) {
    std::unique_ptr<InstructionProto> infeed = factory.Create(38);
    auto* tiles = infeed->mutable_infeed()
                      ->mutable_channel_targets()
                      ->mutable_tile_enables();
    EXPECT_EQ(tiles->size(), 273);
    for (int p = 0; p < tiles->size(); ++p) tiles->Set(p, p == participant);
    InstructionEncoder encoder(format);
    EXPECT_TRUE(encoder.EncodeAndPad(*infeed).ok())
        << encoder.verifier().Verify(*infeed);
    return encoder.TakeBytes();
  };
  // Where the participants begin: tile (0, 0) has ring id 0.
  const std::vector<uint8_t> none = encoded(-1);
  const std::vector<uint8_t> first = encoded(0);
  ASSERT_EQ(first.size(), none.size());
  int64_t base = -1;
  for (int64_t b = 0; b < static_cast<int64_t>(none.size()) * 8; ++b) {
    if (ReadBits(first, b, 1) != ReadBits(none, b, 1)) {
      base = b;
      break;
    }
  }
  ASSERT_GE(base, 0);
  for (const auto& [participant, ring_id] :
       std::vector<std::pair<int, int>>{{16 * 16 + 3, 259}, {272, 272}}) {
    SCOPED_TRACE(participant);
    const std::vector<uint8_t> bytes = encoded(participant);
    ASSERT_EQ(bytes.size(), none.size());
    for (int64_t b = 0; b < static_cast<int64_t>(none.size()) * 8; ++b) {
      EXPECT_EQ(ReadBits(bytes, b, 1) ^ ReadBits(none, b, 1),
                b == base + ring_id ? 1u : 0u)
          << "bit " << b;
    }
  }
}

TEST(InstructionEncoderTest, NopIsSixteenZeroBytes) {
  InstructionProto nop;
  nop.mutable_nop();
  InstructionEncoder encoder(FirstGenerationFormat());
  ASSERT_TRUE(encoder.EncodeAndPad(nop).ok());
  EXPECT_EQ(encoder.TakeBytes(), std::vector<uint8_t>(16, 0));
}

TEST(InstructionEncoderTest, FailedVerificationAppendsNothing) {
  InstructionEncoder encoder(FirstGenerationFormat());
  InstructionProto loop;
  loop.mutable_loop()->set_iterations(65536);
  loop.mutable_loop()->set_body_length(1);
  EXPECT_EQ(encoder.EncodeAndPad(loop).code(), absl::StatusCode::kInternal);
  EXPECT_EQ(encoder.bit_length(), 0);
}

// An opcode the configured width cannot hold is an error, not an exit.
TEST(InstructionEncoderTest, OpcodeWiderThanItsFieldIsAnError) {
  InstructionEncoder narrow(EditedFormat(
      [](ChipConfig& chip) { chip.mutable_load_store()->set_opcode_bits(5); }));
  InstructionProto execute;
  execute.mutable_execute()->set_address(0);
  execute.mutable_execute()->set_use_address(true);
  const absl::Status status = narrow.EncodeAndPad(execute);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "Opcode 63 does not fit the 5-bit opcode field.");
  EXPECT_EQ(narrow.bit_length(), 0);

  InstructionProto bundle;
  AluSlotProto* alu = bundle.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(ALU_UNSIGNED_LESS);
  alu->set_y_is_immediate(false);
  alu->set_destination(1);
  alu->set_x_register(2);
  alu->set_y_register(3);
  InstructionEncoder encoder(FirstGenerationFormat());
  EXPECT_EQ(encoder.EncodeAndPad(bundle).message(),
            "ALU opcode 33 does not fit the 5-bit ALU opcode field.");
}

TEST(BitStreamTest, FieldStraddlingAWordBoundary) {
  BitStream stream;
  stream.AppendZeros(60);
  stream.Append(0xAB, 8);
  EXPECT_EQ(stream.bit_length(), 68);
  const std::vector<uint8_t> bytes = stream.Bytes();
  ASSERT_EQ(bytes.size(), 9u);
  EXPECT_EQ(bytes[7], 0xB0);
  EXPECT_EQ(bytes[8], 0x0A);
}

TEST(BitStreamTest, PartialLastByteIsZeroFilled) {
  BitStream stream;
  stream.Append(0xFFF, 12);
  EXPECT_EQ(stream.Bytes(), (std::vector<uint8_t>{0xFF, 0x0F}));
  stream.Append(0, 0);  // a zero-width field takes nothing
  EXPECT_EQ(stream.bit_length(), 12);
}

// A copied range lands bit for bit, whether source and destination sit on
// word boundaries or not, and the words still pending in the source count.
TEST(BitStreamTest, AppendRangeCopiesBitForBit) {
  BitStream source;
  for (int i = 0; i < 40; ++i) source.Append((i * 7919u) & 0x1F, 5);
  ASSERT_EQ(source.bit_length(), 200);
  for (int64_t lead : {0, 3, 64}) {
    for (int64_t first : {0, 5, 64, 130}) {
      for (int64_t count : {0, 1, 64, 70}) {
        if (first + count > source.bit_length()) continue;
        SCOPED_TRACE(absl::StrCat(lead, " ", first, " ", count));
        BitStream expected;
        BitStream copied;
        expected.AppendZeros(lead);
        copied.AppendZeros(lead);
        const std::vector<uint8_t> bytes = source.Bytes();
        for (int64_t b = first; b < first + count; ++b) {
          expected.AppendBit(testing::ReadBits(bytes, b, 1) != 0);
        }
        copied.AppendRange(source, first, count);
        EXPECT_EQ(copied.bit_length(), expected.bit_length());
        EXPECT_EQ(copied.Bytes(), expected.Bytes());
      }
    }
  }
}

TEST(BitStreamDeathTest, ValueWiderThanItsFieldEndsTheProcess) {
  BitStream stream;
  EXPECT_EXIT(stream.Append(4, 2), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::isa
