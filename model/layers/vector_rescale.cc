/*
 * Turns the scales and zero points of two quantized inputs into the integer multipliers, bias and
 * float step of an element-wise ADD or SUBTRACT. ComputeRescaleConstants finds p / q close to s0 /
 * s1 and derives the other constants from that pair. FoldSubtractRescale can then rearrange the
 * result, relying on the multiplier limit set here. The narrowing helpers stop the process when a
 * zero point or a folded sum is too wide.
 */
#include "model/layers/vector_rescale.h"

#include <cstdint>
#include <limits>

#include "absl/strings/str_format.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"

namespace korvex {
namespace {

template <typename Target, typename Source>
Target NarrowUnsigned(Source value, int32_t mode) {
  constexpr Source kMax = std::numeric_limits<Target>::max();
  if (value <= kMax) return static_cast<Target>(value);
  if (mode == kNarrowSaturate) return static_cast<Target>(kMax);
  if (mode == kNarrowCheck) {
    Fatal(absl::StrFormat("\n source = %d\n return_type::MaxValue() = %d",
                          value, kMax));
  }
  return static_cast<Target>(value);
}

// The largest multiplier p or q; both fit 15 bits so that their sum fits
// the unsigned 16-bit rescale0 of a SUBTRACT.
constexpr int64_t kMaxMultiplier = 32767;

}  // namespace

uint8_t NarrowToUint8(uint16_t value, int32_t mode) {
  return NarrowUnsigned<uint8_t>(value, mode);
}

uint16_t NarrowToUint16(uint32_t value, int32_t mode) {
  return NarrowUnsigned<uint16_t>(value, mode);
}

VectorRescaleConstants ComputeRescaleConstants(float s0, uint16_t z0, float s1,
                                               uint16_t z1, bool subtract,
                                               ZeroPointWidth width) {
  // Since p / q approximates s0 / s1, the steps s0 / p and s1 / q nearly agree, and one float can
  // scale both inputs.
  const auto [p, q] = model::RationalApproximation(
      kMaxMultiplier, static_cast<double>(s0) / static_cast<double>(s1));
  VectorRescaleConstants constants;
  constants.rescale0 = static_cast<uint16_t>(p);
  constants.rescale1 = static_cast<uint16_t>(q);

  if (width == ZeroPointWidth::k8Bit) {
    // Zero points up to 255 and multipliers up to 32767 keep the bias below 2^24 in magnitude, so
    // 32-bit arithmetic cannot overflow.
    const int32_t x0 = NarrowToUint8(z0, kNarrowCheck);
    const int32_t x1 = NarrowToUint8(z1, kNarrowCheck);
    const int32_t p32 = static_cast<int32_t>(p);
    const int32_t q32 = static_cast<int32_t>(q);
    constants.bias = subtract ? x1 * q32 - x0 * p32 : -(x0 * p32 + x1 * q32);
  } else {
    // Here the sum can reach 2 * 65535 * 32767, about 4.29e9, so it is formed in 64 bits before
    // the range check.
    const int64_t x0 = z0;
    const int64_t x1 = z1;
    const int64_t bias = subtract ? x1 * q - x0 * p : -(x0 * p + x1 * q);
    KORVEX_CHECK(bias >= std::numeric_limits<int32_t>::min() &&
                 bias <= std::numeric_limits<int32_t>::max());
    constants.bias = static_cast<int32_t>(bias);
  }

  // The larger scale sets the common step; equal scales take s1 and q.
  const double common_scale = s0 > s1 ? s0 : s1;
  const double multiplier = static_cast<double>(s0 > s1 ? p : q);
  // Scales 0.5 and 0.25 give p = 2 and q = 1, so u = 2 / 0.5 = 4 and the step is 0.25.
  const double u = multiplier / common_scale;
  constants.value_rescale = static_cast<float>(1.0 / u);
  return constants;
}

void FoldSubtractRescale(VectorRescaleConstants& constants) {
  constants.rescale0 = NarrowToUint16(
      static_cast<uint32_t>(constants.rescale0) + constants.rescale1,
      kNarrowCheck);
  // rescale1 still holds q here and must be read before it is cleared; a second call would store 0
  // instead.
  constants.subtract_rescale = constants.rescale1;
  constants.rescale1 = 0;
}

}  // namespace korvex
