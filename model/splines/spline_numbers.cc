/*
 * Converts floats to and from their message form and assembles intervals, coefficient lists and
 * pieces from the results. Encoding picks one case of the number message by the class of the
 * value, and decoding switches on that case. The builders pass their floats through
 * MakeSplineNumber, so the same rules apply to endpoints and coefficients.
 */
#include "model/splines/spline_numbers.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "absl/base/casts.h"
#include "support/check.h"

namespace korvex::model {

SplineNumberProto MakeSplineNumber(float x) {
  SplineNumberProto number;
  // NaN fails both infinity comparisons and so reaches its own branch.
  if (x <= -std::numeric_limits<float>::infinity()) {
    number.mutable_infinity()->set_negative(true);
  } else if (x >= std::numeric_limits<float>::infinity()) {
    number.mutable_infinity()->set_negative(false);
  } else if (std::isnan(x)) {
    number.mutable_nan();
  } else if (x == 0) {
    // The comparison with 0 accepts -0 as well, so the sign has to come from the sign bit.
    number.mutable_zero()->set_negative(std::signbit(x));
  } else {
    const uint32_t bits = absl::bit_cast<uint32_t>(x);
    const uint32_t biased_exponent = (bits >> 23) & 0xFF;
    FloatPartsProto* parts = number.mutable_finite();
    parts->set_negative((bits >> 31) != 0);
    // 150 is the exponent bias 127 plus the 23 fraction bits, which makes the significand an
    // integer. For 1.0f the biased exponent is 127, giving exponent -23 and significand 2^23, and
    // 2^23 * 2^-23 = 1.
    parts->set_exponent(static_cast<int32_t>(biased_exponent) - 150);
    // Subnormals keep no significand: they read back as a signed zero.
    parts->set_significand(biased_exponent == 0 ? 0
                                                : (bits & 0x7FFFFF) | 0x800000);
  }
  return number;
}

float DecodeSplineNumber(const SplineNumberProto& number) {
  switch (number.value_case()) {
    case SplineNumberProto::kFinite: {
      const FloatPartsProto& parts = number.finite();
      // A 24-bit significand is exact in double, so scaling here leaves the rounding to the final
      // cast.
      double value = std::ldexp(static_cast<double>(parts.significand()),
                                parts.exponent());
      // Negating after scaling also turns a zero significand into -0, which is how a negative
      // subnormal keeps its sign.
      if (parts.negative()) value = -value;
      return static_cast<float>(value);
    }
    case SplineNumberProto::kZero:
      return number.zero().negative() ? -0.0f : 0.0f;
    case SplineNumberProto::kInfinity:
      return number.infinity().negative()
                 ? -std::numeric_limits<float>::infinity()
                 : std::numeric_limits<float>::infinity();
    case SplineNumberProto::kNan: {
      // The sign and payload of the original NaN are not stored, so one fixed pattern is returned.
      return absl::bit_cast<float>(uint32_t{0x7FC00000});
    }
    case SplineNumberProto::VALUE_NOT_SET:
      break;
  }
  Fatal("Spline number without a value");
}

SplineIntervalProto MakeSplineInterval(float low, float high) {
  SplineIntervalProto interval;
  *interval.mutable_low() = MakeSplineNumber(low);
  *interval.mutable_high() = MakeSplineNumber(high);
  return interval;
}

std::vector<SplineNumberProto> MakeSplineNumbers(
    const std::vector<float>& values) {
  std::vector<SplineNumberProto> numbers;
  numbers.reserve(values.size());
  for (float value : values) numbers.push_back(MakeSplineNumber(value));
  return numbers;
}

SplinePieceProto MakeSplinePiece(float low, float high,
                                 const std::vector<float>& coefficients) {
  SplinePieceProto piece;
  *piece.mutable_interval() = MakeSplineInterval(low, high);
  // Order matters: a coefficient's position is the power of x it multiplies.
  for (float coefficient : coefficients) {
    *piece.add_coefficients() = MakeSplineNumber(coefficient);
  }
  return piece;
}

}  // namespace korvex::model
