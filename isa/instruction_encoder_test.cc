/*
 * Compares encodings with bit positions and values computed by hand, so that a change of field
 * order, width or value fails at a named bit. The table-driven tests take a default instruction
 * from the factory, edit it, verify it, encode it on a fresh encoder and read fields back with
 * ReadBits; positions count from the start of the stream, so a reused encoder would shift them.
 * Others compare two encodings that differ in one setting and need no absolute position. The
 * BitStream tests at the end cover the packing that the rest builds on.
 */
#include "isa/instruction_encoder.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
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

// Float fields are compared by bit pattern, not by numeric value: 1.0f is expected as 0x3F800000.
// The copy through memcpy avoids reading a float through an integer pointer, which the language
// does not allow.
uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

// One expected field: `width` bits from bit `position` of the encoding, lowest bit first, must
// read as `value`. Signed fields are written here as the two's complement pattern cut to the
// width.
struct Field {
  int64_t position;
  int width;
  uint64_t value;
};

// One instruction with its expected length and a sample of its fields. The list need not cover
// every bit; the length catches a field that was added, dropped or resized between the sampled
// ones.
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
    // An explicit predicate makes the first five bits nonzero, so their place is tested too;
    // NopIsSixteenZeroBytes covers the nop without one. The length is 5 + 1 + 6 = 12 bits, which
    // is also where the bodies of the other kinds begin.
    nop.mutable_predicate()->set_register_(5);
    nop.mutable_predicate()->set_polarity(true);
    layouts.push_back({"nop", nop, 12, {{0, 5, 0x1B}, {5, 1, 0}, {6, 6, 0}}});
    // The entry above holds its own copy of the message, so setting the bit now changes only the
    // second entry.
    nop.set_header_bit(true);
    layouts.push_back({"nop with its header bit", nop, 12, {{5, 1, 1}}});
  }
  {
    InstructionProto load;
    load.mutable_load_program()->set_address(0);
    // The length field is one bit wider than the address field: 16384 is 2 to the 14th and needs
    // 15 bits, while addresses take 14. Together with the 12 leading bits that makes 12 + 14 + 15
    // = 41.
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
    // The whole instruction is checked as one number: opcode 33 at bit 6 gives 0x840, the
    // interrupt at bit 13 adds 0x2000, code 2 at bit 14 adds 0x8000 and the program end at bit 16
    // adds 0x10000, which sum to 0x1A840. Bit 12, the control bit, stays clear.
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
    // The largest count that the 16-bit field holds; FailedVerificationAppendsNothing uses 65536,
    // one more, which the verifier refuses.
    loop.mutable_loop()->set_iterations(65535);
    loop.mutable_loop()->set_body_length(3);
    layouts.push_back(
        {"loop", loop, 42, {{6, 6, 35}, {12, 16, 0xFFFF}, {28, 14, 3}}});
  }
  {
    InstructionProto jump;
    JumpProto* body = jump.mutable_jump();
    body->set_mode(JUMP_MODE_0);
    // A negative target is stored in 15 bits as two's complement: 32768 - 3 = 32765, or 0x7FFD.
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
    // The address is split over two fields: 4095 & 31 = 31 goes into the five bits at 19 and 4095
    // >> 5 = 127 into the eight at 24. The unset store slot (22 bits at 32) and EUP slot (13 bits
    // at 102) still take their room as zeros, so the ALU slot begins at 54 whether or not a store
    // is present.
    slots->mutable_load()->set_absolute_address(4095);
    AluSlotProto* alu = slots->mutable_alu();
    alu->set_opcode(ALU_MOVE);
    alu->set_y_is_immediate(true);
    alu->set_destination(4);
    alu->set_x_register(9);  // a move has no first source: not encoded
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
  // The 26 here is the written opcode, which is what the factory takes. Without the register block
  // the sequence number follows the enable bits directly at 12 + 16 = 28, and the body begins at
  // 44 instead of 62.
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
  // Counter values lie in nine 16-bit slots from bit 93, with a 9-bit mask at 93 + 9 x 16 = 237.
  // Slot 1 is at 109 and slot 7 at 205; the mask 0x82 has just bits 1 and 7 set. Slots without a
  // condition, such as slot 0 at 93, read as zero.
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
  // The traversal takes one 31-bit pair per loop (16-bit increment, 15-bit count) from bit 28, so
  // the three increments are at 28, 59 and 90, and the address bits follow at 121.
  // EditedDefaultsPlaceTheirFields shows how the increments are derived.
  layouts.push_back(
      {"sync_watcher",
       *factory.Create(37),
       216,
       {{6, 6, 37},   {12, 1, 1},       {13, 15, 0},      {28, 16, 1},
        {44, 15, 7},  {59, 16, 0xFFFB}, {90, 16, 0xFFEE}, {121, 3, 0b111},
        {124, 2, 1},  {126, 15, 100},   {142, 15, 7},     {157, 2, 2},
        {159, 15, 0}, {174, 1, 0},      {175, 2, 2},      {177, 4, 0},
        {181, 2, 2},  {183, 16, 100},   {199, 16, 10},    {215, 1, 1}}});
  // The 17 participant bits at 409 are one per tile and one for the scalar core. This chip edits
  // nothing, so the layout has no virtual channels; ChannelTargetsAreWrittenInRingOrder tests the
  // longer form that a mesh brings.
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
  // The coefficients start right after the full tile header, at 12 + 16 + 18 + 16 = 62, in groups
  // of five 32-bit words. The second group therefore starts at 62 + 160 = 222, and 47 words end at
  // 62 + 1504 = 1566, where the last two bits follow.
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
  // The longest instruction of the table: 2097 bits take 17 slots of 128, or 2176 bits, so 79 bits
  // of padding follow.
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
    // A failed encoding runs the verifier again only to print its status. The assertion stops the
    // test, since later reads would go past the end of an empty stream.
    ASSERT_TRUE(encoder.EncodeAndPad(layout.instruction).ok())
        << encoder.verifier().Verify(layout.instruction);
    // Rounds up to whole 128-bit slots: 12 bits give 139 / 128 = 1 slot and 576 bits give 703 /
    // 128 = 5.
    const int64_t slots = (layout.bits + 127) / 128;
    EXPECT_EQ(encoder.bit_length(), slots * 128);
    // The padding check that follows reads at most 64 bits, as many as one uint64_t holds. For the
    // nop, with 116 bits of padding, it covers the first 64 of them.
    const std::vector<uint8_t> bytes = encoder.TakeBytes();
    // Padding is zero.
    EXPECT_EQ(ReadBits(bytes, layout.bits,
                       std::min<int64_t>(64, slots * 128 - layout.bits)),
              0u);
    for (const Field& field : layout.fields) {
      EXPECT_EQ(ReadBits(bytes, field.position, field.width), field.value)
          << "field at bit " << field.position;
    }
    // A second encoder measures the bare instruction, because the padded stream above can no
    // longer tell where the last field ends. EncodeInstruction returns that length without padding
    // it.
    InstructionEncoder unpadded(FirstGenerationFormat());
    EXPECT_EQ(unpadded.EncodeInstruction(layout.instruction), layout.bits);
  }
}

