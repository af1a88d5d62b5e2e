// The scalar routines run on the scalar-core interpreter against
// references computed here.

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "absl/base/casts.h"
#include "emit/scalar_element_routines.h"
#include "emit/scalar_float_conversions.h"
#include "emit/testing/scalar_code.h"
#include "gtest/gtest.h"

namespace korvex::emit {
namespace {

using isa::testing::ReciprocalRounding;
using isa::testing::ScalarCoreInterpreter;

// One conversion routine's code over register `reg`, run per input.
class Conversion {
 public:
  using Routine = absl::Status (*)(ScalarAssembler*, int32_t);

  // Emits the routine's code once. Run then executes that same program for each input, so
  // exhaustive loops do not emit again. A failed emission only shows in status(), which the tests
  // check before the first Run.
  explicit Conversion(Routine routine) {
    reg_ = code_.allocator.AllocateScalar();
    {
      ScalarAssembler assembler(&code_.emitter, &code_.allocator,
                                &code_.program);
      status_ = routine(&assembler, reg_);
    }
    code_.allocator.FreeScalar(reg_);
  }

  const absl::Status& status() const { return status_; }
  const testing::ScalarCode& code() const { return code_; }

  // The routine converts in place: the register that receives the input bits also holds the
  // result. A 16-bit input sits in the low half of the register.
  uint32_t Run(uint32_t input) {
    core_.scalar(reg_) = input;
    const absl::Status status = core_.Run(code_.program);
    EXPECT_TRUE(status.ok()) << status;
    return core_.scalar(reg_);
  }

