/*
 * Emits code that converts one register in place between float32 and the two 16-bit formats. Each
 * routine binds the name "activation" to the caller's register, splits off the exponent and
 * significand, sends special values along their own jumps, and rebuilds the result around the
 * isolated sign or by a plain shift. The helpers work on the same register names, so they can run
 * only while the calling routine holds those bindings. Both narrowing routines go through
 * SplitSingle, RoundSignificand and ComposeFields, and handle the carry out of rounding
 * themselves.
 */
#include "emit/scalar_float_conversions.h"

#include <string>

#include "support/check.h"
#include "support/internal_errors.h"

namespace korvex::emit {
namespace {

// The routines bind these names and the helpers look them up by the same text, so a new helper
// should use the constants too.
constexpr char kActivation[] = "activation";
constexpr char kExponent[] = "exponent";
constexpr char kSignificand[] = "significand";
constexpr char kTruncated[] = "truncated_significand";
constexpr char kCarry[] = "exponent_carry";
constexpr char kLsb[] = "significand_lsb";
constexpr char kCond[] = "cond";

// 2^-24, the weight of a float16 subnormal's significand unit.
constexpr int32_t kTwoToMinus24 = 0x33800000;

// The names of the two narrowing routines: the value, five scratch
// registers and the condition, released on every exit.
struct NarrowingNames {
  NarrowingNames(ScalarAssembler& a, int32_t reg)
      : activation(a, kActivation, reg),
        exponent(a, kExponent),
        significand(a, kSignificand),
        truncated(a, kTruncated),
        carry(a, kCarry),
        lsb(a, kLsb),
        cond(a, kCond) {}

  // Tied to the register the caller passed in, which is why the result ends up there; the members
  // below are scratch.
  ScopedRegisterBinding activation;
  ScopedNamedRegister exponent;
  ScopedNamedRegister significand;
  ScopedNamedRegister truncated;
  ScopedNamedRegister carry;
  ScopedNamedRegister lsb;
  ScopedNamedPredicate cond;
};

// Adds the implicit leading one, drops the low `dropped` bits of the
// significand and rounds what is kept to nearest, ties to even: jumps to
// `kept` when the dropped bits round down, else falls through the label
// "round_up_significand" and the increment.
absl::Status RoundSignificand(ScalarAssembler& a, int32_t dropped,
                              const std::string& kept) {
  // Dropping 13 bits makes half 0x1000. Dropped bits of exactly 0x1000 leave a kept 0x400 alone
  // but raise 0x401 to 0x402.
  const int32_t half = 1 << (dropped - 1);
  // With the leading one in place, a carry out of rounding always shows up at one known bit: bit
  // 11 after dropping 13, bit 8 after dropping 16.
  KORVEX_ASSEMBLER_STEP(a.OrImmediate(kSignificand, kSignificand, 0x800000));
  KORVEX_ASSEMBLER_STEP(
      a.AndImmediate(kTruncated, kSignificand, (1 << dropped) - 1));
  KORVEX_ASSEMBLER_STEP(
      a.ShiftRightImmediate(kSignificand, kSignificand, dropped));
  // Below half and above half are each sent away by a jump, so only the exact tie reaches the
  // parity test.
  KORVEX_ASSEMBLER_STEP(a.LessThanImmediate(kCond, kTruncated, half));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, kept));
  KORVEX_ASSEMBLER_STEP(a.GreaterThanImmediate(kCond, kTruncated, half));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "round_up_significand"));
  // An exact tie rounds to the even significand.
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kLsb, kSignificand, 1));
  KORVEX_ASSEMBLER_STEP(a.EqualImmediate(kCond, kLsb, 0));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, kept));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("round_up_significand"));
  // May overflow the kept width, as when 0x7FF becomes 0x800. The caller has to add that carry to
  // the exponent.
  KORVEX_ASSEMBLER_STEP(a.AddImmediate(kSignificand, kSignificand, 1));
  return absl::OkStatus();
}