std::shared_ptr<const InstructionFormat> Edited(
    const std::function<void(ChipConfig&)>& edit) {
  return EditedFormat(edit);
}

// The unpadded encoding of the factory default of `opcode` after `edit`.
struct Encoded {
  std::vector<uint8_t> bytes;
  // The exact length. The byte vector cannot give it, since its last byte is filled up with zeros:
  // 41 bits take 6 bytes.
  int64_t bits;
};
// The edit must leave a valid instruction: EncodeInstruction does not verify, so the check is made
// here first, with an EXPECT that records a failure and goes on. The result is unpadded, which
// lets callers compare lengths to the bit and count positions back from the end.
Encoded EncodeDefault(const std::shared_ptr<const InstructionFormat>& format,
                      int32_t opcode,
                      const std::function<void(InstructionProto&)>& edit) {
  std::unique_ptr<InstructionProto> instruction =
      InstructionFactory(format).Create(opcode);
  edit(*instruction);
  InstructionEncoder encoder(format);
  EXPECT_TRUE(encoder.verifier().Verify(*instruction).ok())
      << encoder.verifier().Verify(*instruction);
  const int64_t bits = encoder.EncodeInstruction(*instruction);
  return {encoder.TakeBytes(), bits};
}

// Fields at hand-computed positions of edited defaults (embedded
// configuration unless a chip edit is given).
TEST(InstructionEncoderTest, EditedDefaultsPlaceTheirFields) {
  // A null `chip` makes an empty std::function and selects the embedded configuration; otherwise
  // the format is built from the edited chip.
  struct Case {
    std::string name;
    std::function<void(ChipConfig&)> chip;
    int32_t opcode;
    std::function<void(InstructionProto&)> edit;
    std::vector<Field> fields;
  };
  // A sync watcher's stream: its base at bit 13, then per loop a 16-bit
  // increment and a 15-bit count, then the loops' address bits at 121.
  auto watcher_loops =
      [](std::vector<std::tuple<int32_t, int32_t, bool>> loops) {
        // The inner lambda keeps its own copy of the list, since it is called long after
        // watcher_loops has returned and its parameter is gone.
        return [loops](InstructionProto& i) {
          TtuConfigProto* stream =
              i.mutable_sync_watcher()->mutable_traversal();
          // Edits loops in place and adds none, so the default traversal must already have at
          // least as many loops as the list. Each tuple is (limit, step, computes address).
          for (size_t l = 0; l < loops.size(); ++l) {
            TtuLoopProto* loop = stream->mutable_loops(static_cast<int>(l));
            loop->set_limit(std::get<0>(loops[l]));
            loop->set_step(std::get<1>(loops[l]));
            loop->set_computes_address(std::get<2>(loops[l]));
          }
          stream->set_last_iteration_loop_index(0);
          stream->set_offset_negative(true);
        };
      };
  // In the watcher cases a count is limit / step: 16 / 8 = 2 and 6 / 2 = 3. A loop's increment is
  // its own step less the limits of the address loops inside it, because those have moved the
  // address that far. With limits 6 and 8 and steps 2 and 8, loop 0 adds 2, loop 1 adds 8 - 6 = 2
  // and loop 2, which computes no address, adds -(6 + 8) = -14, or 0xFFF2. A limit of a loop that
  // only counts, such as 4 in the second case, is not subtracted.
  const std::vector<Case> cases = {
      {"loop 0 that runs once steps; an address loop over it",
       nullptr,
       37,
       watcher_loops({{0, 1, false}, {16, 8, true}, {0, 1, false}}),
       {{28, 16, 1},
        {44, 15, 0},
        {59, 16, 8},
        {75, 15, 2},
        {90, 16, 0xFFF0},
        {106, 15, 0},
        {121, 3, 0b010},
        {141, 1, 1}}},
      {"loop 0 that repeats does not step; counting limits are not undone",
       nullptr,
       37,
       watcher_loops({{4, 1, false}, {16, 8, true}, {0, 1, false}}),
       {{28, 16, 0}, {44, 15, 4}, {59, 16, 8}, {75, 15, 2}, {90, 16, 0xFFF0}}},
      {"address loops undo the limits inside them",
       nullptr,
       37,
       watcher_loops({{6, 2, true}, {8, 8, true}, {0, 1, false}}),
       {{28, 16, 2}, {44, 15, 3}, {59, 16, 2}, {75, 15, 1}, {90, 16, 0xFFF2}}},
      {"main operation without a shortened pass",
       nullptr,
       1,
       [](InstructionProto& i) {
         // Index 0 means that no loop is shortened, and both fields go to zero; the unedited
         // default has 10 and 2 at these positions in the layout table.
         i.mutable_tensor_operation()
             ->mutable_main_operation()
             ->set_last_iteration_loop_index(0);
       },
       {{174, 14, 0}, {188, 3, 0}}},
      {"a later condition on a counter wins",
       nullptr,
       36,
       [](InstructionProto& i) {
         // Both conditions move to counter 3, whose slot is at 93 + 3 x 16 = 141. The second
         // write, 7, replaces the 5, and the mask has the one bit 0b1000. The default's slots 1
         // and 7 (bits 109 and 205) must fall back to zero.
         auto* conditions =
             i.mutable_global_sync_token()->mutable_counter_conditions();
         conditions->Mutable(0)->set_counter(3);
         conditions->Mutable(0)->set_value(5);
         conditions->Mutable(1)->set_counter(3);
         conditions->Mutable(1)->set_value(7);
       },
       {{141, 16, 7}, {109, 16, 0}, {205, 16, 0}, {237, 9, 0b1000}}},
      // The narrow stream's shortened pass counts steps of the loop the
      // transfer names: loop 1, of step 2.
      {"narrow side shortened on loop 1",
       nullptr,
       19,
       [](InstructionProto& i) {
         // The index is a bool, so true names loop 1 and false loop 0.
         i.mutable_dma()->mutable_narrow_wide()->set_narrow_inner_loop_index(
             true);
       },
       {{302, 16, 5}, {318, 3, 2}, {321, 16, 4}}},
      // Every row takes its five words: two coefficients, three zero words.
      {"short spline rows are padded to whole groups",
       [](ChipConfig& chip) { chip.mutable_features()->set_flag_4(false); },
       25,
       [](InstructionProto& i) {
         // Dropping coefficients must not move the rows behind: the second row still starts at 62
         // + 5 x 32 = 222, and the 96 bits from 126 on are zero.
         for (auto& row : *i.mutable_spline_coefficients()->mutable_rows()) {
           row.mutable_coefficients()->Truncate(2);
         }
       },
       {{62, 32, Bits(0.0f)},
        {94, 32, Bits(1.0f)},
        {126, 64, 0},
        {190, 32, 0},
        {222, 32, Bits(1.0f)},
        {254, 32, Bits(2.0f)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto format = c.chip ? Edited(c.chip) : FirstGenerationFormat();
    const Encoded encoded = EncodeDefault(format, c.opcode, c.edit);
    for (const Field& field : c.fields) {
      EXPECT_EQ(ReadBits(encoded.bytes, field.position, field.width),
                field.value)
          << "field at bit " << field.position;
    }
  }
}

// Store slots carry the operands their opcode has, ALU and EUP slots of
// opcode 0 none: a bundle with every operand set, store at bit 32 (opcode,
// then B, C and D), ALU at 54, EUP at 102.
TEST(InstructionEncoderTest, SlotsCarryOnlyTheOperandsOfTheirOpcode) {
  // One format serves every row of the table, and each bundle must pass the verifier under these
  // two switches.
  const auto format = Edited([](ChipConfig& chip) {
    chip.mutable_scalar_core()->set_store_opcode_variant(true);
    chip.mutable_sync_flags()->set_store_field_19(8);
  });
  // The expected contents of operand fields B, C and D. `absolute` selects which address form the
  // bundle sets before encoding.
  struct Case {
    StoreOpcode opcode;
    bool absolute;
    uint32_t b, c, d;
  };
  // B and C hold the two halves of an absolute address, or the base register 6 and the increment
  // 4; D holds the source register 3. An indirect store has no increment, so C is 0 though 4 was
  // set, and a stream word keeps only D. STORE_KIND_9 drops D, while STORE_NONE and
  // ISSUE_DESCRIPTOR drop all three. The descriptor word's address 2 fits into B and leaves C at
  // 0.
  const std::vector<Case> cases = {
      {STORE_NONE, false, 0, 0, 0},
      {STORE_ABSOLUTE, true, 5, 13, 3},
      {STORE_INDIRECT, false, 6, 0, 3},
      {STORE_POST_INCREMENT, false, 6, 4, 3},
      {STORE_STREAM_WORD, false, 0, 0, 3},
      {STORE_DESCRIPTOR_WORD, true, 2, 0, 3},
      {ISSUE_DESCRIPTOR, false, 0, 0, 0},
      {STORE_KIND_7, true, 5, 13, 3},
      {STORE_KIND_9, false, 6, 4, 0},
      {TRACE_STORE_ABSOLUTE, true, 5, 13, 3},
      {TRACE_STORE_POST_INCREMENT, false, 6, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.opcode);
    InstructionProto bundle;
    ScalarBundleProto* slots = bundle.mutable_scalar_bundle();
    StoreSlotProto* store = slots->mutable_store();
    store->set_opcode(c.opcode);
    // Set for every opcode, also for those that encode no source, so that an operand written where
    // it does not belong shows up as a nonzero D.
    store->set_source_register(3);
    if (c.absolute) {
      // 0x1A5 splits into 5 in the low 5 bits and 13 above them.
      store->set_absolute_address(c.opcode == STORE_DESCRIPTOR_WORD ? 2
                                                                    : 0x1A5);
    } else {
      store->mutable_address()->set_base_register(6);
      store->mutable_address()->set_post_increment(4);
    }
    AluSlotProto* alu = slots->mutable_alu();
    // Every ALU operand is set although the opcode is none. The immediate -1 has all 32 bits set,
    // so a leak into the slot cannot be missed.
    alu->set_opcode(ALU_NONE);
    alu->set_y_is_immediate(true);
    alu->set_destination(4);
    alu->set_x_register(5);
    alu->set_y_immediate(-1);
    EupSlotProto* eup = slots->mutable_eup();
    eup->set_opcode(EUP_NONE);
    eup->set_destination_register(7);
    eup->set_source_register(9);
    InstructionEncoder encoder(format);
    ASSERT_TRUE(encoder.EncodeAndPad(bundle).ok())
        << encoder.verifier().Verify(bundle);
    const std::vector<uint8_t> bytes = encoder.TakeBytes();
    // The fields follow one another without gaps: 32 + 4 = 36, + 5 = 41, + 8 = 49, + 5 = 54. The
    // ALU slot's 5 + 1 + 5 + 5 + 32 = 48 bits then lead to the EUP slot at 102.
    EXPECT_EQ(ReadBits(bytes, 32, 4), static_cast<uint64_t>(c.opcode));
    EXPECT_EQ(ReadBits(bytes, 36, 5), c.b);
    EXPECT_EQ(ReadBits(bytes, 41, 8), c.c);
    EXPECT_EQ(ReadBits(bytes, 49, 5), c.d);
    EXPECT_EQ(ReadBits(bytes, 54, 48), 0u);   // the ALU slot
    EXPECT_EQ(ReadBits(bytes, 102, 13), 0u);  // the EUP slot
  }
}

// The bits in which two encodings of the same length differ, from the first
// of them on (0 when they are equal).
uint64_t Difference(const Encoded& a, const Encoded& b) {
  // The result is relative to the first differing bit, so a nonzero result has bit 0 set and
  // callers need not know where the field lies. It spans at most 64 bits from there, fewer near
  // the end of the encoding.
  EXPECT_EQ(a.bits, b.bits);
  for (int64_t bit = 0; bit < a.bits; ++bit) {
    if (ReadBits(a.bytes, bit, 1) != ReadBits(b.bytes, bit, 1)) {
      const int width = static_cast<int>(std::min<int64_t>(64, a.bits - bit));
      return ReadBits(a.bytes, bit, width) ^ ReadBits(b.bytes, bit, width);
    }
  }
  return 0;
}

// A field that only some chips encode, changed in one edited default: the
// encodings differ in that field's bits alone.
TEST(InstructionEncoderTest, FieldsOfChipSwitchesChangeTheirBits) {
  // `base` and `variant` are applied to two separate defaults of the same opcode. Whatever else
  // the case needs must be set in both, so that only the tested field differs.
  struct Case {
    std::string name;
    std::function<void(ChipConfig&)> chip;
    int32_t opcode;
    std::function<void(InstructionProto&)> base;
    std::function<void(InstructionProto&)> variant;
    uint64_t difference;
  };
  // Each difference is the XOR of two stored values, shifted down to its lowest set bit. Target
  // counts 2 and 3 are stored as 01 and 10, which gives 0b11. Row logarithms 2 and 0 are 10 and
  // 00; their difference 10 starts at its second bit and so reads as 1, not 2.
  const std::vector<Case> cases = {
      {"banked bit of a sync flag",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_threads_per_tile(2);
       },
       1, [](InstructionProto&) {},
       [](InstructionProto& i) {
         i.mutable_tensor_operation()->mutable_sync_flags(0)->set_banked(true);
       },
       1},
      {"cell operator of type 11",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_tensor_op_option_155(true);
       },
       11, [](InstructionProto&) {},
       [](InstructionProto& i) {
         i.mutable_tensor_operation()->mutable_operation()->set_cell_operator_c(
             RANGE6_5);
       },
       0b101},
      // Two targets are stored as 1, three as 2.
      {"ring consumer target count less one",
       [](ChipConfig& chip) {
         chip.mutable_interconnect()->set_mesh_enabled(true);
         chip.mutable_interconnect()->set_data_width_bits(512);
       },
       17,
       [](InstructionProto& i) {
         auto* sources =
             i.mutable_dma()->mutable_from_ring()->mutable_outfeed_part6();
         sources->set_target_mode(RANGE2_1);
         sources->set_target_count(2);
       },
       [](InstructionProto& i) {
         auto* sources =
             i.mutable_dma()->mutable_from_ring()->mutable_outfeed_part6();
         sources->set_target_mode(RANGE2_1);
         sources->set_target_count(3);
       },
       0b11},
      // Enabled, and loop 2 instead of 3.
      {"second producer of a ring producer", nullptr, 16,
       [](InstructionProto&) {},
       [](InstructionProto& i) {
         auto* producer =
             i.mutable_dma()->mutable_read()->mutable_sync_producers(1);
         // Two neighboring fields change at once: the enabled bit goes from 0 to 1, and the loop
         // index from 3 to 2 flips only its lowest bit, next to it. Together they read 0b0011.
         producer->set_enabled(true);
         producer->set_producer_loop_index(2);
       },
       0b0011},
      // Four rows per access are stored as their logarithm 2, one row as 0.
      {"rows per access",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_narrow_wide_parallelism(4);
       },
       19, [](InstructionProto&) {},
       [](InstructionProto& i) {
         i.mutable_dma()->mutable_narrow_wide()->set_rows_per_access(1);
       },
       1},
      {"element size of an indexed load without a fill",
       [](ChipConfig& chip) {
         chip.mutable_tile_config()->set_dma_option_156(true);
       },
       15,
       [](InstructionProto& i) {
         auto* n2n = i.mutable_dma()->mutable_narrow_to_narrow();
         // The fill is switched off on both sides; if only the variant did so, the fill's own bits
         // would show in the difference.
         n2n->set_fill(false);
         n2n->set_two_byte_elements(false);
       },
       [](InstructionProto& i) {
         auto* n2n = i.mutable_dma()->mutable_narrow_to_narrow();
         n2n->set_fill(false);
         n2n->set_two_byte_elements(true);
       },
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto format = c.chip ? Edited(c.chip) : FirstGenerationFormat();
    EXPECT_EQ(Difference(EncodeDefault(format, c.opcode, c.base),
                         EncodeDefault(format, c.opcode, c.variant)),
              c.difference);
  }
}

// Fields a chip switch adds lengthen the same instruction by their widths.
TEST(InstructionEncoderTest, ChipSwitchesAddTheirFields) {
  struct Case {
    std::string name;
    std::function<void(ChipConfig&)> chip;
    int32_t opcode;
    int64_t added;
  };
  // In the first case 3 + 34 = 37 bits exceed a 32-bit word by 5, and two clamps make 5 x 2 = 10
  // added bits. In the second, 1 + 4 = 5.
  const std::vector<Case> cases = {
      // 3 + 2 x 17 interpolation bits overflow 32 by 5 after each clamp.
      {"wide interpolation arithmetic pads the clamps",
       [](ChipConfig& chip) {
         chip.mutable_fixed_point()->set_fraction_bits(16);
       },
       1, 10},
      // An enabled bit and a loop of 4 bits.
      {"activation reads that signal",
       [](ChipConfig& chip) {
         chip.mutable_sync_flags()->set_activation_read_sync_producer(true);
       },
       1, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An edit that does nothing: both sides encode the untouched default, so the change in length
    // comes from the chip alone.
    const auto none = [](InstructionProto&) {};
    EXPECT_EQ(EncodeDefault(Edited(c.chip), c.opcode, none).bits -
                  EncodeDefault(FirstGenerationFormat(), c.opcode, none).bits,
              c.added);
  }
}

// Sync-flag slots an instruction leaves empty take the widths of carried
// ones, so its length does not depend on how many it carries.
TEST(InstructionEncoderTest, EmptySyncSlotsTakeTheWidthsOfCarriedOnes) {
  // Two threads per tile give sync flags a banked bit, so the width of an empty slot is tested
  // both with and without it.
  for (const bool banked : {false, true}) {
    const auto format = banked ? Edited([](ChipConfig& chip) {
      chip.mutable_tile_config()->set_threads_per_tile(2);
    })
                               : FirstGenerationFormat();
    for (int32_t opcode : {1, 15, 16, 17, 18, 19, 20, 21, 37, 38, 39}) {
      SCOPED_TRACE(absl::StrCat(banked ? "banked " : "", opcode));
      const Encoded full =
          EncodeDefault(format, opcode, [](InstructionProto&) {});
      const Encoded empty =
          EncodeDefault(format, opcode, [](InstructionProto& i) {
            // Each clear is guarded by its kind because the kinds share one oneof: calling
            // mutable_dma() on a tensor operation would replace the operation with an empty
            // transfer and compare the wrong instruction.
            if (i.has_tensor_operation()) {
              i.mutable_tensor_operation()->clear_sync_flags();
            }
            if (i.has_dma()) {
              i.mutable_dma()->clear_read_sync_flags();
              i.mutable_dma()->clear_write_sync_flags();
            }
            if (i.has_sync_watcher()) {
              i.mutable_sync_watcher()->clear_watch_sync_flags();
            }
            if (i.has_infeed()) i.mutable_infeed()->clear_sync_flag_configs();
            if (i.has_outfeed()) i.mutable_outfeed()->clear_sync_flag_configs();
          });
      EXPECT_EQ(empty.bits, full.bits);
    }
  }
}

// The word address of an outfeed reaches every narrow word of the array:
// 32768 words on each of 16 tiles need 20 bits, the last of the encoding.
TEST(InstructionEncoderTest, OutfeedWordAddressReachesEveryWord) {
  // The memory has 131072 / 4 = 32768 narrow words per tile, 524288 = 2 to the 19th on the array.
  // The address used below is that total itself, one more than 19 bits can hold, so a field one
  // bit too narrow would fail.
  const auto format = Edited([](ChipConfig& chip) {
    chip.mutable_interconnect()->set_mesh_enabled(true);
    chip.mutable_tile_config()->set_narrow_memory_bytes(131072);
  });
  const Encoded encoded = EncodeDefault(format, 39, [](InstructionProto& i) {
    i.mutable_outfeed()->set_global_word_address(32768 * 16);
  });
  // Counting back from the unpadded length finds the last field without its absolute position; a
  // padded encoding would put zeros there.
  EXPECT_EQ(ReadBits(encoded.bytes, encoded.bits - 20, 20), 32768u * 16);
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
  // Overwrites all 17 default bits. The list is indexed by position; the encoder turns it into
  // ring order when writing.
  for (int p = 0; p < tiles->size(); ++p) tiles->Set(p, p == 4 || p == 16);
  InstructionEncoder encoder(format);
  ASSERT_TRUE(encoder.EncodeAndPad(*infeed).ok())
      << encoder.verifier().Verify(*infeed);
  const std::vector<uint8_t> bytes = encoder.TakeBytes();
  EXPECT_EQ(ReadBits(bytes, 392, 16), 1u);        // channel
  EXPECT_EQ(ReadBits(bytes, 408, 8), 0x55u);      // virtual channels
  // Bit 7 for tile (1, 0) and bit 16 for the scalar core: 0x80 + 0x10000. Written by position, the
  // tile would be bit 4 and the value 0x10010. The field starts at 416 because eight
  // virtual-channel bits now stand before it.
  EXPECT_EQ(ReadBits(bytes, 416, 17), 0x10080u);  // participants
  EXPECT_EQ(ReadBits(bytes, 433, 12), 0xFFFu);    // line sizes 64 - 1
  EXPECT_EQ(ReadBits(bytes, 450, 6), 0b101010u);  // flag list
  EXPECT_EQ(ReadBits(bytes, 456, 56), 0u);
}

// On an array of more than 256 tiles every participant still has its own
// bit: tile (16, 3) has ring id 259 and the scalar core 272. Sets that
// differ in one participant differ in exactly that bit.
TEST(InstructionEncoderTest, EveryParticipantOfALargeArrayHasItsBit) {
  // 17 x 16 = 272 tiles and the scalar core make 273 participants, which is past what an 8-bit
  // ring id could tell apart.
  auto format = EditedFormat([](ChipConfig& chip) {
    chip.mutable_interconnect()->set_mesh_enabled(true);
    chip.mutable_tile_config()->set_tile_rows(17);
    chip.mutable_tile_config()->set_tile_columns(16);
  });
  InstructionFactory factory(format);
  // Encodes the default infeed with a single participant. Passing -1 matches no position and gives
  // the empty set, which must verify as well, since it is the reference for the comparisons.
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
  // Position 0 has ring id 0, so the first bit in which this encoding differs from the empty one
  // is the start of the participant field. That saves working out its offset for this array size.
  const std::vector<uint8_t> first = encoded(0);
  ASSERT_EQ(first.size(), none.size());
  int64_t base = -1;
  for (int64_t b = 0; b < static_cast<int64_t>(none.size()) * 8; ++b) {
    if (ReadBits(first, b, 1) != ReadBits(none, b, 1)) {
      base = b;
      break;
    }
  }
  // Without a difference the field was not found, and every comparison below would use a
  // meaningless start.
  ASSERT_GE(base, 0);
  // Row 16 is even and runs ascending, so tile (16, 3) has the same position and ring id, 16 x 16
  // + 3 = 259. With ids cut to eight bits it would land on 259 - 256 = 3.
  for (const auto& [participant, ring_id] :
       std::vector<std::pair<int, int>>{{16 * 16 + 3, 259}, {272, 272}}) {
    SCOPED_TRACE(participant);
    const std::vector<uint8_t> bytes = encoded(participant);
    ASSERT_EQ(bytes.size(), none.size());
    // Looks at every bit of the padded encoding, not just the expected one, so a participant that
    // also set a second bit would be caught.
    for (int64_t b = 0; b < static_cast<int64_t>(none.size()) * 8; ++b) {
      EXPECT_EQ(ReadBits(bytes, b, 1) ^ ReadBits(none, b, 1),
                b == base + ring_id ? 1u : 0u)
          << "bit " << b;
    }
  }
}

// Opcode 0 and an unset predicate leave all 12 bits zero, and 116 bits of padding complete one
// 128-bit slot of 16 bytes.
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
  // kInternal is the verifier's own code, passed on unchanged; the width checks that come after it
  // return kInvalidArgument instead.
  EXPECT_EQ(encoder.EncodeAndPad(loop).code(), absl::StatusCode::kInternal);
  EXPECT_EQ(encoder.bit_length(), 0);
}

// An opcode the configured width cannot hold is an error, not an exit.
TEST(InstructionEncoderTest, OpcodeWiderThanItsFieldIsAnError) {
  // Five bits hold opcodes up to 31, and execute is 63. The check runs before anything is
  // appended, so the stream is still empty afterwards.
  InstructionEncoder narrow(EditedFormat(
      [](ChipConfig& chip) { chip.mutable_load_store()->set_opcode_bits(5); }));
  InstructionProto execute;
  execute.mutable_execute()->set_address(0);
  execute.mutable_execute()->set_use_address(true);
  const absl::Status status = narrow.EncodeAndPad(execute);
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(status.message(), "Opcode 63 does not fit the 5-bit opcode field.");
  EXPECT_EQ(narrow.bit_length(), 0);

  // The bundle's own opcode 32 fits the embedded 6-bit field, so this reaches the second check, on
  // the ALU slot: 33 is above the 31 that five bits hold. The verifier has accepted the bundle by
  // then, or its message would be returned.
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
  // Sixty zeros leave four bits in the first 64-bit word. The low half of 0xAB, 0xB, fills them
  // and becomes the high half of byte 7; the high half, 0xA, starts the next word as the low half
  // of byte 8.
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
  // The mask keeps each value within its five bits, since Append ends the process on a wider one.
  // The multiplier only varies the pattern, so a range copied from a wrong offset is unlikely to
  // look right. Forty values make 200 bits: three full words and 8 bits over.
  for (int i = 0; i < 40; ++i) source.Append((i * 7919u) & 0x1F, 5);
  ASSERT_EQ(source.bit_length(), 200);
  // Leads and starts of 0 and 64 lie on word boundaries, 3, 5 and 130 do not. The counts cover
  // nothing, a single bit, exactly one word and more than one.
  for (int64_t lead : {0, 3, 64}) {
    for (int64_t first : {0, 5, 64, 130}) {
      for (int64_t count : {0, 1, 64, 70}) {
        // The largest pair, 130 + 70, ends exactly at bit 200, so the guard comes into play only
        // if a larger start or count is added.
        if (first + count > source.bit_length()) continue;
        SCOPED_TRACE(absl::StrCat(lead, " ", first, " ", count));
        BitStream expected;
        BitStream copied;
        expected.AppendZeros(lead);
        copied.AppendZeros(lead);
        const std::vector<uint8_t> bytes = source.Bytes();
        // The expected stream is built bit by bit from the source's bytes, without AppendRange, so
        // an error there cannot appear on both sides.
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
  // Two bits hold at most 3. The value 4 would need a third, and the process ends instead of
  // cutting it off to 0.
  EXPECT_EXIT(stream.Append(4, 2), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::isa
