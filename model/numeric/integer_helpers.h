#ifndef KORVEX_MODEL_NUMERIC_INTEGER_HELPERS_H_
#define KORVEX_MODEL_NUMERIC_INTEGER_HELPERS_H_

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "support/check.h"

namespace korvex::model {

// True when `value` is a positive power of two.
constexpr bool IsPowerOfTwo(int64_t value) {
  return value > 0 && (value & (value - 1)) == 0;
}

// True when a is a multiple of n; n must be positive (fatal check).
bool IsDivisibleBy(int64_t a, int64_t n);

// a / b; fatal unless b divides a (b = 0 fatal too). The divisions take
// both operands of one integer type, so mixed calls pick no copy by chance.
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
T ExactDivide(T a, T b) {
  KORVEX_CHECK(b != 0 && a % b == 0);
  return a / b;
}

// The ceiling of a / b for any signs: truncation, raised by one when the
// remainder is non-zero and the operands have the same sign; b = 0 fatal.
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
T CeilDivide(T a, T b) {
  KORVEX_CHECK(b != 0);
  const T q = a / b;
  return (a % b != 0 && ((a < 0) == (b < 0))) ? q + 1 : q;
}

// The floor of a / b for a positive divisor (fatal otherwise).
template <typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
T FloorDivide(T a, T b) {
  KORVEX_CHECK(b > 0);
  const T q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The positive divisors of n, ascending; empty for n < 1.
std::vector<int64_t> DivisorsOf(int64_t n);

// `total` cut into n parts in whole units of g: each part first gets
// g * floor(total / (n * g)); one more g goes to each part from part 0 on
// while at least g is left; the rest (below g) goes to the last part when
// the first share is positive, else to the first part without an extra g.
// (10, 4, 4) gives 4, 4, 2, 0. n and g must be positive (fatal check).
std::vector<int32_t> SplitIntoAlignedParts(int32_t total, int32_t n, int32_t g);

// (c, n / c) with c the largest divisor of n not above floor(sqrt(n)); n
// must be positive (fatal check).
std::pair<int64_t, int64_t> FactorPairNearestSqrt(int64_t n);

// For a >= 1 and s >= 1: a when a <= s; otherwise a / i for the first
// i = floor(a / s) .. floor(sqrt(a)) that divides a, or 1 (failure) when
// none does or floor(a / s) > floor(sqrt(a)).
int64_t SplitFactor(int64_t a, int64_t s);

// a when a <= m; otherwise a / i for the first i from ceil(a / m) to
// floor(sqrt(a)) that divides a, or 1 when none does. a and m must be
// positive (fatal check).
int64_t LargestDivisorAtMost(int64_t a, int64_t m);

// The fraction nearest x whose numerator and denominator are at most `max`
// in magnitude, by continued fractions and the last semiconvergent: (1, 0)
// and (-1, 0) for the infinities, (0, 0) for NaN or max <= 0. For |x| > 1
// the bound and the distances apply to 1/x, and the result is swapped.
std::pair<int64_t, int64_t> RationalApproximation(int64_t max, double x);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_NUMERIC_INTEGER_HELPERS_H_
