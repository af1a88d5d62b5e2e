/*
 * Finds divisors, splits totals into aligned parts and approximates a double by a fraction. The
 * functions are independent and share no state. The divisor searches stop at the square root,
 * because a divisor above it is the partner n / c of one below.
 */
#include "model/numeric/integer_helpers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/check.h"

namespace korvex::model {

bool IsDivisibleBy(int64_t a, int64_t n) {
  KORVEX_CHECK(n > 0);
  return a % n == 0;
}

std::vector<int64_t> DivisorsOf(int64_t n) {
  std::vector<int64_t> divisors;
  // For negative n the root is NaN and the loop condition is false at once; for 0 the root is
  // below 1. Both leave the list empty.
  const double root = std::sqrt(static_cast<double>(n));
  for (int64_t c = 1; static_cast<double>(c) <= root; ++c) {
    if (n % c != 0) continue;
    divisors.push_back(c);
    // Without this test the root of a square would be listed twice, as 6 for 36.
    if (c * c != n) divisors.push_back(n / c);
  }
  // Divisors arrive in pairs, such as 1, 12, 2, 6, 3, 4, so they need sorting.
  std::sort(divisors.begin(), divisors.end());
  return divisors;
}

std::vector<int32_t> SplitIntoAlignedParts(int32_t total, int32_t n,
                                           int32_t g) {
  KORVEX_CHECK(n > 0);
  KORVEX_CHECK(g > 0);
  KORVEX_CHECK(total >= 0);
  // n * g is formed in 64 bits, as it can exceed int32_t even when both factors fit.
  const int32_t share = static_cast<int32_t>(g * (total / (int64_t{n} * g)));
  std::vector<int32_t> parts(n, share);
  int32_t rest = total - share * n;
  int32_t extras = 0;
  while (rest >= g && extras < n) {
    parts[extras++] += g;
    rest -= g;
  }
  if (rest > 0) {
    // Fewer than n extra units fit in what is left, so a part without one
    // always exists.
    parts[share > 0 ? n - 1 : extras] += rest;
  }
  return parts;
}

std::pair<int64_t, int64_t> FactorPairNearestSqrt(int64_t n) {
  KORVEX_CHECK(n > 0);
  // Stepping down from the root ends at 1 at the latest, since 1 divides every n. For 12 it stops
  // at 3, for 7 at 1.
  int64_t c =
      static_cast<int64_t>(std::floor(std::sqrt(static_cast<double>(n))));
  while (n % c != 0) --c;
  return {c, n / c};
}

int64_t SplitFactor(int64_t a, int64_t s) {
  if (a <= s) return a;
  const int64_t q = a / s;
  const int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(a)));
  // A larger i gives a smaller a / i, so the first hit is the largest factor. For 100 and 32 the
  // search runs from 3 to 10 and stops at 4, giving 25.
  for (int64_t i = q; i <= r; ++i) {
    if (a % i == 0) return a / i;
  }
  return 1;
}

int64_t LargestDivisorAtMost(int64_t a, int64_t m) {
  KORVEX_CHECK(a > 0 && m > 0);
  if (a <= m) return a;
  // Rounding up guarantees a / i <= m: 40 over 32 starts at 2 and gives 20.
  const int64_t q = (a + m - 1) / m;
  const int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(a)));
  for (int64_t i = q; i <= r; ++i) {
    if (a % i == 0) return a / i;
  }
  return 1;
}

std::pair<int64_t, int64_t> RationalApproximation(int64_t max, double x) {
  if (std::isinf(x)) return {x > 0 ? 1 : -1, 0};
  if (std::isnan(x) || max <= 0) return {0, 0};
  // Working on a value c in [0, 1] keeps p <= q for each convergent, so the loop need only hold q
  // to `max`.
  const bool inverted = std::fabs(x) > 1;
  const double c = inverted ? 1 / std::fabs(x) : std::fabs(x);

  // Convergents p/q, with the one before kept as p_prev/q_prev.
  int64_t p_prev2 = 0, p_prev = 1, q_prev2 = 1, q_prev = 0;
  double l = c;
  // The bound keeps the cast to int32_t in range, as the reciprocal of a tiny remainder can be
  // huge.
  while (l <= 2147483647.0) {
    const int64_t a = static_cast<int32_t>(l);
    const int64_t q = q_prev2 + a * q_prev;
    if (q > max) break;
    const int64_t p = p_prev2 + a * p_prev;
    p_prev2 = p_prev;
    p_prev = p;
    q_prev2 = q_prev;
    q_prev = q;
    // No remainder is left, so c is matched and the next reciprocal would divide by zero.
    if (l == static_cast<double>(a)) break;
    l = 1 / (l - static_cast<double>(a));
  }
  const int64_t p = p_prev, q = q_prev;
  const int64_t p_before = p_prev2, q_before = q_prev2;

  constexpr int64_t kUnbounded = std::numeric_limits<int64_t>::max();
  const int64_t j_p = p == 0 ? kUnbounded : (max - p_before) / p;
  const int64_t j_q = q == 0 ? kUnbounded : (max - q_before) / q;
  // Takes the largest j that keeps both terms within `max`. For x = 2.5 and max = 3, c is 0.4, the
  // convergent is 1/2 and the one before is 0/1; j = 1 gives 1/3, which is nearer and is returned
  // swapped as 3/1.
  const int64_t j = std::min(j_p, j_q);
  const int64_t semi_p = p_before + j * p, semi_q = q_before + j * q;

  int64_t numerator = p, denominator = q;
  const double convergent_distance =
      std::fabs(c - static_cast<double>(p) / static_cast<double>(q));
  const double semi_distance =
      std::fabs(c - static_cast<double>(semi_p) / static_cast<double>(semi_q));
  if (!(convergent_distance <= semi_distance)) {
    numerator = semi_p;
    denominator = semi_q;
  }
  if (inverted) std::swap(numerator, denominator);
  if (x < 0) numerator = -numerator;
  return {numerator, denominator};
}

}  // namespace korvex::model
