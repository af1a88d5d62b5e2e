#ifndef KORVEX_MODEL_NUMERIC_WRAPPING_ARITHMETIC_H_
#define KORVEX_MODEL_NUMERIC_WRAPPING_ARITHMETIC_H_

// Fixed-width signed integer arithmetic that wraps as two's complement
// instead of overflowing: estimates that are defined on 32-bit integers keep
// their results whatever the sizes they are given. The arithmetic goes
// through the unsigned type, so nothing here is undefined behaviour.

#include <limits>
#include <optional>
#include <type_traits>

namespace korvex::model {

template <typename T>
using EnableIfSignedInteger =
    std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>>;

template <typename T, typename = EnableIfSignedInteger<T>>
constexpr T WrappingAdd(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
}

template <typename T, typename = EnableIfSignedInteger<T>>
constexpr T WrappingSub(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) - static_cast<U>(b));
}

template <typename T, typename = EnableIfSignedInteger<T>>
constexpr T WrappingMul(T a, T b) {
  using U = std::make_unsigned_t<T>;
  return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
}

// The truncating quotient; the lowest value over -1 wraps to itself.
// nullopt for a zero divisor.
template <typename T, typename = EnableIfSignedInteger<T>>
constexpr std::optional<T> WrappingDivide(T a, T b) {
  if (b == 0) return std::nullopt;
  if (b == -1) return WrappingSub(T{0}, a);
  return a / b;
}

// The truncating quotient, raised by one when the remainder is not zero and
// the operands have the same sign. nullopt for a zero divisor.
template <typename T, typename = EnableIfSignedInteger<T>>
constexpr std::optional<T> WrappingCeilDivide(T a, T b) {
  const std::optional<T> q = WrappingDivide(a, b);
  if (!q.has_value()) return std::nullopt;
  const bool exact = WrappingMul(*q, b) == a;
  return (!exact && (a < 0) == (b < 0)) ? WrappingAdd(*q, T{1}) : *q;
}

// The quotient rounded towards minus infinity. nullopt for a zero divisor.
template <typename T, typename = EnableIfSignedInteger<T>>
constexpr std::optional<T> WrappingFloorDivide(T a, T b) {
  const std::optional<T> q = WrappingDivide(a, b);
  if (!q.has_value()) return std::nullopt;
  const bool exact = WrappingMul(*q, b) == a;
  return (!exact && (a < 0) != (b < 0)) ? WrappingSub(*q, T{1}) : *q;
}

// The smallest multiple of b not below a (a itself when b divides it).
// nullopt for a zero b.
template <typename T, typename = EnableIfSignedInteger<T>>
constexpr std::optional<T> WrappingRoundUp(T a, T b) {
  const T step = b < 0 ? WrappingSub(T{0}, b) : b;
  const std::optional<T> q = WrappingCeilDivide(a, step);
  if (!q.has_value()) return std::nullopt;
  return WrappingMul(*q, step);
}

}  // namespace korvex::model

#endif  // KORVEX_MODEL_NUMERIC_WRAPPING_ARITHMETIC_H_
