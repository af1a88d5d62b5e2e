// Both 64-bit adds against plain 64-bit addition on the interpreter.

#include "codegen/subgen/unsigned_code_generators.h"

#include <cstdint>
#include <memory>
#include <random>

#include "codegen/subgen/testing/variant_chips.h"
#include "emit/testing/scalar_code.h"
#include "gtest/gtest.h"

namespace korvex::codegen {
namespace {

using isa::testing::ScalarCoreInterpreter;

// Selects the generator under test; the chip the result is encoded for follows from it as well.
enum class Variant { kNativeCarry, kSignTest };

// The helpers emit one add into code_.program, run it on the interpreter and return the
// destination pair, which the tests compare with the host's own 64-bit sum.
class UnsignedAddTest : public ::testing::TestWithParam<Variant> {
 protected:
  UnsignedAddTest() {
    if (GetParam() == Variant::kNativeCarry) {
      add_ = std::make_unique<NativeCarryUnsignedCodeGenerator>(
          &code_.emitter, &code_.allocator);
    } else {
      add_ = std::make_unique<SignTestUnsignedCodeGenerator>(&code_.emitter,
                                                             &code_.allocator);
    }
    // Index 0 of a pair is the high word and index 1 the low word, as Run loads them. All five
    // operands are allocated before an add is generated, so the temporaries a generator takes
    // cannot coincide with them.
    source_ = {code_.allocator.AllocateScalar(),
               code_.allocator.AllocateScalar()};
    destination_ = {code_.allocator.AllocateScalar(),
                    code_.allocator.AllocateScalar()};
    addend_ = code_.allocator.AllocateScalar();
  }

  // Runs the program with the source pair and the addend register set and
  // returns the destination pair as one value.
  uint64_t Run(uint64_t source, uint32_t addend_register = 0,
               const RegisterPair* destination = nullptr) {
    // A new core for each run keeps the register values of an earlier program from hiding a
    // missing write.
    ScalarCoreInterpreter core;
    core.scalar(source_[0]) = static_cast<uint32_t>(source >> 32);
    core.scalar(source_[1]) = static_cast<uint32_t>(source);
    core.scalar(addend_) = addend_register;
    const absl::Status ran = core.Run(code_.program);
    EXPECT_TRUE(ran.ok()) << ran;
    const RegisterPair& d =
        destination != nullptr ? *destination : destination_;
    return (uint64_t{core.scalar(d[0])} << 32) | core.scalar(d[1]);
  }

  uint64_t AddImmediate(uint64_t source, uint64_t addend) {
    // Emptied first, so that Run executes this add alone and not those of earlier calls as well.
    code_.program.clear();
    EXPECT_TRUE(
        add_->AddImmediate("a", destination_, source_, addend, code_.program)
            .ok());
    return Run(source);
  }
  uint64_t AddRegister(uint64_t source, uint32_t addend) {
    code_.program.clear();
    EXPECT_TRUE(
        add_->AddRegister("a", destination_, source_, addend_, code_.program)
            .ok());
    return Run(source, addend);
  }

