/*
 * Emits products with each variant, runs them on the scalar-core interpreter and compares the
 * result with the C++ product. RunImmediate does this for one constant and also reports the
 * emitted code, so that tests can check which path was taken; register products are emitted once
 * and run with many operands. Operands are kept inside what the variant can multiply exactly.
 */
#include "codegen/subgen/integer_multiply_code_generator.h"

#include <cstdint>
#include <memory>
#include <random>
#include <type_traits>

#include "codegen/subgen/testing/variant_chips.h"
#include "emit/testing/scalar_code.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::codegen {
namespace {

using isa::testing::ScalarCoreInterpreter;

// One case for RunImmediate: the constant goes into the emitted code, the source into a register
// at run time.
struct Product {
  int32_t constant;
  int32_t source;
};

// The chip that chooses the variant: its opcodes must encode there.
template <typename Generator>
ChipConfig ChipFor() {
  return std::is_same_v<Generator, NativeIntegerMultiplyCodeGenerator>
             ? testing::NativeArithmeticChip()
             : isa::testing::FirstGenerationChip();
}

// Gives the product and, on request, the instruction count and the instruction that does the
// multiplying. That is the second one when there are several, as the float path converts first,
// and otherwise the only one.
template <typename Generator>
int32_t RunImmediate(const Product& p, size_t* instructions = nullptr,
                     isa::InstructionProto* last = nullptr) {
  emit::testing::ScalarCode code;
  Generator multiply(&code.emitter, &code.allocator);
  const int32_t d = code.allocator.AllocateScalar();
  const int32_t s = code.allocator.AllocateScalar();
  EXPECT_TRUE(
      multiply.MultiplyImmediate("m", d, s, p.constant, code.program).ok());
  EXPECT_TRUE(code.Encode(ChipFor<Generator>()).ok());
  // Only d and s are still held, so the scratch register of the float path has been returned.
  EXPECT_EQ(code.allocator.FreeScalarCount(), 30);
  if (instructions != nullptr) *instructions = code.program.size();
  if (last != nullptr) *last = code.program[code.program.size() > 1 ? 1 : 0];
  ScalarCoreInterpreter core;
  core.scalar(s) = static_cast<uint32_t>(p.source);
  EXPECT_TRUE(core.Run(code.program).ok());
  return static_cast<int32_t>(core.scalar(d));
}

// The expected opcode and immediate show which path was chosen. 1 and 8 become one shift, by 0 and
// by 3. 6 takes three instructions with the bits of 6.0f as immediate, and 0 takes the float path
// too, since it is no power of two.
TEST(IntegerMultiplyTest, FloatVariantShiftsPowersOfTwo) {
  struct Case {
    int32_t constant;
    size_t instructions;
    isa::AluOpcode opcode;
    int32_t immediate;
  };
  for (const Case& c :
       {Case{1, 1, isa::ALU_SHIFT_LEFT, 0}, Case{8, 1, isa::ALU_SHIFT_LEFT, 3},
        Case{6, 3, isa::ALU_FLOAT_MULTIPLY, 0x40C00000},
        Case{0, 3, isa::ALU_FLOAT_MULTIPLY, 0}}) {
    size_t instructions = 0;
    isa::InstructionProto key;
    EXPECT_EQ(RunImmediate<FloatIntegerMultiplyCodeGenerator>(
                  {c.constant, 1234}, &instructions, &key),
              1234 * c.constant);
    EXPECT_EQ(instructions, c.instructions) << c.constant;
    EXPECT_EQ(key.scalar_bundle().alu().opcode(), c.opcode) << c.constant;
    EXPECT_EQ(key.scalar_bundle().alu().y_immediate(), c.immediate);
  }
}

TEST(IntegerMultiplyTest, BothVariantsMultiply) {
  // Negative sources go through both paths: 8 x -300 is shifted to -2400, and 6 x -7 is computed
  // in float as -42.
  for (const Product& p : {Product{0, 77}, Product{1, -5}, Product{6, 1000},
                           Product{8, -300}, Product{6, -7}}) {
    EXPECT_EQ(RunImmediate<FloatIntegerMultiplyCodeGenerator>(p),
              p.constant * p.source);
  }
  // The interpreter's integer multiply takes 16-bit unsigned operands.
  for (const Product& p :
       {Product{0, 77}, Product{1, 5}, Product{6, 1000}, Product{8, 300}}) {
    EXPECT_EQ(RunImmediate<NativeIntegerMultiplyCodeGenerator>(p),
              p.constant * p.source);
  }
}

// Runs the same random operands idea on both variants; the fixed seed makes a failure repeatable.
TEST(IntegerMultiplyTest, RegisterProducts) {
  std::mt19937 random(7);
  for (int variant = 0; variant < 2; ++variant) {
    emit::testing::ScalarCode code;
    std::unique_ptr<IntegerMultiplyCodeGenerator> multiply;
    if (variant == 0) {
      multiply = std::make_unique<FloatIntegerMultiplyCodeGenerator>(
          &code.emitter, &code.allocator);
    } else {
      multiply = std::make_unique<NativeIntegerMultiplyCodeGenerator>(
          &code.emitter, &code.allocator);
    }
    const int32_t d = code.allocator.AllocateScalar();
    const int32_t s = code.allocator.AllocateScalar();
    const int32_t r = code.allocator.AllocateScalar();
    ASSERT_TRUE(multiply->MultiplyRegister("m", d, s, r, code.program).ok());
    // The float variant converts two operands, multiplies and converts back; the native one needs
    // a single instruction.
    EXPECT_EQ(code.program.size(), variant == 0 ? 4u : 1u);
    EXPECT_TRUE(code.Encode(variant == 0 ? isa::testing::FirstGenerationChip()
                                         : testing::NativeArithmeticChip())
                    .ok());
    // Three registers are held here, one more than in RunImmediate, hence 29.
    EXPECT_EQ(code.allocator.FreeScalarCount(), 29);
    for (int i = 0; i < 50; ++i) {
      // Products below 2^24 are exact in float.
      const int32_t a = static_cast<int32_t>(random() % 4096);
      const int32_t b = static_cast<int32_t>(random() % 4096);
      // The program is emitted once and only the register contents change, so each round needs a
      // new core.
      ScalarCoreInterpreter core;
      core.scalar(s) = a;
      core.scalar(r) = b;
      ASSERT_TRUE(core.Run(code.program).ok());
      EXPECT_EQ(static_cast<int32_t>(core.scalar(d)), a * b);
    }
  }
}

}  // namespace
}  // namespace korvex::codegen
