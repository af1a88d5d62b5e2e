/*
 * Emits code for 32-bit integer products in two ways behind one interface. The native variant
 * emits a single multiply; the float variant shifts for powers of two and otherwise converts to
 * float, multiplies and converts back, borrowing scratch registers for it. The two query methods
 * tell a caller beforehand where each variant's result can be relied on: one bounds the product,
 * the other the operands.
 */
#include "codegen/subgen/integer_multiply_code_generator.h"

#include <cstring>
#include <limits>

#include "codegen/subgen/scalar_steps.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// ALU opcodes.
constexpr int32_t kShiftLeft = 6;
constexpr int32_t kIntToFloat = 16;
constexpr int32_t kFloatToInt = 17;
constexpr int32_t kFloatMultiply = 20;
constexpr int32_t kIntegerMultiply = 37;

// Copies the bit pattern without converting the value, as the multiply takes its float operand as
// a raw immediate: 6.0f becomes 0x40C00000.
int32_t FloatBits(float value) {
  int32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

}  // namespace

IntegerMultiplyCodeGenerator::IntegerMultiplyCodeGenerator(
    const emit::InstructionEmitter* emitter, emit::RegisterAllocator* registers)
    : emitter_(CheckNotNull(emitter, "instruction_emitter")),
      registers_(CheckNotNull(registers, "register_allocator")) {}

absl::Status NativeIntegerMultiplyCodeGenerator::MultiplyImmediate(
    const std::string& name, int32_t destination, int32_t source,
    int32_t constant, std::vector<isa::InstructionProto>& list) {
  (void)name;
  return ScalarSteps(emitter(), list)
      .Immediate(kIntegerMultiply, destination, source, constant);
}

absl::Status NativeIntegerMultiplyCodeGenerator::MultiplyRegister(
    const std::string& name, int32_t destination, int32_t source,
    int32_t operand, std::vector<isa::InstructionProto>& list) {
  (void)name;
  return ScalarSteps(emitter(), list)
      .Registers(kIntegerMultiply, destination, source, operand);
}

// No bound on the product by default. The native variant keeps this, since two 16-bit operands
// multiply to at most 0xFFFE0001, which fits 32 bits.
int64_t IntegerMultiplyCodeGenerator::ExactProductLimit() const {
  return std::numeric_limits<int64_t>::max();
}

// The float variant keeps this default: an operand above 2^24 times a nonzero factor is already
// beyond its product limit.
bool IntegerMultiplyCodeGenerator::TakesOperandsWhole(int64_t smallest,
                                                      int64_t largest) const {
  (void)smallest;
  (void)largest;
  return true;
}

bool NativeIntegerMultiplyCodeGenerator::TakesOperandsWhole(
    int64_t smallest, int64_t largest) const {
  // Checking the two ends covers the whole range. -1 must be refused, as its low 16 bits would
  // read as 65535.
  return smallest >= 0 && largest <= 0xFFFF;
}

// A float's significand holds 24 bits: every integer up to 2^24 exactly.
int64_t FloatIntegerMultiplyCodeGenerator::ExactProductLimit() const {
  return int64_t{1} << 24;
}

absl::Status FloatIntegerMultiplyCodeGenerator::MultiplyImmediate(
    const std::string& name, int32_t destination, int32_t source,
    int32_t constant, std::vector<isa::InstructionProto>& list) {
  (void)name;
  ScalarSteps steps(emitter(), list);
  const uint32_t c = static_cast<uint32_t>(constant);
  // Zero is excluded because it passes the bit test and the shift loop would then never end. 8 & 7
  // is 0, so 8 shifts by 3; 6 & 5 is 4, so 6 goes through float. Being unsigned, 0x80000000 counts
  // as a power of two as well and shifts by 31.
  if (c != 0 && (c & (c - 1)) == 0) {
    int32_t shift = 0;
    while ((c >> shift) != 1) ++shift;
    // A constant of 1 gives a shift by 0, a plain copy.
    return steps.Immediate(kShiftLeft, destination, source, shift);
  }
  // The scratch register keeps source intact, and destination is written only by the last step, so
  // the two may be the same register.
  const int32_t t = registers().AllocateScalar();
  KORVEX_RETURN_IF_ERROR(steps.Unary(kIntToFloat, t, source));
  KORVEX_RETURN_IF_ERROR(steps.Immediate(
      kFloatMultiply, t, t, FloatBits(static_cast<float>(constant))));
  KORVEX_RETURN_IF_ERROR(steps.Unary(kFloatToInt, destination, t));
  registers().FreeScalar(t);
  return absl::OkStatus();
}

absl::Status FloatIntegerMultiplyCodeGenerator::MultiplyRegister(
    const std::string& name, int32_t destination, int32_t source,
    int32_t operand, std::vector<isa::InstructionProto>& list) {
  (void)name;
  ScalarSteps steps(emitter(), list);
  // Both operands are converted into scratch registers before destination is written, so it may be
  // the same register as either of them.
  const int32_t t1 = registers().AllocateScalar();
  const int32_t t2 = registers().AllocateScalar();
  KORVEX_RETURN_IF_ERROR(steps.Unary(kIntToFloat, t1, source));
  KORVEX_RETURN_IF_ERROR(steps.Unary(kIntToFloat, t2, operand));
  KORVEX_RETURN_IF_ERROR(steps.Registers(kFloatMultiply, t1, t1, t2));
  KORVEX_RETURN_IF_ERROR(steps.Unary(kFloatToInt, destination, t1));
  registers().FreeScalar(t1);
  registers().FreeScalar(t2);
  return absl::OkStatus();
}

}  // namespace korvex::codegen
