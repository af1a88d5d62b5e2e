#ifndef KORVEX_MODEL_NUMERIC_CHECKED_CONVERT_H_
#define KORVEX_MODEL_NUMERIC_CHECKED_CONVERT_H_

// Conversions into bounded integer and fixed-point types. Every change of
// width in the fixed-point arithmetic (interpolation steps, positions,
// errors) goes through CheckedConvert, which saturates, wraps or stops the
// process when a value does not fit its target.

#include <cstdint>

namespace korvex::numeric {

// A raw integer of `kBits` bits (signed or not) meaning raw / 2^kFraction.
template <bool kSigned, int kBits, int kFraction>
struct FixedPoint {
  static_assert(kBits > 0 && kBits <= 63, "at most 63 bits");
  static_assert(kFraction >= 0 && kFraction <= kBits, "bad fraction width");
  static constexpr bool kIsSigned = kSigned;
  static constexpr int kTotalBits = kBits;
  static constexpr int kFractionBits = kFraction;

  static constexpr int64_t MinValue() {
    return kSigned ? -(int64_t{1} << (kBits - 1)) : 0;
  }
  static constexpr int64_t MaxValue() {
    return kSigned ? (int64_t{1} << (kBits - 1)) - 1
                   : (int64_t{1} << kBits) - 1;
  }
};

template <int kBits, int kFraction>
using UnsignedFixed = FixedPoint<false, kBits, kFraction>;
template <int kBits, int kFraction>
using SignedFixed = FixedPoint<true, kBits, kFraction>;

enum class OverflowPolicy : int {
  kSaturate = 0,  // Clamp to the bounds.
  kWrap = 1,      // Keep the low bits; unsigned integer targets only.
  kCheck = 2,     // Out of bounds is a fatal check.
};

namespace internal {

struct TargetInfo {
  bool is_signed;
  int bits;
  int fraction;
  int64_t min;
  int64_t max;
};

int64_t ConvertDouble(const TargetInfo& target, OverflowPolicy policy,
                      double value);
int64_t ConvertInteger(const TargetInfo& target, OverflowPolicy policy,
                       int64_t value);

template <typename Target>
constexpr TargetInfo InfoOf() {
  return {Target::kIsSigned, Target::kTotalBits, Target::kFractionBits,
          Target::MinValue(), Target::MaxValue()};
}

}  // namespace internal

// The raw value of `Target` nearest to `value` (ties to even). NaN gives 0
// under kSaturate and kCheck; kWrap is a fatal check.
template <typename Target>
int64_t CheckedConvert(OverflowPolicy policy, double value) {
  return internal::ConvertDouble(internal::InfoOf<Target>(), policy, value);
}

// `value` read as a raw value of the target's fraction width.
template <typename Target>
int64_t CheckedConvert(int64_t value, OverflowPolicy policy) {
  return internal::ConvertInteger(internal::InfoOf<Target>(), policy, value);
}

// value / 2^shift rounded to nearest, ties to even. `shift` is 1..62.
int64_t RoundingRightShift(int64_t value, int shift);

// floor(value / 2^shift) and ceil(value / 2^shift); `shift` is 0..62.
int64_t FloorRightShift(int64_t value, int shift);
int64_t CeilRightShift(int64_t value, int shift);

}  // namespace korvex::numeric

#endif  // KORVEX_MODEL_NUMERIC_CHECKED_CONVERT_H_
