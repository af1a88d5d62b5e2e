/*
 * Appends short instruction sequences to the caller's assembler; the C++ side itself works out
 * only constants such as byte masks and reciprocal bit patterns. Routines and their helpers share
 * registers by name: both divisions bind the dest_reg_float, dest_reg_tmp and predicate names,
 * leave a float quotient in the first, and TruncateQuotient then finishes the job on those names.
 * Both comparisons likewise go through CompareAndSelect, which binds the predicate that their
 * callbacks write. Sequences depend on emission order, since predication applies to the
 * instruction just emitted and one jump skips a fixed distance.
 */
#include "emit/scalar_element_routines.h"

#include <cmath>
#include <cstdlib>
#include <optional>

#include "absl/base/casts.h"
#include "absl/strings/str_cat.h"
#include "isa/enum_names.h"
#include "support/check.h"
#include "support/internal_errors.h"

namespace korvex::emit {
namespace {

// Float immediates are passed to the assembler as int32 bit patterns, hence the integer type.
constexpr int32_t kHalf = 0x3F000000;  // 0.5f
constexpr int32_t kZero = 0;           // 0.0f

// ALU opcodes the routines dispatch on.
constexpr int32_t kAdd = 1;
constexpr int32_t kSubtract = 2;
constexpr int32_t kEqual = 9;
constexpr int32_t kNotEqual = 10;
constexpr int32_t kLess = 12;
constexpr int32_t kMultiply16Unsigned = 37;

// Size 1 gives 0xFF and size 2 gives 0xFFFF. Size 4 would shift a 32-bit value by 32, which is
// undefined, so both callers deal with sizes above 3 before they get here.
int32_t ByteMask(int32_t size) {
  return static_cast<int32_t>((uint32_t{1} << (8 * size)) - 1);
}

// Steps 2 to 9 of both divisions: dest_reg_float holds the float quotient;
// a non-integral one moves half a unit toward zero before the conversion,
// which rounds to nearest.
absl::Status TruncateQuotient(ScalarAssembler& a, const std::string& dest) {
  // The round trip through an integer tells whether the quotient is whole: 3.0 comes back as 3.0,
  // while 3.5 can't come back unchanged. dest_reg_tmp keeps the result for the restoring move
  // below.
  KORVEX_ASSEMBLER_STEP(a.FloatToInt("dest_reg_tmp", "dest_reg_float"));
  KORVEX_ASSEMBLER_STEP(a.IntToFloat("dest_reg_tmp", "dest_reg_tmp"));
  KORVEX_ASSEMBLER_STEP(a.FloatEqual("integral_result_pred_reg",
                                     "dest_reg_float", "dest_reg_tmp"));
  // The sign has to be tested before the half is applied, because dest_reg_float changes from then
  // on.
  KORVEX_ASSEMBLER_STEP(
      a.FloatLessThanImmediate("neg_result_pred_reg", "dest_reg_float", kZero));
  // Just one of this addition and the following subtraction takes effect: negative quotients go
  // up, the others go down. So -3.5 becomes -3.0, and 2.67 becomes 2.17, which converts to 2. Each
  // PredicateLastInstruction must directly follow the instruction it guards.
  KORVEX_ASSEMBLER_STEP(
      a.FloatAddImmediate("dest_reg_float", "dest_reg_float", kHalf));
  a.PredicateLastInstruction("neg_result_pred_reg", true);
  KORVEX_ASSEMBLER_STEP(
      a.FloatSubtractImmediate("dest_reg_float", "dest_reg_float", kHalf));
  a.PredicateLastInstruction("neg_result_pred_reg", false);
  // Undoes the half step for whole quotients: 3.0 was moved to 2.5, a tie that could convert to 2,
  // and is set back to 3.0.
  KORVEX_ASSEMBLER_STEP(a.Move("dest_reg_float", "dest_reg_tmp"));
  a.PredicateLastInstruction("integral_result_pred_reg", true);
  // dest is written here for the first time, after the operands were read, so it may name the same
  // register as an operand of the division.
  KORVEX_ASSEMBLER_STEP(a.FloatToInt(dest, "dest_reg_float"));
  return absl::OkStatus();
}

}  // namespace

// Loads the containing word, keeps the wanted bytes and moves them to the bottom. For 2 bytes at
// address 6 the row is 1, the bit offset 16 and the mask 0xFFFF0000. One word is loaded, so the
// bytes must not cross a word boundary. Below size 4, dest and address must be different
// registers, as address is read again after dest has been loaded.
absl::Status MaskedRowAccess(ScalarAssembler* assembly, const std::string& dest,
                             const std::string& address, int32_t size) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  ScopedNamedRegister row_address(a, "row_address");
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate("row_address", address, 2));
  KORVEX_ASSEMBLER_STEP(a.Load(dest, "row_address"));
  if (size > 3) return absl::OkStatus();
  ScopedNamedRegister mask(a, "mask");
  ScopedNamedRegister row_offset(a, "row_offset");
  KORVEX_ASSEMBLER_STEP(a.AndImmediate("row_offset", address, 3));
  // Turns the byte position within the word into a bit count: byte 3 becomes a shift of 24.
  KORVEX_ASSEMBLER_STEP(a.ShiftLeftImmediate("row_offset", "row_offset", 3));
  KORVEX_ASSEMBLER_STEP(a.MoveImmediate("mask", ByteMask(size)));
  KORVEX_ASSEMBLER_STEP(a.ShiftLeft("mask", "mask", "row_offset"));
  KORVEX_ASSEMBLER_STEP(a.And(dest, dest, "mask"));
  KORVEX_ASSEMBLER_STEP(a.ShiftRight(dest, dest, "row_offset"));
  return absl::OkStatus();
}

