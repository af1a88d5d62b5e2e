/*
 * Converts doubles and integers to raw values of a bounded fixed-point target, and shifts 64-bit
 * integers right with a chosen rounding. The converters receive the target's bounds and fraction
 * width as plain data, so the templates in the header share one implementation. Each applies its
 * overflow policy before producing a raw value, and failures end in Fatal with the offending value
 * in the message. The shifts are independent of targets and policies.
 */
#include "model/numeric/checked_convert.h"

#include <cmath>
#include <string>

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace korvex::numeric::internal {
namespace {

template <typename Source>
[[noreturn]] void FailOutOfRange(Source source, bool above, int64_t bound) {
  Fatal(absl::StrCat(
      "\n source = ", source,
      above ? "\n return_type::MaxValue() = " : "\n return_type::MinValue() = ",
      bound));
}

}  // namespace

int64_t ConvertDouble(const TargetInfo& target, OverflowPolicy policy,
                      double value) {
  // The raw bounds are scaled down to real values: a 23-bit unsigned target with 7 fraction bits
  // has high = 8388607 / 128 = 65535.9921875. The input is compared before rounding, so 65535.995
  // is fatal under kCheck even though it would round to the maximum.
  const double low =
      std::ldexp(static_cast<double>(target.min), -target.fraction);
  const double high =
      std::ldexp(static_cast<double>(target.max), -target.fraction);
  switch (policy) {
    case OverflowPolicy::kCheck:
      // NaN compares false with both bounds and would otherwise reach the integer cast, which is
      // undefined for it.
      if (std::isnan(value)) return 0;
      if (value > high) FailOutOfRange(value, true, target.max);
      if (value < low) FailOutOfRange(value, false, target.min);
      break;
    case OverflowPolicy::kSaturate:
      if (value >= high) return target.max;
      if (std::isnan(value)) return 0;
      if (value <= low) return target.min;
      break;
    case OverflowPolicy::kWrap:
    default:
      Fatal("Wrapping is only defined for integer sources");
  }
  // std::nearbyint rounds ties to even in the default rounding mode.
  return static_cast<int64_t>(
      std::nearbyint(std::ldexp(value, target.fraction)));
}

int64_t ConvertInteger(const TargetInfo& target, OverflowPolicy policy,
                       int64_t value) {
  // Tested ahead of the range, so a disallowed wrap fails for every value and not just for those
  // that overflow.
  if (policy == OverflowPolicy::kWrap &&
      (target.is_signed || target.fraction != 0)) {
    Fatal("Wrapping is only defined for unsigned integer targets");
  }
  if (value >= target.min && value <= target.max) return value;
  switch (policy) {
    case OverflowPolicy::kSaturate:
      return value < target.min ? target.min : target.max;
    case OverflowPolicy::kWrap:
      // An unsigned target's maximum is 2^bits - 1, which doubles as the mask of its low bits.
      // With 29 bits, 0x20000005 becomes 5 and -1 becomes 0x1fffffff.
      return static_cast<int64_t>(static_cast<uint64_t>(value) &
                                  static_cast<uint64_t>(target.max));
    case OverflowPolicy::kCheck:
      FailOutOfRange(value, value > target.max,
                     value > target.max ? target.max : target.min);
  }
  Fatal("Unknown overflow policy");
}

}  // namespace korvex::numeric::internal

namespace korvex::numeric {

int64_t RoundingRightShift(int64_t value, int shift) {
  KORVEX_CHECK(shift >= 1 && shift <= 62);
  const int64_t quotient = value >> shift;
  const uint64_t half = uint64_t{1} << (shift - 1);
  // The mask takes one bit more than is dropped, so low_bits also holds the quotient's lowest bit.
  // For 5 >> 1 it is 01, equal to half, and 2 stays; for 7 >> 1 it is 11, and 3 becomes 4.
  const uint64_t low_bits =
      static_cast<uint64_t>(value) & ((uint64_t{1} << (shift + 1)) - 1);
  // An exact half with an even quotient stays; any other set half rounds up.
  const bool round_up =
      (static_cast<uint64_t>(value) & half) != 0 && low_bits != half;
  return quotient + (round_up ? 1 : 0);
}

int64_t FloorRightShift(int64_t value, int shift) {
  KORVEX_CHECK(shift >= 0 && shift <= 62);
  return value >> shift;
}

int64_t CeilRightShift(int64_t value, int shift) {
  KORVEX_CHECK(shift >= 0 && shift <= 62);
  if (shift == 0) return value;
  const int64_t floor = value >> shift;
  const uint64_t mask = (uint64_t{1} << shift) - 1;
  // The shift has already floored, so any dropped bit means the exact quotient is larger: -3 >> 1
  // is -2, and the set low bit makes it -1.
  return floor + ((static_cast<uint64_t>(value) & mask) != 0 ? 1 : 0);
}

}  // namespace korvex::numeric