// exponent := the float32's biased exponent, significand := its stored
// significand bits.
absl::Status SplitSingle(ScalarAssembler& a) {
  // Leaves the activation untouched, so the caller can still take the sign from it. For 1.5,
  // stored as 0x3FC00000, the exponent becomes 127 and the significand 0x400000.
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kExponent, kActivation, 0x7F800000));
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate(kExponent, kExponent, 23));
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kSignificand, kActivation, 0x7FFFFF));
  return absl::OkStatus();
}

// activation (holding the sign) |= significand | exponent << `shift`.
absl::Status ComposeFields(ScalarAssembler& a, int32_t shift) {
  // The fields are joined by OR, so they must not overlap: the activation may hold nothing but the
  // sign, and the significand must be free of its leading one. The exponent register is shifted in
  // place and no longer holds the plain exponent afterwards.
  KORVEX_ASSEMBLER_STEP(a.Or(kActivation, kActivation, kSignificand));
  KORVEX_ASSEMBLER_STEP(a.ShiftLeftImmediate(kExponent, kExponent, shift));
  KORVEX_ASSEMBLER_STEP(a.Or(kActivation, kActivation, kExponent));
  return absl::OkStatus();
}

}  // namespace

// A bfloat16 is the upper half of a float32, so widening is a shift: 0x3F80 becomes 0x3F800000.
// The split fields serve only to detect NaN.
absl::Status Bfloat16ToSingle(ScalarAssembler* assembly, int32_t reg) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  ScopedRegisterBinding activation(a, kActivation, reg);
  ScopedNamedRegister exponent(a, kExponent);
  ScopedNamedRegister significand(a, kSignificand);
  ScopedNamedPredicate cond(a, kCond);
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kExponent, kActivation, 0x7F80));
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate(kExponent, kExponent, 7));
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kSignificand, kActivation, 0x7F));
  KORVEX_ASSEMBLER_STEP(a.NotEqualImmediate(kCond, kExponent, 255));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "normal"));
  // The exponent is 255 here, so a zero significand means infinity, which the plain shift carries
  // over correctly.
  KORVEX_ASSEMBLER_STEP(a.EqualImmediate(kCond, kSignificand, 0));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "normal"));
  // Every NaN, of either sign, becomes the quiet NaN.
  KORVEX_ASSEMBLER_STEP(a.MoveImmediate(kActivation, 0x7FC0));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("normal"));
  // The NaN path falls through to here as well, so its 16-bit pattern 0x7FC0 turns into
  // 0x7FC00000.
  KORVEX_ASSEMBLER_STEP(a.ShiftLeftImmediate(kActivation, kActivation, 16));
  return absl::OkStatus();
}

