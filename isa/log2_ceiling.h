#ifndef KORVEX_ISA_LOG2_CEILING_H_
#define KORVEX_ISA_LOG2_CEILING_H_

#include <cstdint>

namespace korvex::isa {

// The smallest k with 2^k >= n: 0 for n = 1, 5 for 32, 4 for 9; -1 for 0.
constexpr int Log2Ceiling(uint64_t n) {
  if (n == 0) return -1;
  // The bit width of n - 1; the encoders ask this for every field.
  return n == 1 ? 0 : 64 - __builtin_clzll(n - 1);
}

// The encoded width of a field that holds n values. A count of 0 (an unset
// or empty configuration list) gives an empty field, never a negative width.
constexpr int FieldWidth(int64_t n) {
  return n <= 1 ? 0 : Log2Ceiling(static_cast<uint64_t>(n));
}

}  // namespace korvex::isa

#endif  // KORVEX_ISA_LOG2_CEILING_H_
