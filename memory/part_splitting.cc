/*
 * Cuts a non-negative total into per-part counts that add up to it again, in three stateless ways
 * that differ in the granule kept and in which part takes the remainder.
 */
#include "memory/part_splitting.h"

#include <algorithm>

#include "support/check.h"

namespace korvex {
namespace {

int32_t ReverseBits(int32_t value, int32_t bits) {
  int32_t reversed = 0;
  for (int32_t b = 0; b < bits; ++b) {
    reversed = (reversed << 1) | ((value >> b) & 1);
  }
  return reversed;
}

}  // namespace

std::vector<int32_t> SplitIntoLog2AlignedParts(int32_t total, int32_t parts) {
  KORVEX_CHECK(parts > 0 && total >= 0);
  std::vector<int32_t> counts(parts, total / parts);
  int32_t bits = 0;
  while ((1 << bits) < parts) ++bits;
  int32_t remainder = total % parts;
  for (int32_t counter = 0; remainder > 0; ++counter) {
    // The 2^bits counters reverse to distinct indices that cover every part, and the remainder is
    // below parts, so the loop ends within this bound.
    KORVEX_CHECK(counter < (1 << bits));
    const int32_t part = ReverseBits(counter, bits);
    if (part >= parts) continue;
    ++counts[part];
    --remainder;
  }
  return counts;
}

std::vector<int32_t> SplitEvenlyWithRemainder(int32_t total, int32_t parts,
                                              int32_t granule) {
  KORVEX_CHECK(parts > 0 && granule > 0 && total >= 0);
  std::vector<int32_t> counts(parts, 0);
  // A total of 0 would make per 0 and the division by it undefined.
  if (total == 0) return counts;
  const int64_t block = int64_t{parts} * granule;
  const int32_t per =
      static_cast<int32_t>(granule * ((total + block - 1) / block));
  const int32_t full = total / per;
  for (int32_t i = 0; i < full && i < parts; ++i) counts[i] = per;
  // full reaches parts only when total % per is 0, so the clamp just keeps the index in range.
  counts[std::min(full, parts - 1)] += total % per;
  return counts;
}

std::vector<int32_t> SplitIntoAlignedParts(int32_t total, int32_t parts,
                                           int32_t granule) {
  KORVEX_CHECK(parts > 0 && granule > 0 && total >= 0);
  const int32_t base = granule * (total / (parts * granule));
  std::vector<int32_t> counts(parts, base);
  const int32_t rest = total - base * parts;
  const int32_t whole = rest / granule;
  for (int32_t i = 0; i < whole; ++i) counts[i] += granule;
  const int32_t fraction = rest % granule;
  if (fraction > 0) {
    // 14 in 3 parts by 4: base 4, fraction 2, so 4, 4, 6.
    counts[base == 0 ? std::min(whole, parts - 1) : parts - 1] += fraction;
  }
  return counts;
}

}  // namespace korvex