// A read, merge and write of one word for sizes below 4. Writing 0xAB as 1 byte at address 5 loads
// row 1, clears bits 8 to 15, ORs in 0xAB00 and stores the row. The bytes must lie within that
// word. `value` itself is not modified, since the shifting happens on a scratch copy.
absl::Status MaskedActivation(ScalarAssembler* assembly,
                              const std::string& value,
                              const std::string& address, int32_t size) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  ScopedNamedRegister row_address(a, "row_address");
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate("row_address", address, 2));
  // A full word replaces the whole row, so there is nothing to load or merge.
  if (size > 3) {
    KORVEX_ASSEMBLER_STEP(a.Store("row_address", value));
    return absl::OkStatus();
  }
  ScopedNamedRegister row_data(a, "row_data");
  ScopedNamedRegister row_offset(a, "row_offset");
  ScopedNamedRegister mask(a, "mask");
  ScopedNamedRegister masked(a, "masked_activation");
  KORVEX_ASSEMBLER_STEP(a.Load("row_data", "row_address"));
  KORVEX_ASSEMBLER_STEP(a.AndImmediate("row_offset", address, 3));
  KORVEX_ASSEMBLER_STEP(a.ShiftLeftImmediate("row_offset", "row_offset", 3));
  // Cuts off the higher bits of the value first; once shifted, they would be ORed into the
  // neighbouring bytes.
  KORVEX_ASSEMBLER_STEP(
      a.AndImmediate("masked_activation", value, ByteMask(size)));
  KORVEX_ASSEMBLER_STEP(
      a.ShiftLeft("masked_activation", "masked_activation", "row_offset"));
  KORVEX_ASSEMBLER_STEP(a.MoveImmediate("mask", ByteMask(size)));
  KORVEX_ASSEMBLER_STEP(a.ShiftLeft("mask", "mask", "row_offset"));
  // Inverts the mask, for instance 0x0000FF00 into 0xFFFF00FF, so that the AND clears just the
  // bytes about to be written.
  KORVEX_ASSEMBLER_STEP(
      a.XorImmediate("mask", "mask", static_cast<int32_t>(0xFFFFFFFF)));
  KORVEX_ASSEMBLER_STEP(a.And("row_data", "row_data", "mask"));
  KORVEX_ASSEMBLER_STEP(a.Or("row_data", "row_data", "masked_activation"));
  KORVEX_ASSEMBLER_STEP(a.Store("row_address", "row_data"));
  return absl::OkStatus();
}