// Widens by moving the exponent to the larger bias and the significand up 13 bits: 0x3C00 has
// exponent 15, which becomes 127 and gives 0x3F800000. Zero, infinity, NaN and subnormals leave
// the common path by jumps.
absl::Status HalfToSingle(ScalarAssembler* assembly, int32_t reg) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  ScopedRegisterBinding activation(a, kActivation, reg);
  ScopedNamedRegister exponent(a, kExponent);
  ScopedNamedRegister significand(a, kSignificand);
  ScopedNamedPredicate cond(a, kCond);
  // Both fields are copied out first, because the activation is about to be reduced to its sign.
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kExponent, kActivation, 0x7C00));
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate(kExponent, kExponent, 10));
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kSignificand, kActivation, 0x3FF));
  // The sign alone, in bit 31.
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate(kActivation, kActivation, 15));
  KORVEX_ASSEMBLER_STEP(a.ShiftLeftImmediate(kActivation, kActivation, 31));
  KORVEX_ASSEMBLER_STEP(a.NotEqualImmediate(kCond, kSignificand, 0));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "non_zero_significand"));
  KORVEX_ASSEMBLER_STEP(a.EqualImmediate(kCond, kExponent, 0));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "end_of_half2single"));  // zero
  KORVEX_ASSEMBLER_STEP(a.NotEqualImmediate(kCond, kExponent, 31));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "normal_half"));
  // Already the float32 exponent, so the jump goes past the addition of 112.
  KORVEX_ASSEMBLER_STEP(a.MoveImmediate(kExponent, 255));  // infinity
  KORVEX_ASSEMBLER_STEP(a.JumpToLabel("create_float"));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("non_zero_significand"));
  KORVEX_ASSEMBLER_STEP(a.EqualImmediate(kCond, kExponent, 0));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "subnormal_half"));
  KORVEX_ASSEMBLER_STEP(a.NotEqualImmediate(kCond, kExponent, 31));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "normal_half"));
  KORVEX_ASSEMBLER_STEP(a.MoveImmediate(kActivation, 0x7FC00000));  // NaN
  KORVEX_ASSEMBLER_STEP(a.JumpToLabel("end_of_half2single"));
  // A subnormal half is its significand times 2^-24, a normal float.
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("subnormal_half"));
  // The conversion normalizes the value, and the product is a complete float32, so only the sign
  // remains to be ORed in. The smallest subnormal, 0x0001, gives 1.0 * 2^-24, or 0x33800000.
  KORVEX_ASSEMBLER_STEP(a.IntToFloat(kSignificand, kSignificand));
  KORVEX_ASSEMBLER_STEP(
      a.FloatMultiplyImmediate(kSignificand, kSignificand, kTwoToMinus24));
  KORVEX_ASSEMBLER_STEP(a.Or(kActivation, kActivation, kSignificand));
  KORVEX_ASSEMBLER_STEP(a.JumpToLabel("end_of_half2single"));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("normal_half"));
  // Lines up the 10 stored bits with the top of the 23-bit field.
  KORVEX_ASSEMBLER_STEP(a.ShiftLeftImmediate(kSignificand, kSignificand, 13));
  KORVEX_ASSEMBLER_STEP(
      a.AddImmediate(kExponent, kExponent, 112));  // 15 -> 127
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("create_float"));
  KORVEX_ASSEMBLER_STEP(ComposeFields(a, 23));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("end_of_half2single"));
  return absl::OkStatus();
}

// Narrows with rounding to nearest even. 65520.0 shows the whole path: its exponent is 142 and the
// kept bits are 0x7FF with an exact tie, so they round up to 0x800. The carry lifts the new
// exponent from 30 to 31, and the result is infinity.
absl::Status SingleToHalf(ScalarAssembler* assembly, int32_t reg) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  NarrowingNames names(a, reg);
  KORVEX_ASSEMBLER_STEP(SplitSingle(a));
  // The sign alone, in bit 15.
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate(kActivation, kActivation, 16));
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kActivation, kActivation, 0x8000));
  KORVEX_ASSEMBLER_STEP(a.NotEqualImmediate(kCond, kSignificand, 0));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "non_zero_significand"));
  KORVEX_ASSEMBLER_STEP(a.EqualImmediate(kCond, kExponent, 0));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "end_of_single2half"));  // zero
  // Infinity needs no case of its own: its exponent 255 becomes 143, which the range check below
  // turns into a float16 infinity with the sign kept.
  KORVEX_ASSEMBLER_STEP(
      a.JumpToLabel("normal_half"));  // powers of two, infinity
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("non_zero_significand"));
  KORVEX_ASSEMBLER_STEP(a.NotEqualImmediate(kCond, kExponent, 255));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "normal_half"));
  KORVEX_ASSEMBLER_STEP(a.MoveImmediate(kActivation, 0x7E00));  // NaN
  KORVEX_ASSEMBLER_STEP(a.JumpToLabel("end_of_single2half"));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("normal_half"));
  KORVEX_ASSEMBLER_STEP(RoundSignificand(a, 13, "after_rounding_significand"));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("after_rounding_significand"));
  // The kept significand has 11 bits including the leading one, so bit 11 is set only when
  // rounding overflowed.
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate(kCarry, kSignificand, 11));
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kCarry, kCarry, 1));
  KORVEX_ASSEMBLER_STEP(
      a.AddImmediate(kExponent, kExponent, -112));  // 127 -> 15
  // The carry must be in before the range checks, so that a value just under 2^-14 that rounds up
  // to it is kept, and one that rounds up past the largest finite half becomes infinity.
  KORVEX_ASSEMBLER_STEP(a.Add(kExponent, kExponent, kCarry));
  KORVEX_ASSEMBLER_STEP(a.GreaterThanImmediate(kCond, kExponent, 0));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "after_flush_to_zero"));
  // The activation holds just the sign here, so the result is a zero of the same sign. For example
  // 2^-15 has exponent 112, which becomes 0 and ends here.
  KORVEX_ASSEMBLER_STEP(a.JumpToLabel("end_of_single2half"));  // flush to zero
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("after_flush_to_zero"));
  KORVEX_ASSEMBLER_STEP(a.LessThanImmediate(kCond, kExponent, 31));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "create_half"));
  KORVEX_ASSEMBLER_STEP(
      a.OrImmediate(kActivation, kActivation, 0x7C00));  // infinity
  KORVEX_ASSEMBLER_STEP(a.JumpToLabel("end_of_single2half"));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("create_half"));
  // Removes the leading one, which ComposeFields would otherwise OR into the lowest exponent bit.
  // After a carry the low ten bits are already zero, so no extra shift is needed.
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kSignificand, kSignificand, 0x3FF));
  KORVEX_ASSEMBLER_STEP(ComposeFields(a, 10));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("end_of_single2half"));
  return absl::OkStatus();
}

