/*
 * Drives ScalarCoreInterpreter with small hand-built programs and checks the state they leave
 * behind. The helpers below build one InstructionProto apiece; tests string them into a vector,
 * preload memory if needed, call Run and then read registers, streamed words or issued
 * descriptors. Two tests skip programs and call the static Evaluate functions on raw bit patterns.
 * Jump offsets and loop lengths are counted in vector entries, so inserting an instruction into a
 * program means recounting those that span it.
 */
#include "isa/testing/scalar_core_interpreter.h"

#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::isa::testing {
namespace {

using ::testing::ElementsAre;

// The second operand goes into y_immediate or y_register, never both; x is a register number in
// either form. For comparisons the destination numbers a predicate register instead of a scalar
// one.
InstructionProto Alu(AluOpcode opcode, int32_t destination, int32_t x,
                     int32_t y, bool immediate) {
  InstructionProto instruction;
  AluSlotProto* alu = instruction.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(opcode);
  alu->set_destination(destination);
  alu->set_x_register(x);
  alu->set_y_is_immediate(immediate);
  if (immediate) {
    alu->set_y_immediate(y);
  } else {
    alu->set_y_register(y);
  }
  return instruction;
}

InstructionProto MoveImmediate(int32_t destination, int32_t value) {
  return Alu(ALU_MOVE, destination, 0, value, true);
}

// The offset counts from the jump itself: 0 jumps to the same instruction, 2 skips one
// instruction. A negative predicate leaves the condition unset, which makes the jump
// unconditional.
InstructionProto Jump(int32_t offset, int32_t predicate = -1,
                      bool polarity = true) {
  InstructionProto instruction;
  JumpProto* jump = instruction.mutable_jump();
  jump->set_relative(true);
  jump->set_target(offset);
  if (predicate >= 0) {
    jump->mutable_condition()->set_register_(predicate);
    jump->mutable_condition()->set_polarity(polarity);
  }
  return instruction;
}

// The body starts at the instruction after the loop and body_length counts instructions, with
// nested loop instructions included.
InstructionProto Loop(int32_t iterations, int32_t body_length) {
  InstructionProto instruction;
  instruction.mutable_loop()->set_iterations(iterations);
  instruction.mutable_loop()->set_body_length(body_length);
  return instruction;
}

struct AluCase {
  AluOpcode opcode;
  uint32_t x;
  uint32_t y;
  uint32_t result;
};

// Operands and results are raw 32-bit patterns, and conversions take their input from y. Shift
// counts are not reduced modulo 32: 1 shifted left by 32 gives 0, where a masked count would give
// 1. The flushed multiply is 2^-127 times 2^127, which would be 1 if the subnormal input were
// kept. The 16-bit multiplies drop the upper half of x, so 0xFFFF counts as -1 or as 65535.
TEST(ScalarCoreInterpreterTest, AluSemantics) {
  const AluCase cases[] = {
      {ALU_ADD, 0xFFFFFFFF, 2, 1},
      {ALU_SUBTRACT, 1, 2, 0xFFFFFFFF},
      {ALU_SHIFT_LEFT, 1, 32, 0},
      {ALU_SHIFT_RIGHT_LOGICAL, 0x80000000, 31, 1},
      {ALU_SHIFT_RIGHT_ARITHMETIC, static_cast<uint32_t>(-8), 40, 0xFFFFFFFF},
      {ALU_GREATER, static_cast<uint32_t>(-1), 0, 0},
      {ALU_UNSIGNED_GREATER, static_cast<uint32_t>(-1), 0, 1},
      {ALU_FLOAT_TO_INT, 0, 0x40200000, 2},           // 2.5
      {ALU_FLOAT_TO_INT, 0, 0x40600000, 4},           // 3.5
      {ALU_FLOAT_TO_INT, 0, 0xC0200000, 0xFFFFFFFE},  // -2.5
      {ALU_FLOAT_TO_INT, 0, 0x7FC00000, 0},           // NaN
      {ALU_FLOAT_TO_INT, 0, 0x4F32D05E, 0x7FFFFFFF},  // 3e9
      {ALU_FLOAT_TO_INT, 0, 0xCF32D05E, 0x80000000},  // -3e9
      {ALU_INT_TO_FLOAT, 0, static_cast<uint32_t>(-3), 0xC0400000},
      {ALU_UINT_TO_FLOAT, 0, 0x80000000, 0x4F000000},
      {ALU_FLOAT_ADD, 0x3F800000, 0x00000001, 0x3F800000},  // subnormal = 0
      {ALU_FLOAT_MULTIPLY, 0x00400000, 0x7F000000, 0},      // flushed input
      {ALU_FLOAT_SUBTRACT, 0x40000000, 0x3F800000, 0x3F800000},
      {ALU_FLOAT_MIN, 0x3F800000, 0x40000000, 0x3F800000},
      {ALU_FLOAT_MAX, 0xBF800000, 0x00000000, 0x00000000},
      {ALU_FLOAT_LESS, 0xBF800000, 0, 1},
      {ALU_FLOAT_EQUAL, 0x80000000, 0, 1},
      {ALU_MULTIPLY_16_SIGNED, 0x1234FFFF, 2, static_cast<uint32_t>(-2)},
      {ALU_MULTIPLY_16_UNSIGNED, 0x1234FFFF, 2, 0x1FFFE},
  };
  for (const AluCase& c : cases) {
    uint32_t result = 0;
    // Stops at an operation that returns an error, since the result would then say nothing about
    // the arithmetic.
    ASSERT_TRUE(
        ScalarCoreInterpreter::EvaluateAlu(c.opcode, c.x, c.y, &result).ok());
    EXPECT_EQ(result, c.result) << "opcode " << c.opcode << " x " << c.x;
  }
}

// The inputs are the floats 3, 41 and 4. The last two matter because a toward-zero mode that
// simply took one unit off the nearest result would pass for 1/3 but fail for 1/41 and 1/4.
TEST(ScalarCoreInterpreterTest, ReciprocalRoundsAsConfigured) {
  uint32_t nearest = 0;
  uint32_t low = 0;
  uint32_t exact = 0;
  ASSERT_TRUE(ScalarCoreInterpreter::EvaluateEup(
                  EUP_RECIPROCAL, 0x40400000,
                  ReciprocalRounding::kCorrectlyRounded, &nearest)
                  .ok());
  ASSERT_TRUE(
      ScalarCoreInterpreter::EvaluateEup(EUP_RECIPROCAL, 0x40400000,
                                         ReciprocalRounding::kTowardZero, &low)
          .ok());
  EXPECT_EQ(nearest, 0x3EAAAAABu);  // 1/3 rounds up
  EXPECT_EQ(low, 0x3EAAAAAAu);
  // 1/41 rounds down to nearest, so both agree; 1/4 is exact.
  ASSERT_TRUE(
      ScalarCoreInterpreter::EvaluateEup(EUP_RECIPROCAL, 0x42240000,
                                         ReciprocalRounding::kTowardZero, &low)
          .ok());
  EXPECT_EQ(low, 0x3CC7CE0Cu);
  ASSERT_TRUE(
      ScalarCoreInterpreter::EvaluateEup(
          EUP_RECIPROCAL, 0x40800000, ReciprocalRounding::kTowardZero, &exact)
          .ok());
  EXPECT_EQ(exact, 0x3E800000u);
}

TEST(ScalarCoreInterpreterTest, ConversionRoundsAsConfigured) {
  ScalarCoreInterpreter core;
  std::vector<InstructionProto> program;
  for (int32_t reg : {0, 1}) {
    program.push_back(Alu(ALU_FLOAT_TO_INT, reg, 0, 0, true));
  }
  program[0].mutable_scalar_bundle()->mutable_alu()->set_y_immediate(
      0x402CCCCD);  // 2.7
  // The immediate is a signed field, and this bit pattern has its top bit set, hence the cast.
  program[1].mutable_scalar_bundle()->mutable_alu()->set_y_immediate(
      static_cast<int32_t>(0xC02CCCCD));  // -2.7
  ASSERT_TRUE(core.Run(program).ok());
  EXPECT_EQ(core.scalar(0), 3u);
  EXPECT_EQ(core.scalar(1), static_cast<uint32_t>(-3));
  core.set_conversion_rounding(ConversionRounding::kTowardZero);
  ASSERT_TRUE(core.Run(program).ok());
  EXPECT_EQ(core.scalar(0), 2u);
  EXPECT_EQ(core.scalar(1), static_cast<uint32_t>(-2));
}

// The first bundle pushes 5, loads word 10 and moves r0 to 11; the second pushes 77, loads word 11
// and moves r0 to 12. Incrementing before the load would read 88 first, and writing r1 before the
// store reads it would push 77 first.
TEST(ScalarCoreInterpreterTest, BundleReadsBeforeWritesAndPostIncrements) {
  ScalarCoreInterpreter core;
  core.memory(10) = 77;
  core.memory(11) = 88;
  InstructionProto bundle;
  LoadSlotProto* load = bundle.mutable_scalar_bundle()->mutable_load();
  load->set_opcode(LOAD_POST_INCREMENT);
  load->set_destination_register(1);
  load->mutable_address()->set_base_register(0);
  load->mutable_address()->set_post_increment(1);
  StoreSlotProto* store = bundle.mutable_scalar_bundle()->mutable_store();
  store->set_opcode(STORE_STREAM_WORD);
  store->set_source_register(1);
  std::vector<InstructionProto> program = {MoveImmediate(0, 10),
                                           MoveImmediate(1, 5), bundle, bundle};
  ASSERT_TRUE(core.Run(program).ok());
  // Each push sends the value the load of the same bundle replaces.
  EXPECT_THAT(core.streamed_words(), ElementsAre(5, 77));
  EXPECT_EQ(core.scalar(0), 12u);
  EXPECT_EQ(core.scalar(1), 88u);
}

TEST(ScalarCoreInterpreterTest, PredicatesJumpsAndNestedLoops) {
  ScalarCoreInterpreter core;
  // Runs only when p0 is set. The comparison before it clears p0, since 12 < 5 is false, so r2
  // must keep its initial zero.
  InstructionProto skipped = MoveImmediate(2, 99);
  skipped.mutable_predicate()->set_register_(0);
  skipped.mutable_predicate()->set_polarity(true);
  // Both loops end at the same add: the outer body is the inner loop instruction plus the add,
  // giving 3 * 4 = 12 passes. The jump sits at index 6 and lands on index 8, so r3 is never
  // written.
  std::vector<InstructionProto> program = {
      MoveImmediate(1, 0),
      Loop(3, 2),
      Loop(4, 1),
      Alu(ALU_ADD, 1, 1, 1, true),   // runs 12 times
      Alu(ALU_LESS, 0, 1, 5, true),  // p0 = r1 < 5: false
      skipped,
      Jump(2, 0, false),  // taken: p0 clear
      MoveImmediate(3, 1),
      MoveImmediate(4, 1),
  };
  ASSERT_TRUE(core.Run(program).ok());
  EXPECT_EQ(core.scalar(1), 12u);
  EXPECT_EQ(core.scalar(2), 0u);
  EXPECT_EQ(core.scalar(3), 0u);
  EXPECT_EQ(core.scalar(4), 1u);
}

// A scan that leaves its loop at every hit and jumps back into the body:
// the loop keeps its count across the excursions, and the taken jump at
// the body's end spends an iteration.
TEST(ScalarCoreInterpreterTest, LoopsResumeAfterAJumpOutAndBack) {
  // The words read are 5, 0, 7, 0. Passes one and three leave through the taken jump at the body's
  // end, passes two and four fall through it, and the fourth ends the loop. The sum is 5 + 7 = 12
  // and r0 stops at 10 + 4 = 14. The jump of -5 lands on the load; one instruction earlier it
  // would run the loop instruction again and restart the count.
  ScalarCoreInterpreter core;
  core.memory(10) = 5;
  core.memory(12) = 7;
  InstructionProto load;
  LoadSlotProto* slot = load.mutable_scalar_bundle()->mutable_load();
  slot->set_opcode(LOAD_POST_INCREMENT);
  slot->set_destination_register(1);
  slot->mutable_address()->set_base_register(0);
  slot->mutable_address()->set_post_increment(1);
  std::vector<InstructionProto> program = {
      MoveImmediate(0, 10),
      MoveImmediate(2, 0),
      Loop(4, 3),
      load,
      Alu(ALU_NOT_EQUAL, 0, 1, 0, true),  // p0 = word != 0
      Jump(2, 0),                         // a hit leaves the loop
      Jump(3),                            // the scan is over
      Alu(ALU_ADD, 2, 2, 1, false),       // r2 += the word
      Jump(-5),                           // back into the body
      MoveImmediate(3, 1),
  };
  ASSERT_TRUE(core.Run(program).ok());
  EXPECT_EQ(core.scalar(2), 12u);
  EXPECT_EQ(core.scalar(0), 14u);  // four words read, none beyond
  EXPECT_EQ(core.scalar(3), 1u);
}

// Four different values, 100 to 103, are stored one word at a time, so two swapped fields in the
// issued record would show up.
TEST(ScalarCoreInterpreterTest, IssuedDescriptorsCarryTheirWords) {
  ScalarCoreInterpreter core;
  std::vector<InstructionProto> program;
  for (int word = 0; word < 4; ++word) {
    program.push_back(MoveImmediate(word, 100 + word));
    InstructionProto store;
    StoreSlotProto* slot = store.mutable_scalar_bundle()->mutable_store();
    slot->set_opcode(STORE_DESCRIPTOR_WORD);
    slot->set_absolute_address(word);
    slot->set_source_register(word);
    program.push_back(store);
  }
  InstructionProto issue;
  issue.mutable_scalar_bundle()->mutable_store()->set_opcode(ISSUE_DESCRIPTOR);
  program.push_back(issue);
  ASSERT_TRUE(core.Run(program).ok());
  ASSERT_EQ(core.issued_descriptors().size(), 1u);
  EXPECT_EQ(core.issued_descriptors()[0].address_low, 100u);
  EXPECT_EQ(core.issued_descriptors()[0].address_high, 101u);
  EXPECT_EQ(core.issued_descriptors()[0].length, 102u);
  EXPECT_EQ(core.issued_descriptors()[0].kind, 103u);
}

// The default core has registers 0 to 31 and words 0 to 4095, so 32 and 4096 are the first values
// out of range. The jump to itself never ends and must use up its 100 steps, which gives a status
// code of its own.
TEST(ScalarCoreInterpreterTest, RefusesWhatItCannotRun) {
  ScalarCoreInterpreter core;
  EXPECT_FALSE(core.Run({MoveImmediate(32, 1)}).ok());  // virtual register
  InstructionProto load;
  load.mutable_scalar_bundle()->mutable_load()->set_opcode(LOAD_ABSOLUTE);
  load.mutable_scalar_bundle()->mutable_load()->set_absolute_address(4096);
  load.mutable_scalar_bundle()->mutable_load()->set_destination_register(0);
  EXPECT_FALSE(core.Run({load}).ok());
  EXPECT_EQ(core.Run({Jump(0)}, 100).code(),
            absl::StatusCode::kDeadlineExceeded);
}

}  // namespace
}  // namespace korvex::isa::testing