namespace {

// Both comparison routines: `compare` emits the predicate write.
template <typename Compare>
absl::Status CompareAndSelect(ScalarAssembler& a, const std::string& dest,
                              int32_t opcode, absl::string_view unimplemented,
                              Compare compare) {
  // Sets dest to 1, then skips the move of 0 when the predicate holds. Since dest is written
  // before `compare` reads its operands, it must not be the register of either operand.
  ScopedNamedPredicate predicate(a, "icmp_pred");
  KORVEX_ASSEMBLER_STEP(a.MoveImmediate(dest, 1));
  // Filters the opcodes for both callbacks, which can therefore treat whatever is neither equal
  // nor less as not equal.
  if (opcode != kEqual && opcode != kLess && opcode != kNotEqual) {
    return absl::UnimplementedError(
        absl::StrCat(unimplemented, isa::AluOpcodeName(opcode)));
  }
  KORVEX_ASSEMBLER_STEP(compare());
  // The distance of 2 reaches past the single move that follows. An instruction added between the
  // jump and the end of the sequence needs a new distance.
  KORVEX_ASSEMBLER_STEP(a.JumpIf("icmp_pred", 2));
  KORVEX_ASSEMBLER_STEP(a.MoveImmediate(dest, 0));
  return absl::OkStatus();
}

}  // namespace

absl::Status CompareIntegers(ScalarAssembler* assembly, const std::string& dest,
                             const std::string& lhs, const std::string& rhs,
                             int32_t opcode) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  return CompareAndSelect(a, dest, opcode,
                          "Unimplemented comparison opcode: ", [&] {
                            if (opcode == kEqual)
                              return a.Equal("icmp_pred", lhs, rhs);
                            if (opcode == kLess)
                              return a.LessThan("icmp_pred", lhs, rhs);
                            return a.NotEqual("icmp_pred", lhs, rhs);
                          });
}

absl::Status CompareIntegerWithImmediate(ScalarAssembler* assembly,
                                         const std::string& dest,
                                         const std::string& lhs,
                                         int32_t immediate, int32_t opcode) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  return CompareAndSelect(
      a, dest, opcode, "Unimplemented comparison opcode", [&] {
        if (opcode == kEqual)
          return a.EqualImmediate("icmp_pred", lhs, immediate);
        if (opcode == kLess) {
          return a.LessThanImmediate("icmp_pred", lhs, immediate);
        }
        return a.NotEqualImmediate("icmp_pred", lhs, immediate);
      });
}

absl::Status IntegerArithmetic(ScalarAssembler* assembly,
                               const std::string& dest, const std::string& lhs,
                               const std::string& rhs, int32_t opcode) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  if (opcode == kSubtract) return a.Subtract(dest, lhs, rhs);
  if (opcode == kAdd) return a.Add(dest, lhs, rhs);
  return absl::UnimplementedError(absl::StrCat(
      "Unimplemented arithmetic opcode", isa::AluOpcodeName(opcode)));
}

absl::Status ArithmeticWithImmediate(ScalarAssembler* assembly,
                                     const std::string& dest,
                                     const std::string& src, int32_t immediate,
                                     int32_t opcode) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  // Multiplication is offered in this immediate form alone; IntegerArithmetic rejects the same
  // opcode.
  if (opcode == kMultiply16Unsigned) {
    return a.MultiplyImmediate(dest, src, immediate);
  }
  if (opcode == kSubtract) return a.SubtractImmediate(dest, src, immediate);
  if (opcode == kAdd) return a.AddImmediate(dest, src, immediate);
  return absl::UnimplementedError(absl::StrCat(
      "Unimplemented arithmetic opcode: ", isa::AluOpcodeName(opcode)));
}

int32_t ReciprocalAwayFromZero(int32_t divisor) {
  KORVEX_CHECK(divisor != 0);
  // Taken in double, where even the magnitude of the lowest int32 is representable.
  const double magnitude = std::fabs(static_cast<double>(divisor));
  // Whether v * |divisor| < 1 exactly: the fused multiply-add rounds once.
  auto short_of_one = [&](float v) {
    return std::fma(static_cast<double>(v), magnitude, -1.0) < 0;
  };
  float r = static_cast<float>(1.0 / magnitude);
  while (short_of_one(r)) r = std::nextafter(r, 2.0f);
  // Steps down again while the next lower float still reaches 1, so the result is no larger than
  // it has to be.
  for (float lower = std::nextafter(r, 0.0f); !short_of_one(lower);
       lower = std::nextafter(r, 0.0f)) {
    r = lower;
  }
  // The search ran on the magnitude, so setting the sign bit gives rounding away from zero for
  // negative divisors too.
  uint32_t bits = absl::bit_cast<uint32_t>(r);
  if (divisor < 0) bits |= 0x80000000u;
  return static_cast<int32_t>(bits);
}