// Rounds away the low 16 bits and keeps the exponent's bias. 0x3FFFFFFF, just under 2.0, keeps
// 0xFF, rounds up to 0x100, and the carry raises the exponent from 127 to 128, giving 0x4000.
absl::Status FloatToBfloat16(ScalarAssembler* assembly, int32_t reg) {
  ScalarAssembler& a = *CheckNotNull(assembly, "assembly");
  NarrowingNames names(a, reg);
  KORVEX_ASSEMBLER_STEP(SplitSingle(a));
  KORVEX_ASSEMBLER_STEP(a.NotEqualImmediate(kCond, kExponent, 255));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "not_nan_case"));
  KORVEX_ASSEMBLER_STEP(a.EqualImmediate(kCond, kSignificand, 0));
  KORVEX_ASSEMBLER_STEP(a.JumpIfToLabel(kCond, "not_nan_case"));  // infinity
  KORVEX_ASSEMBLER_STEP(a.MoveImmediate(kActivation, 0x7FC0));    // NaN
  KORVEX_ASSEMBLER_STEP(a.JumpToLabel("end_of_f2bf"));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("not_nan_case"));
  // When nothing is rounded up, the jump to "create" also skips the carry step, since without an
  // increment there can be no carry. Zero and infinity have no dropped bits set and take that way.
  KORVEX_ASSEMBLER_STEP(RoundSignificand(a, 16, "create"));
  // Only bit 8 can be left after this shift, so the result is 0 or 1. No overflow check is needed
  // afterwards: the largest finite float goes from exponent 254 to 255 with a zero significand,
  // which is infinity.
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate(kCarry, kSignificand, 8));
  KORVEX_ASSEMBLER_STEP(a.Add(kExponent, kExponent, kCarry));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("create"));
  // The sign is isolated only now; until this point the activation still holds the full input. The
  // mask on the next line clears the old exponent and significand bits before the new ones are
  // ORed in.
  KORVEX_ASSEMBLER_STEP(a.ShiftRightImmediate(kActivation, kActivation, 16));
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kActivation, kActivation, 0x8000));
  KORVEX_ASSEMBLER_STEP(a.AndImmediate(kSignificand, kSignificand, 0x7F));
  KORVEX_ASSEMBLER_STEP(ComposeFields(a, 7));
  KORVEX_ASSEMBLER_STEP(a.PlaceLabel("end_of_f2bf"));
  return absl::OkStatus();
}

}  // namespace korvex::emit
