/*
 * Unpacks single-precision values into sign, exponent and significand, packs such parts into
 * 32-bit or 16-bit formats, and steps to a neighbouring float. Subnormals count as zeros both when
 * unpacking and when stepping, so their fraction bits are not preserved.
 */
#include "model/numeric/float_bits.h"

#include <cmath>
#include <limits>

#include "absl/base/casts.h"
#include "support/check.h"

namespace korvex::model {
namespace {

bool IsSubnormal(float x) { return std::fpclassify(x) == FP_SUBNORMAL; }

float FlushSubnormal(float x) {
  return IsSubnormal(x) ? std::copysign(0.0f, x) : x;
}

}  // namespace

FloatParts DecomposeFloat32(uint32_t bits) {
  const uint8_t sign = bits >> 31;
  const uint8_t exponent = (bits >> 23) & 0xFF;
  const uint32_t fraction = bits & 0x7FFFFF;
  if (exponent == 0) return {sign, 0, 0};
  if (exponent == 0xFF) {
    if (fraction == 0) return {sign, 0xFF, 0};
    // The top fraction bit tells a quiet NaN from a signalling one.
    KORVEX_CHECK((fraction & 0x400000) != 0);  // Signalling NaN.
    return {sign, 0xFF, 0x800000 | fraction};
  }
  return {sign, exponent, 0x800000 | fraction};
}

FloatParts FloatToParts(float x) {
  return DecomposeFloat32(absl::bit_cast<uint32_t>(x));
}

uint32_t FloatFromParts(const FloatParts& parts) {
  // The mask drops the implicit bit, which would otherwise overlap the lowest exponent bit.
  return static_cast<uint32_t>(parts.sign & 1) << 31 |
         static_cast<uint32_t>(parts.exponent) << 23 |
         (parts.significand & 0x7FFFFF);
}

float FloatFromPartsRecord(const FloatParts& parts) {
  return absl::bit_cast<float>(FloatFromParts(parts));
}

uint16_t HalfFromParts(const HalfParts& parts) {
  return static_cast<uint16_t>((parts.sign & 1) << 15 |
                               (parts.exponent & 0x1F) << 10 |
                               (parts.significand & 0x3FF));
}

uint16_t BFloat16FromParts(const HalfParts& parts) {
  return static_cast<uint16_t>((parts.sign & 1) << 15 | parts.exponent << 7 |
                               (parts.significand & 0x7F));
}

float NextAfterFlushDenormal(float x, float toward) {
  if (std::isnan(x)) return x;
  if (std::isnan(toward)) return toward;
  x = FlushSubnormal(x);
  toward = FlushSubnormal(toward);
  // Zeros of either sign compare equal, so stepping from +0 toward -0 returns -0.
  if (x == toward) return toward;
  if (x == 0) {
    const float smallest = std::numeric_limits<float>::min();
    // min() is the smallest normal float, 2^-126, so the step out of zero skips the subnormals.
    if (toward > x) return std::signbit(x) ? 0.0f : smallest;
    return std::signbit(x) ? -smallest : -0.0f;
  }
  // Stepping from 2^-126 toward 0 lands on a subnormal, which is flushed to +0.
  return FlushSubnormal(std::nextafter(x, toward));
}

}  // namespace korvex::model