// Multiplies by a reciprocal worked out at emission time: 7 / 2 becomes 7.0 * 0.5 = 3.5, which
// TruncateQuotient turns into 3.
absl::Status DivideIntegerByConstant(ScalarAssembler* assembly,
                                     const std::string& dest,
                                     const std::string& src, int32_t divisor) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  // Must come before ReciprocalAwayFromZero, where a zero divisor is fatal instead of an error
  // status.
  if (divisor == 0) {
    return absl::InvalidArgumentError("Integer division by a zero constant.");
  }
  ScopedNamedRegister src_float(a, "src_reg_float");
  ScopedNamedRegister dest_float(a, "dest_reg_float");
  ScopedNamedRegister dest_tmp(a, "dest_reg_tmp");
  ScopedNamedPredicate negative(a, "neg_result_pred_reg");
  ScopedNamedPredicate integral(a, "integral_result_pred_reg");
  KORVEX_ASSEMBLER_STEP(a.IntToFloat("src_reg_float", src));
  KORVEX_ASSEMBLER_STEP(a.FloatMultiplyImmediate(
      "dest_reg_float", "src_reg_float", ReciprocalAwayFromZero(divisor)));
  return TruncateQuotient(a, dest);
}

// The run-time counterpart of DivideIntegerByConstant. The raised reciprocal can leave an exact
// quotient slightly high, which the truncation absorbs: 4 / 2 gives about 2.0000002, counts as not
// whole, moves to about 1.5000002 and converts to 2. The integer add raises the magnitude for
// either sign, as the sign sits in a separate bit.
absl::Status DivideIntegers(ScalarAssembler* assembly, const std::string& dest,
                            const std::string& dividend,
                            const std::string& divisor) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  ScopedNamedRegister x_float(a, "srcx_reg_float");
  ScopedNamedRegister y_float(a, "srcy_reg_float");
  ScopedNamedRegister y_reciprocal(a, "srcy_recip_reg_float");
  ScopedNamedRegister dest_float(a, "dest_reg_float");
  ScopedNamedRegister dest_tmp(a, "dest_reg_tmp");
  ScopedNamedPredicate negative(a, "neg_result_pred_reg");
  ScopedNamedPredicate integral(a, "integral_result_pred_reg");
  KORVEX_ASSEMBLER_STEP(a.IntToFloat("srcy_reg_float", divisor));
  KORVEX_ASSEMBLER_STEP(a.Reciprocal("srcy_recip_reg_float", "srcy_reg_float"));
  // One unit in the last place up in magnitude: the reciprocal unit rounds
  // to nearest or toward zero, and a reciprocal short of 1 / divisor would
  // turn exact quotients into the next lower integer (41 / 41 into 0).
  KORVEX_ASSEMBLER_STEP(
      a.AddImmediate("srcy_recip_reg_float", "srcy_recip_reg_float", 1));
  KORVEX_ASSEMBLER_STEP(a.IntToFloat("srcx_reg_float", dividend));
  KORVEX_ASSEMBLER_STEP(a.FloatMultiply("dest_reg_float", "srcx_reg_float",
                                        "srcy_recip_reg_float"));
  return TruncateQuotient(a, dest);
}

// Clamps in place by way of float: 300 becomes 300.0, then 255.0, then 255, and -5 ends as 0.
// Values already in range come back unchanged, because integers up to 65535 are exact in float32.
absl::Status EmitUnsignedLimit(ScalarAssembler* assembly,
                               const std::string& name, int32_t data_type) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  std::optional<int32_t> limit;
  if (data_type == 0) limit = 0x437F0000;  // 255.0f
  if (data_type == 1) limit = 0x477FFF00;  // 65535.0f
  if (!limit.has_value()) return absl::OkStatus();
  KORVEX_ASSEMBLER_STEP(a.IntToFloat(name, name));
  KORVEX_ASSEMBLER_STEP(a.FloatMinImmediate(name, name, *limit));
  KORVEX_ASSEMBLER_STEP(a.FloatMaxImmediate(name, name, kZero));
  KORVEX_ASSEMBLER_STEP(a.FloatToInt(name, name));
  return absl::OkStatus();
}

}  // namespace korvex::emit