  // Declared before add_, which is given raw pointers to its emitter and allocator: members are
  // built in this order and destroyed in reverse, so the pointers outlast the generator.
  emit::testing::ScalarCode code_;
  std::unique_ptr<emit::UnsignedCodeGenerator> add_;
  RegisterPair source_;
  RegisterPair destination_;
  int32_t addend_;
};

TEST_P(UnsignedAddTest, MatchesSixtyFourBitAddition) {
  // Counted after the fixture took its operands; equal counts at the end show that the 600 adds
  // gave back their temporaries.
  const int32_t free_scalars = code_.allocator.FreeScalarCount();
  const int32_t free_predicates = code_.allocator.FreePredicateCount();
  std::mt19937_64 random(41);
  for (int i = 0; i < 300; ++i) {
    const uint64_t source = random();
    // Low words near the carry boundary half of the time.
    uint64_t addend = random();
    // Keeps the addend's high word and replaces the low one by a value just under 2^32: i = 1
    // gives 0xfffffffe, i = 299 gives 0xfffffed4. Nearly all source low words then carry.
    if (i % 2 == 1) addend = (addend & ~uint64_t{0xffffffff}) | ~uint32_t(i);
    ASSERT_EQ(AddImmediate(source, addend), source + addend)
        << std::hex << source << " + " << addend;
    // The sign-test register add takes addends below 2^31.
    const uint32_t r = static_cast<uint32_t>(random()) >> 1;
    ASSERT_EQ(AddRegister(source, r), source + r)
        << std::hex << source << " + " << r;
  }
  // The helpers clear the program, so what is encoded here is the last register add.
  EXPECT_TRUE(code_
                  .Encode(GetParam() == Variant::kNativeCarry
                              ? testing::NativeArithmeticChip()
                              : isa::testing::FirstGenerationChip())
                  .ok());
  EXPECT_EQ(code_.allocator.FreeScalarCount(), free_scalars);
  EXPECT_EQ(code_.allocator.FreePredicateCount(), free_predicates);
}

TEST_P(UnsignedAddTest, CarryEdges) {
  struct Case {
    uint64_t source;
    uint64_t addend;
  };
  // Among these, 0x5'80000000 + 0x80000000 carries because both low words have bit 31 set, while
  // 0x5'00000001 + 0x80000000 = 0x5'80000001 does not. 0x7'ffffffff + 0x3'00000001 adds a carry to
  // a high addend (7 + 3 + 1 = 0xb), and all ones plus 1 wraps to 0.
  for (const Case& c :
       {Case{1, 0xffffffff}, Case{0x5'80000000, 0x80000000},
        Case{0x5'00000001, 0x80000000}, Case{0x7'ffffffff, 0x3'00000001},
        Case{0x7'00000000, 0x3'00000000}, Case{0xffffffff'ffffffff, 1},
        Case{0, 0}}) {
    EXPECT_EQ(AddImmediate(c.source, c.addend), c.source + c.addend)
        << std::hex << c.source << " + " << c.addend;
  }
  EXPECT_EQ(AddRegister(0xffffffff, 1), 0x1'00000000u);
  // Bit 31 of the sum becomes set without a carry; the next case does the same for the largest
  // addend allowed, 0x7fffffff.
  EXPECT_EQ(AddRegister(0x7fffffff, 1), 0x80000000u);
  EXPECT_EQ(AddRegister(0x2'80000000, 0x7fffffff), 0x2'ffffffffu);
}

TEST_P(UnsignedAddTest, DestinationMayBeTheSource) {
  code_.program.clear();
  ASSERT_TRUE(
      add_->AddImmediate("a", source_, source_, 0x1'80000001, code_.program)
          .ok());
  // This program writes source_, so the result is read from there. The low words 0x80000000 +
  // 0x80000001 leave 1 and a carry; the high words give 2 + 1 + 1 = 4.
  EXPECT_EQ(Run(0x2'80000000, 0, &source_), 0x4'00000001u);
  code_.program.clear();
  ASSERT_TRUE(
      add_->AddRegister("a", source_, source_, addend_, code_.program).ok());
  EXPECT_EQ(Run(0x2'ffffffff, 2, &source_), 0x3'00000001u);
  for (const isa::InstructionProto& instruction : code_.program) {
    EXPECT_EQ(instruction.name(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, UnsignedAddTest,
                         ::testing::Values(Variant::kNativeCarry,
                                           Variant::kSignTest));

TEST(SignTestUnsignedAddTest, ImmediateWithBitThirtyOneTakesTheSetPath) {
  emit::testing::ScalarCode code;
  SignTestUnsignedCodeGenerator add(&code.emitter, &code.allocator);
  const RegisterPair pair = {code.allocator.AllocateScalar(),
                             code.allocator.AllocateScalar()};
  ASSERT_TRUE(add.AddImmediate("", pair, pair, 0x80000000, code.program).ok());
  // Sign of the source, carry := true, T := source + 0, carry := T < 0
  // when the source is non-negative, then the three adds.
  ASSERT_EQ(code.program.size(), 7u);
  EXPECT_EQ(code.program[1].scalar_bundle().alu().opcode(), isa::ALU_EQUAL);
  // Skipped when the source has bit 31 set: with bit 31 in the addend too the carry is certain,
  // and the value true set before must stand.
  EXPECT_FALSE(code.program[3].predicate().polarity());
  EXPECT_TRUE(code.program[6].predicate().polarity());
}

}  // namespace
}  // namespace korvex::codegen
