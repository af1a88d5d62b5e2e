#include "codegen/subgen/unsigned_code_generators.h"

#include "codegen/subgen/scalar_steps.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// ALU opcodes.
constexpr int32_t kAdd = 1;
constexpr int32_t kAnd = 3;
constexpr int32_t kEqual = 9;
constexpr int32_t kNotEqual = 10;
constexpr int32_t kLess = 12;
constexpr int32_t kGreaterEqual = 13;
constexpr int32_t kMove = 15;
constexpr int32_t kUnsignedLess = 33;

constexpr int kHigh = 0;
constexpr int kLow = 1;

int32_t Word(uint64_t value, int shift) {
  return static_cast<int32_t>(static_cast<uint32_t>(value >> shift));
}

}  // namespace

NativeCarryUnsignedCodeGenerator::NativeCarryUnsignedCodeGenerator(
    const emit::InstructionEmitter* emitter, emit::RegisterAllocator* registers)
    : emitter_(CheckNotNull(emitter, "instruction_emitter")),
      registers_(CheckNotNull(registers, "register_allocator")) {}

absl::Status NativeCarryUnsignedCodeGenerator::AddImmediate(
    const std::string& name, const RegisterPair& destination,
    const RegisterPair& source, uint64_t addend,
    std::vector<isa::InstructionProto>& list) {
  (void)name;
  ScalarSteps steps(*emitter_, list);
  const int32_t lo = Word(addend, 0);
  KORVEX_RETURN_IF_ERROR(
      steps.Immediate(kAdd, destination[kLow], source[kLow], lo));
  const int32_t carry = registers_->AllocatePredicate();
  // The sum wrapped exactly when it is below the addend.
  KORVEX_RETURN_IF_ERROR(
      steps.Immediate(kUnsignedLess, carry, destination[kLow], lo));
  KORVEX_RETURN_IF_ERROR(steps.Immediate(kAdd, destination[kHigh],
                                         source[kHigh], Word(addend, 32)));
  KORVEX_RETURN_IF_ERROR(steps.Immediate(kAdd, destination[kHigh],
                                         destination[kHigh], 1, {{carry}}));
  registers_->FreePredicate(carry);
  return absl::OkStatus();
}

absl::Status NativeCarryUnsignedCodeGenerator::AddRegister(
    const std::string& name, const RegisterPair& destination,
    const RegisterPair& source, int32_t addend_register,
    std::vector<isa::InstructionProto>& list) {
  (void)name;
  ScalarSteps steps(*emitter_, list);
  const int32_t carry = registers_->AllocatePredicate();
  KORVEX_RETURN_IF_ERROR(
      steps.Registers(kAdd, destination[kLow], source[kLow], addend_register));
  KORVEX_RETURN_IF_ERROR(steps.Registers(kUnsignedLess, carry,
                                         destination[kLow], addend_register));
  KORVEX_RETURN_IF_ERROR(steps.Unary(kMove, destination[kHigh], source[kHigh]));
  KORVEX_RETURN_IF_ERROR(steps.Immediate(kAdd, destination[kHigh],
                                         destination[kHigh], 1, {{carry}}));
  registers_->FreePredicate(carry);
  return absl::OkStatus();
}

SignTestUnsignedCodeGenerator::SignTestUnsignedCodeGenerator(
    const emit::InstructionEmitter* emitter, emit::RegisterAllocator* registers)
    : emitter_(CheckNotNull(emitter, "instruction_emitter")),
      registers_(CheckNotNull(registers, "register_allocator")) {}

// With s the source's low word and l the addend's, the low sum carries
// when s + l >= 2^32. Splitting off bit 31 of each, at most one of them
// needs the sign of a 31-bit sum: both set always carries, neither never,
// and otherwise the sum of the two 31-bit rests carries into bit 31.
absl::Status SignTestUnsignedCodeGenerator::AddImmediate(
    const std::string& name, const RegisterPair& destination,
    const RegisterPair& source, uint64_t addend,
    std::vector<isa::InstructionProto>& list) {
  (void)name;
  ScalarSteps steps(*emitter_, list);
  const int32_t lo = Word(addend, 0);
  const int32_t s = source[kLow];
  const int32_t source_top = registers_->AllocatePredicate();
  KORVEX_RETURN_IF_ERROR(steps.Immediate(kLess, source_top, s, 0));
  const int32_t carry = registers_->AllocatePredicate();
  const int32_t t = registers_->AllocateScalar();
  if ((static_cast<uint32_t>(lo) & 0x80000000u) != 0) {
    KORVEX_RETURN_IF_ERROR(steps.Registers(kEqual, carry, s, s));
    KORVEX_RETURN_IF_ERROR(steps.Immediate(kAdd, t, s, lo & 0x7fffffff));
    KORVEX_RETURN_IF_ERROR(
        steps.Immediate(kLess, carry, t, 0, {{source_top, false}}));
  } else {
    KORVEX_RETURN_IF_ERROR(steps.Registers(kNotEqual, carry, s, s));
    KORVEX_RETURN_IF_ERROR(steps.Immediate(kAnd, t, s, 0x7fffffff));
    KORVEX_RETURN_IF_ERROR(steps.Immediate(kAdd, t, t, lo, {{source_top}}));
    KORVEX_RETURN_IF_ERROR(steps.Immediate(kLess, carry, t, 0, {{source_top}}));
  }
  KORVEX_RETURN_IF_ERROR(steps.Immediate(kAdd, destination[kLow], s, lo));
  KORVEX_RETURN_IF_ERROR(steps.Immediate(kAdd, destination[kHigh],
                                         source[kHigh], Word(addend, 32)));
  KORVEX_RETURN_IF_ERROR(steps.Immediate(kAdd, destination[kHigh],
                                         destination[kHigh], 1, {{carry}}));
  registers_->FreeScalar(t);
  registers_->FreePredicate(carry);
  registers_->FreePredicate(source_top);
  return absl::OkStatus();
}

// With the addend below 2^31 the low sum carries only when the source's
// top bit is set and the sum's is clear.
absl::Status SignTestUnsignedCodeGenerator::AddRegister(
    const std::string& name, const RegisterPair& destination,
    const RegisterPair& source, int32_t addend_register,
    std::vector<isa::InstructionProto>& list) {
  (void)name;
  ScalarSteps steps(*emitter_, list);
  const int32_t carry = registers_->AllocatePredicate();
  KORVEX_RETURN_IF_ERROR(steps.Immediate(kLess, carry, source[kLow], 0));
  KORVEX_RETURN_IF_ERROR(
      steps.Registers(kAdd, destination[kLow], source[kLow], addend_register));
  KORVEX_RETURN_IF_ERROR(
      steps.Immediate(kGreaterEqual, carry, destination[kLow], 0, {{carry}}));
  KORVEX_RETURN_IF_ERROR(steps.Unary(kMove, destination[kHigh], source[kHigh]));
  KORVEX_RETURN_IF_ERROR(steps.Immediate(kAdd, destination[kHigh],
                                         destination[kHigh], 1, {{carry}}));
  registers_->FreePredicate(carry);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
