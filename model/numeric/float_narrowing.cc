/*
 * Narrows the sign, exponent and significand of a single-precision value to those of bfloat16 or
 * half. Both packers follow one path: zero, infinity and quiet NaN leave early through
 * SpecialParts, other values have their significand rounded, and only then is the exponent tested
 * against the target range. The mode decides whether a loss is rounded, saturated or flushed, or
 * ends in a failed check.
 */
#include "model/numeric/float_narrowing.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "absl/strings/str_format.h"
#include "model/numeric/checked_convert.h"
#include "support/check.h"

namespace korvex::model {
namespace {

using numeric::CheckedConvert;
using numeric::OverflowPolicy;
using numeric::UnsignedFixed;

constexpr uint8_t kFloatExponentMax = 255;
constexpr uint32_t kQuietNanBits = 0xC00000;  // Bits 22 and 23.

// The significand of `parts` cut to `bits` bits, rounded to nearest with
// ties to even, and renormalised: a carry out of the top bit halves it and
// raises the exponent adjustment to 1.
struct RoundedSignificand {
  uint32_t significand = 0;
  int32_t exponent_adjustment = 0;
};

RoundedSignificand RoundSignificand(uint32_t m, int bits, NarrowingMode mode) {
  // 16 bits are dropped for the 8-bit significand of bfloat16 and 13 for the 11-bit one of half.
  const int dropped = 24 - bits;
  const uint32_t dropped_mask = (uint32_t{1} << dropped) - 1;
  // With all dropped bits zero, the carry below is 0 too, so exact mode returns the kept bits
  // unchanged.
  if (mode == NarrowingMode::kExact) {
    KORVEX_CHECK((m & dropped_mask) == 0);
  }
  // `half` is the highest dropped bit and `above_half` covers the bits under it. Cut to 8 bits,
  // 0x818000 is a tie with odd 0x81 kept, so it rises to 0x82; 0x808000 is a tie with even 0x80
  // and stays.
  const uint32_t half = uint32_t{1} << (dropped - 1);
  const bool above_half = (m & (dropped_mask >> 1)) != 0;
  const bool odd = ((m >> dropped) & 1) != 0;
  const uint32_t carry = (m & half) != 0 && (above_half || odd) ? 1 : 0;
  const uint32_t r = (m >> dropped) + carry;
  const uint32_t lowest = uint32_t{1} << (bits - 1);
  const uint32_t highest = (uint32_t{1} << bits) - 1;
  if (r >= lowest && r <= highest) return {r, 0};
  // 0xFFFFFF cut to 8 bits becomes 0xFF + 1 = 0x100, returned as 0x80 with the exponent one
  // higher, which is the same value.
  if (r == highest + 1) return {lowest, 1};
  Fatal(absl::StrFormat("significand 0x%x is not normalised", m));
}

// Gives a zero of this sign, both for a zero input and for a value flushed below the range.
HalfParts Signed(uint8_t sign) { return {sign, 0, 0}; }
HalfParts Infinity(uint8_t sign, uint8_t exponent) {
  return {sign, exponent, 0};
}

// Zero and infinity keep their sign; a quiet NaN becomes the format's
// positive quiet NaN. Nothing for other values.
std::optional<HalfParts> SpecialParts(const FloatParts& parts,
                                      uint8_t max_exponent,
                                      uint16_t nan_significand) {
  const uint32_t m = parts.significand;
  if (parts.exponent == 0 && m == 0) return Signed(parts.sign);
  if (parts.exponent != kFloatExponentMax) return std::nullopt;
  if (m == 0) return Infinity(parts.sign, max_exponent);
  if ((m & kQuietNanBits) == kQuietNanBits) {
    return HalfParts{0, max_exponent, nan_significand};
  }
  return std::nullopt;
}

}  // namespace

HalfParts PackParameterBfloat16(const FloatParts& parts, NarrowingMode mode) {
  const uint8_t s = parts.sign;
  if (const std::optional<HalfParts> special =
          SpecialParts(parts, kFloatExponentMax, 0xC0)) {
    return *special;
  }
  const RoundedSignificand rounded =
      RoundSignificand(parts.significand, 8, mode);
  const uint16_t significand =
      static_cast<uint16_t>(CheckedConvert<UnsignedFixed<8, 0>>(
          rounded.significand, OverflowPolicy::kCheck));
  // Bfloat16 has the exponent width and bias of single precision, so only the carry changes the
  // exponent. 254 plus a carry is 255, which is infinity or, in exact mode, a failed check. The
  // cap keeps the cast to uint8_t in range.
  const int32_t e = std::min<int32_t>(
      parts.exponent + rounded.exponent_adjustment, kFloatExponentMax);
  const bool underflows =
      (significand != 0 && e == 0) || (significand < 0x80 && e != 0);
  if (mode == NarrowingMode::kExact) {
    KORVEX_CHECK(!underflows && e != kFloatExponentMax);
  } else {
    if (e == kFloatExponentMax) return Infinity(s, kFloatExponentMax);
    if (underflows) return Signed(s);
  }
  return {s, static_cast<uint8_t>(e), significand};
}

HalfParts PackParameterHalf(const FloatParts& parts, NarrowingMode mode) {
  constexpr uint8_t kHalfExponentMax = 31;
  // 127 - 15: the change of exponent bias.
  constexpr int32_t kRebias = 112;
  const uint8_t s = parts.sign;
  if (const std::optional<HalfParts> special =
          SpecialParts(parts, kHalfExponentMax, 0x600)) {
    return *special;
  }
  const RoundedSignificand rounded =
      RoundSignificand(parts.significand, 11, mode);
  const uint16_t significand =
      static_cast<uint16_t>(CheckedConvert<UnsignedFixed<11, 0>>(
          rounded.significand, OverflowPolicy::kCheck));
  // The carry is added before the clamp, so exponent 112 with significand 0xFFFFFF gives 112 + 1 -
  // 112 = 1 and survives as the smallest normal. Exponent 100 gives -12, clamped to 0, and 143
  // gives 31, the infinity exponent.
  const int32_t e = std::clamp<int32_t>(
      parts.exponent + rounded.exponent_adjustment - kRebias, 0,
      kHalfExponentMax);
  // A clamped exponent of 0 beside a non-zero significand marks a value too small for a normal
  // half.
  const bool underflows =
      (e == 0 && significand != 0) || (e != 0 && (significand & 0x400) == 0);
  if (mode == NarrowingMode::kExact) {
    KORVEX_CHECK(!underflows && e < kHalfExponentMax);
  } else {
    if (e >= kHalfExponentMax) return Infinity(s, kHalfExponentMax);
    if (underflows) return Signed(s);
  }
  return {s, static_cast<uint8_t>(e), significand};
}

uint32_t HalfPartsWord(const HalfParts& parts) {
  // 1.0 as bfloat16 is 0x80 << 16 | 127 << 8 = 0x807F00; as half it is 0x400 << 16 | 15 << 8 =
  // 0x4000F00.
  return uint32_t{parts.significand} << 16 | uint32_t{parts.exponent} << 8 |
         parts.sign;
}

}  // namespace korvex::model