 private:
  testing::ScalarCode code_;
  ScalarCoreInterpreter core_;
  int32_t reg_ = 0;
  absl::Status status_;
};

// Float16 to float32, exactly; every NaN becomes the quiet NaN.
uint32_t HalfReference(uint32_t half) {
  // Moves the sign from bit 15 to bit 31.
  const uint32_t sign = (half & 0x8000u) << 16;
  const int exponent = (half >> 10) & 0x1F;
  const int significand = half & 0x3FF;
  // An all-ones exponent with a zero significand is an infinity and keeps its sign. With any other
  // significand it is a NaN, and the sign is dropped as well as the payload.
  if (exponent == 31)
    return significand != 0 ? 0x7FC00000u : sign | 0x7F800000u;
  // Exponent 0 has no implicit leading one, so the significand counts units of 2^-24: 0x0001 gives
  // 2^-24, and zero gives 0 with its sign put back below. Otherwise 0x3C00 has exponent 15 and
  // significand 0, giving 1.0. Both forms need at most 11 bits, so float holds them exactly.
  const float magnitude =
      exponent == 0 ? std::ldexp(static_cast<float>(significand), -24)
                    : std::ldexp(1.0f + significand / 1024.0f, exponent - 15);
  return sign | absl::bit_cast<uint32_t>(magnitude);
}

// Float32 to float16: rounded to 11 significant bits (ties to even), then
// flushed below 2^-14 and overflowing at 2^16.
uint32_t SingleToHalfReference(uint32_t bits) {
  const float value = absl::bit_cast<float>(bits);
  const uint32_t sign = (bits >> 16) & 0x8000u;
  if (std::isnan(value)) return 0x7E00;
  if (std::isinf(value)) return sign | 0x7C00;
  if (value == 0) return sign;
  int e;
  // frexp returns m in [0.5, 1), so m x 2^11 lies in [1024, 2048) and its integer part is the 11
  // bits to keep. nearbyint settles ties to even in the default rounding mode: 0x3F801000 is 1 +
  // 2^-11, which scales to 1024.5 and rounds to 1024, while 0x3F803000 scales to 1025.5 and rounds
  // to 1026.
  const double m = std::frexp(std::fabs(static_cast<double>(value)), &e);
  const double rounded = std::ldexp(std::nearbyint(std::ldexp(m, 11)), e - 11);
  // Both limits look at the rounded value, so an input just below 2^-14 that rounds up to it still
  // becomes 0x0400. At the other end 65520 scales to 2047.5, rounds to 65536 and becomes an
  // infinity.
  if (rounded < std::ldexp(1.0, -14)) return sign;
  if (rounded >= 65536.0) return sign | 0x7C00;
  // Split again, because rounding can carry into the next power of two and change the exponent.
  // Subtracting 1024 removes the implicit leading one: for 1.0, e is 1 and m2 is 0.5, giving 15 <<
  // 10 with a zero significand, or 0x3C00.
  const double m2 = std::frexp(rounded, &e);
  return sign | static_cast<uint32_t>(e - 1 + 15) << 10 |
         static_cast<uint32_t>(std::ldexp(m2, 11) - 1024);
}

// Float32 to bfloat16 on the bit pattern, ties to even.
uint32_t Bfloat16Reference(uint32_t bits) {
  if (std::isnan(absl::bit_cast<float>(bits))) return 0x7FC0;
  // Adding 0x7FFF carries into the upper half only when the dropped half is above the tie; the
  // lowest kept bit supplies the missing one on a tie if the kept part is odd. So 0x3F808000 stays
  // 0x3F80, and 0x3F818000 becomes 0x3F82. NaNs have left already, so the sum cannot wrap.
  return (bits + 0x7FFF + ((bits >> 16) & 1)) >> 16;
}

TEST(ScalarConversionTest, EveryHalfAndBfloat16Input) {
  Conversion half(HalfToSingle);
  Conversion bfloat16(Bfloat16ToSingle);
  ASSERT_TRUE(half.status().ok());
  ASSERT_TRUE(bfloat16.status().ok());
  // All 65536 patterns are run, so subnormals, both zeros, infinities and each NaN payload are
  // covered without being listed.
  for (uint32_t input = 0; input < 0x10000; ++input) {
    ASSERT_EQ(half.Run(input), HalfReference(input)) << std::hex << input;
    // A bfloat16 is the upper half of a float32, so widening is a plain shift except for NaNs,
    // which must come out as the one quiet NaN.
    const uint32_t expected = std::isnan(absl::bit_cast<float>(input << 16))
                                  ? 0x7FC00000u
                                  : input << 16;
    ASSERT_EQ(bfloat16.Run(input), expected) << std::hex << input;
  }
  // Literal results for two subnormals, independent of the reference function. 0x83FF is -1023 x
  // 2^-24, or -(1023/512) x 2^-15.
  EXPECT_EQ(half.Run(0x0001), 0x33800000u);  // 2^-24
  EXPECT_EQ(half.Run(0x83FF), 0xB87FC000u);
  // Running in the interpreter does not show that a program can be encoded, so that is checked
  // separately.
  EXPECT_TRUE(half.code().Encode().ok());
  EXPECT_TRUE(bfloat16.code().Encode().ok());
}

TEST(ScalarConversionTest, SingleToSixteenBitFormats) {
  Conversion half(SingleToHalf);
  Conversion bfloat16(FloatToBfloat16);
  ASSERT_TRUE(half.status().ok());
  ASSERT_TRUE(bfloat16.status().ok());
  struct Case {
    uint32_t input;
    uint32_t expected;
  };
  // Chosen around the edges: 0x477FE000 is 65504, the largest finite half, and 0x477FF000 is the
  // tie above it that overflows. 0x3F801008 lies just past the tie that 0x3F801000 hits, so it
  // rounds up. 0x38800000 is 2^-14, the smallest result that is not flushed, and 0x3727C5AC, about
  // 1e-5, goes to zero.
  const Case half_cases[] = {
      {0x3F800000, 0x3C00}, {0xC0000000, 0xC000}, {0x80000000, 0x8000},
      {0x477FE000, 0x7BFF}, {0x477FF000, 0x7C00}, {0x3F801000, 0x3C00},
      {0x3F803000, 0x3C02}, {0x3F801008, 0x3C01}, {0x38800000, 0x0400},
      {0x3727C5AC, 0x0000}, {0xFF800000, 0xFC00}, {0x7FC00001, 0x7E00},
      {0xFFFFFFFF, 0x7E00},
  };
  for (const Case& c : half_cases) {
    EXPECT_EQ(half.Run(c.input), c.expected) << std::hex << c.input;
  }
  // A carry out of the significand moves into the exponent: 0x7F7FFFFF, the largest finite float,
  // becomes an infinity, and the subnormal 0x007FFFFF becomes the normal 0x0080. Small values are
  // not flushed here, unlike in the half conversion.
  const Case bfloat16_cases[] = {
      {0x3F808000, 0x3F80}, {0x3F818000, 0x3F82}, {0x7F7FFFFF, 0x7F80},
      {0xFF800000, 0xFF80}, {0xFF800001, 0x7FC0}, {0x007FFFFF, 0x0080},
  };
  for (const Case& c : bfloat16_cases) {
    EXPECT_EQ(bfloat16.Run(c.input), c.expected) << std::hex << c.input;
  }
  // The fixed seed repeats the same inputs on each run. Raw bit patterns spread evenly over the
  // float exponents, and only 30 of those 256 are normal half exponents, so most inputs test
  // flushing or overflow.
  std::mt19937 random(38);
  for (int i = 0; i < 50000; ++i) {
    const uint32_t input = random();
    ASSERT_EQ(half.Run(input), SingleToHalfReference(input))
        << std::hex << input;
    ASSERT_EQ(bfloat16.Run(input), Bfloat16Reference(input))
        << std::hex << input;
  }
  EXPECT_TRUE(half.code().Encode().ok());
  EXPECT_TRUE(bfloat16.code().Encode().ok());
}

TEST(ScalarConversionTest, RoutineNamesAndLabelsAreTheirOwn) {
  testing::ScalarCode code;
  ScalarAssembler assembler(&code.emitter, &code.allocator, &code.program);
  const int32_t reg = code.allocator.AllocateScalar();
  ASSERT_TRUE(HalfToSingle(&assembler, reg).ok());
  // Its labels are placed already.
  EXPECT_EQ(HalfToSingle(&assembler, reg).code(), absl::StatusCode::kInternal);
  assembler.AllocateNamedRegister("exponent");
  // With "exponent" already taken by the caller, the routine ends the process instead of returning
  // a status. The macro runs the call in a child process, so the name is still held here
  // afterwards.
  EXPECT_EXIT((void)SingleToHalf(&assembler, reg), ::testing::ExitedWithCode(1),
              "");
  assembler.FreeNamedRegister("exponent");
  code.allocator.FreeScalar(reg);
}

// Runs scalar code over named inputs and returns the named output.
class ElementCode {
 public:
  ElementCode()
      : assembler_(&code_.emitter, &code_.allocator, &code_.program) {}

