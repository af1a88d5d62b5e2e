/*
 * Packs floats into bfloat16 or IEEE half bits and widens them again by working on the bit
 * patterns. Both narrowing directions share RoundShift and let a rounding carry run from the
 * fraction into the exponent. Infinity and NaN need care because their exponent field is already
 * full.
 */
#include "model/numeric/float16_rounding.h"

#include <cmath>

#include "absl/base/casts.h"

namespace korvex::numeric {
namespace {

// `value` >> `shift`, rounded to nearest with ties to even.
uint32_t RoundShift(uint32_t value, int shift) {
  // `shift` must be at least 1, or the half bit would need a negative shift; the callers use 16
  // and 13.
  const uint32_t half = 1u << (shift - 1);
  const uint32_t dropped = value & ((1u << shift) - 1);
  uint32_t result = value >> shift;
  if (dropped > half || (dropped == half && (result & 1u) != 0)) ++result;
  return result;
}

}  // namespace

uint16_t Bfloat16BitsFromFloat(float value) {
  const uint32_t bits = absl::bit_cast<uint32_t>(value);
  // Rounding could carry a NaN into the sign bit: 0x7fffffff would become 0x8000, a negative zero.
  // Truncating and setting the top fraction bit keeps it a NaN even when its set bits were all in
  // the lower half.
  if (std::isnan(value)) return static_cast<uint16_t>((bits >> 16) | 0x40);
  // A carry out of the significand correctly bumps the exponent, up to
  // infinity.
  return static_cast<uint16_t>(RoundShift(bits, 16));
}

float FloatFromBfloat16Bits(uint16_t bits) {
  return absl::bit_cast<float>(static_cast<uint32_t>(bits) << 16);
}

uint16_t HalfBitsFromFloat(float value) {
  const uint32_t bits = absl::bit_cast<uint32_t>(value);
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  const int exponent = static_cast<int>((bits >> 23) & 0xff);
  const uint32_t fraction = bits & 0x7fffff;
  if (exponent == 0xff) {
    return static_cast<uint16_t>(sign | 0x7c00 | (fraction != 0 ? 0x200 : 0));
  }
  const int half_exponent = exponent - 127 + 15;
  // Anything below 2^-14 is flushed before rounding, so no half subnormals are produced.
  if (exponent == 0 || half_exponent < 1) return sign;
  // Round the 23-bit fraction to 10 bits; a carry moves into the exponent.
  const uint32_t magnitude =
      (static_cast<uint32_t>(half_exponent) << 10) + RoundShift(fraction, 13);
  // 65520 has half exponent 30 and a fraction that rounds up to 0x400: 0x7800 + 0x400 = 0x7c00,
  // infinity.
  if (magnitude >= 0x7c00) return static_cast<uint16_t>(sign | 0x7c00);
  return static_cast<uint16_t>(sign | magnitude);
}

float FloatFromHalfBits(uint16_t bits) {
  const uint32_t sign = static_cast<uint32_t>(bits & 0x8000) << 16;
  const int exponent = (bits >> 10) & 0x1f;
  const uint32_t fraction = bits & 0x3ff;
  if (exponent == 0x1f) {
    return absl::bit_cast<float>(sign | 0x7f800000 | (fraction << 13));
  }
  // Half subnormals are widened exactly as fraction * 2^-24, although the narrowing direction
  // never creates them.
  if (exponent == 0) {
    const float magnitude = std::ldexp(static_cast<float>(fraction), -24);
    return sign != 0 ? -magnitude : magnitude;
  }
  return absl::bit_cast<float>(
      sign | (static_cast<uint32_t>(exponent - 15 + 127) << 23) |
      (fraction << 13));
}

}  // namespace korvex::numeric