  ScalarAssembler& assembler() { return assembler_; }
  testing::ScalarCode& code() { return code_; }
  ScalarCoreInterpreter& core() { return core_; }

  // Names `name` and has it hold `value` when the code runs.
  void Input(const std::string& name, uint32_t value) {
    // Each input adds one move to the program, which the tests that count or index instructions
    // have to allow for.
    assembler_.AllocateNamedRegister(name);
    EXPECT_TRUE(
        assembler_.MoveImmediate(name, static_cast<int32_t>(value)).ok());
  }
  // Runs the whole program from its start. Registers and memory keep what the test stored through
  // core() beforehand, and further outputs can be read from core() afterwards.
  uint32_t Run(const std::string& output) {
    const absl::Status status = core_.Run(code_.program);
    EXPECT_TRUE(status.ok()) << status;
    return core_.scalar(assembler_.Register(output));
  }

 private:
  // Declared before assembler_, which is constructed with pointers into it. Members are built in
  // this order and destroyed in reverse, so the assembler does not outlive what it points to.
  testing::ScalarCode code_;
  ScalarAssembler assembler_;
  ScalarCoreInterpreter core_;
};

TEST(ScalarByteAccessTest, ReadsAndWritesBytesOfAWord) {
  struct Read {
    uint32_t address;
    int32_t size;
    uint32_t expected;
    size_t instructions;
  };
  const Read reads[] = {
      {7, 1, 0xDD, 8},        // bits 24-31 of row 1
      {2, 2, 0x4433, 8},      // bits 16-31 of row 0
      {8, 4, 0x99AABBCC, 2},  // the shift and one load of row 2
  };
  for (const Read& read : reads) {
    ElementCode code;
    code.Input("address", read.address);
    code.assembler().AllocateNamedRegister("value");
    ASSERT_TRUE(
        MaskedRowAccess(&code.assembler(), "value", "address", read.size).ok());
    // The extra 1 is the move that Input emitted for the address. A full word takes 2 instructions
    // against 8 for the narrower reads, as it needs no byte to be picked out.
    EXPECT_EQ(code.code().program.size(), 1 + read.instructions);
    code.core().memory(0) = 0x44332211;
    code.core().memory(1) = 0xDDCCBBAA;
    code.core().memory(2) = 0x99AABBCC;
    EXPECT_EQ(code.Run("value"), read.expected) << read.address;
    EXPECT_TRUE(code.code().Encode().ok());
  }

  struct Write {
    uint32_t address;
    int32_t size;
    uint32_t row;
    uint32_t expected;
  };
  const Write writes[] = {
      // The rows' top bit is set so that the kept bits show a mask that
      // misses any of them.
      {5, 1, 1, 0xF111EF11},  // only bits 8-15 of row 1
      {6, 2, 1, 0xBEEF1111},
      {12, 4, 3, 0xDEADBEEF},
  };
  for (const Write& write : writes) {
    ElementCode code;
    code.Input("address", write.address);
    code.Input("value", 0xDEADBEEF);
    ASSERT_TRUE(
        MaskedActivation(&code.assembler(), "value", "address", write.size)
            .ok());
    // Filling all four rows alike makes a write to the wrong row or the wrong bytes visible.
    for (int row = 0; row < 4; ++row) code.core().memory(row) = 0xF1111111;
    code.Run("value");
    EXPECT_EQ(code.core().memory(write.row), write.expected) << write.address;
    // Looks at one row that must stay untouched: row 0 when row 1 is written, otherwise row 1.
    EXPECT_EQ(code.core().memory(write.row == 1 ? 0 : 1), 0xF1111111u);
    EXPECT_TRUE(code.code().Encode().ok());
  }
}

TEST(ScalarComparisonTest, ComparisonsGiveZeroOrOne) {
  ElementCode code;
  code.Input("a", 5);
  code.Input("b", 7);
  code.assembler().AllocateNamedRegister("eq");
  code.assembler().AllocateNamedRegister("lt");
  code.assembler().AllocateNamedRegister("ne");
  const size_t before = code.code().program.size();
  // With a = 5 and b = 7, opcode 9 tests equality and gives 0, and opcode 12 tests less-than and
  // gives 1. Opcode 10 below tests inequality against the immediate 5 and gives 0.
  ASSERT_TRUE(CompareIntegers(&code.assembler(), "eq", "a", "b", 9).ok());
  EXPECT_EQ(code.code().program.size(), before + 4);
  ASSERT_TRUE(CompareIntegers(&code.assembler(), "lt", "a", "b", 12).ok());
  ASSERT_TRUE(
      CompareIntegerWithImmediate(&code.assembler(), "ne", "a", 5, 10).ok());
  EXPECT_EQ(code.Run("eq"), 0u);
  EXPECT_EQ(code.core().scalar(code.assembler().Register("lt")), 1u);
  EXPECT_EQ(code.core().scalar(code.assembler().Register("ne")), 0u);
  EXPECT_TRUE(code.code().Encode().ok());

  // The program was run and encoded before this point, because the rejected comparison below still
  // adds to it.
  const size_t at = code.code().program.size();
  const absl::Status greater =
      CompareIntegers(&code.assembler(), "eq", "a", "b", 11);
  EXPECT_EQ(greater.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(greater.message(), "Unimplemented comparison opcode: 11");
  EXPECT_EQ(code.code().program.size(), at + 1);  // dest = 1 stays
  EXPECT_EQ(CompareIntegerWithImmediate(&code.assembler(), "eq", "a", 1, 11)
                .message(),
            "Unimplemented comparison opcode11");
}

TEST(ScalarArithmeticTest, DispatchByOpcode) {
  ElementCode code;
  code.Input("a", 0x12340003);
  code.Input("b", 10);
  code.assembler().AllocateNamedRegister("sum");
  code.assembler().AllocateNamedRegister("product");
  ASSERT_TRUE(IntegerArithmetic(&code.assembler(), "sum", "a", "b", 1).ok());
  ASSERT_TRUE(
      ArithmeticWithImmediate(&code.assembler(), "product", "a", 0x10005, 37)
          .ok());
  EXPECT_EQ(code.Run("sum"), 0x1234000Du);
  // Opcode 37 multiplies only the low 16 bits of each operand: 0x0003 x 0x0005 is 15, and the
  // upper halves 0x1234 and 0x1 do not count.
  EXPECT_EQ(code.core().scalar(code.assembler().Register("product")), 15u);
  const absl::Status multiply =
      IntegerArithmetic(&code.assembler(), "sum", "a", "b", 37);
  // The two forms support different opcodes: 37 works with an immediate but not with two
  // registers. Their messages also differ in punctuation, and both texts are pinned exactly.
  EXPECT_EQ(multiply.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(multiply.message(), "Unimplemented arithmetic opcode37");
  EXPECT_EQ(
      ArithmeticWithImmediate(&code.assembler(), "sum", "a", 1, 3).message(),
      "Unimplemented arithmetic opcode: 3");
  // The 16-bit multiply does not fit the embedded ALU opcode width.
  EXPECT_FALSE(code.code().Encode().ok());
}

TEST(ScalarDivisionTest, TruncatesTowardZero) {
  // Powers of two have exact reciprocals, so nothing is raised: 1/2 is 0x3F000000 and -1/4 is
  // 0xBE800000.
  EXPECT_EQ(ReciprocalAwayFromZero(2), 0x3F000000);
  EXPECT_EQ(ReciprocalAwayFromZero(-4), static_cast<int32_t>(0xBE800000));
  // 1/41 rounds up, so that 41 x r reaches 1.
  EXPECT_GE(
      static_cast<double>(absl::bit_cast<float>(ReciprocalAwayFromZero(41))) *
          41,
      1.0);

  struct Case {
    int32_t x;
    int32_t y;
    int32_t quotient;
  };
  // Exact multiples such as 41 / 41 are the sensitive cases: a reciprocal slightly too small gives
  // a product just under 1, which truncates to 0.
  std::vector<Case> cases = {
      {7, 2, 3},
      {-7, 2, -3},
      {7, -2, -3},
      {10, 4, 2},
      {100, 7, 14},
      {-100, 7, -14},
      {9, 3, 3},
      {6, 3, 2},
      {1, 3, 0},
      {0, 5, 0},
      {41, 41, 1},
      {82, 41, 2},
      {164, 41, 4},
      {-41, 41, -1},
      {1 << 22, 1, 1 << 22},
      {(1 << 22) - 1, 1, (1 << 22) - 1},
  };
  std::mt19937 random(22);
  for (int i = 0; i < 3000; ++i) {
    // Covers -2^22 to 2^22 with both ends included. A reciprocal of 1 raised to 1 + 2^-23 adds
    // only 0.5 at 2^22, which truncation removes, but it would add a whole 1 at 2^23.
    const int32_t x =
        static_cast<int32_t>(random() % (2 * (1 << 22) + 1)) - (1 << 22);
    int32_t y = static_cast<int32_t>(random() % 2001) - 1000;
    // Every third case takes a larger positive divisor, up to 100000. A zero is replaced by 1
    // because the expected quotient comes from the C++ division below, which truncates toward zero
    // too.
    if (i % 3 == 0) y = static_cast<int32_t>(random() % 100000) + 1;
    if (y == 0) y = 1;
    cases.push_back({x, y, x / y});
  }

  // The quotients must be the same whichever way the core rounds its reciprocal.
  for (ReciprocalRounding rounding : {ReciprocalRounding::kCorrectlyRounded,
                                      ReciprocalRounding::kTowardZero}) {
    ElementCode registers;
    registers.assembler().AllocateNamedRegister("x");
    registers.assembler().AllocateNamedRegister("y");
    registers.assembler().AllocateNamedRegister("q");
    // Reading unwritten names fails inside the routine.
    EXPECT_EQ(DivideIntegers(&registers.assembler(), "q", "x", "y").code(),
              absl::StatusCode::kInternal);
    // The operands are written; the interpreter sets them per case.
    ASSERT_TRUE(registers.assembler().MoveImmediate("x", 0).ok());
    ASSERT_TRUE(registers.assembler().MoveImmediate("y", 1).ok());
    // The two moves only mark x and y as written. If they stayed in the program, each run would
    // reset x to 0 and y to 1 over the case's values.
    registers.code().program.clear();
    ASSERT_TRUE(DivideIntegers(&registers.assembler(), "q", "x", "y").ok());
    EXPECT_TRUE(registers.code().Encode().ok());
    registers.core().set_reciprocal_rounding(rounding);
    for (const Case& c : cases) {
      registers.core().scalar(registers.assembler().Register("x")) = c.x;
      registers.core().scalar(registers.assembler().Register("y")) = c.y;
      ASSERT_EQ(static_cast<int32_t>(registers.Run("q")), c.quotient)
          << c.x << " / " << c.y << " rounding " << static_cast<int>(rounding);
    }
    registers.core().scalar(registers.assembler().Register("x")) =
        (1 << 24) + 1;
    registers.core().scalar(registers.assembler().Register("y")) = 1;
    EXPECT_EQ(registers.Run("q"), (1u << 24) + 2);
  }

  // Beyond 2^24 the dividend itself rounds: 2^24 + 1 becomes 2^24 (the
  // register form's raised reciprocal then gives 2^24 + 2).
  cases.push_back({(1 << 24) + 1, 1, 1 << 24});
  // The divisor is part of the emitted code here, so each case needs a program of its own.
  for (const Case& c : cases) {
    ElementCode constant;
    constant.assembler().AllocateNamedRegister("x");
    constant.assembler().AllocateNamedRegister("q");
    ASSERT_TRUE(constant.assembler().MoveImmediate("x", 0).ok());
    constant.code().program.clear();
    ASSERT_TRUE(
        DivideIntegerByConstant(&constant.assembler(), "q", "x", c.y).ok());
    constant.core().scalar(constant.assembler().Register("x")) = c.x;
    ASSERT_EQ(static_cast<int32_t>(constant.Run("q")), c.quotient)
        << c.x << " / " << c.y;
  }

  ElementCode zero;
  zero.Input("x", 1);
  zero.assembler().AllocateNamedRegister("q");
  EXPECT_EQ(DivideIntegerByConstant(&zero.assembler(), "q", "x", 0).code(),
            absl::StatusCode::kInvalidArgument);
  ElementCode half;
  half.Input("x", 7);
  half.assembler().AllocateNamedRegister("q");
  ASSERT_TRUE(DivideIntegerByConstant(&half.assembler(), "q", "x", 2).ok());
  // Instruction 0 is the move from Input, so index 2 is the routine's second instruction, whose
  // immediate holds the bits of 0.5.
  EXPECT_EQ(half.code().program[2].scalar_bundle().alu().y_immediate(),
            0x3F000000);
  EXPECT_TRUE(half.code().Encode().ok());
}

TEST(ScalarLimitTest, SaturatesToUnsignedRanges) {
  struct Case {
    int32_t value;
    int32_t type;
    uint32_t expected;
  };
  // Type 0 limits to 0..255 and type 1 to 0..65535; negative values become 0 in both.
  const Case cases[] = {
      {300, 0, 255}, {-5, 0, 0}, {77, 0, 77}, {70000, 1, 65535}, {-1, 1, 0},
  };
  for (const Case& c : cases) {
    ElementCode code;
    code.Input("v", static_cast<uint32_t>(c.value));
    ASSERT_TRUE(EmitUnsignedLimit(&code.assembler(), "v", c.type).ok());
    EXPECT_EQ(code.Run("v"), c.expected) << c.value;
    EXPECT_TRUE(code.code().Encode().ok());
  }
  ElementCode other;
  other.Input("v", 300);
  const size_t before = other.code().program.size();
  // Another type is accepted without emitting anything, so the value would keep its 300.
  ASSERT_TRUE(EmitUnsignedLimit(&other.assembler(), "v", 2).ok());
  EXPECT_EQ(other.code().program.size(), before);
}

}  // namespace
}  // namespace korvex::emit
