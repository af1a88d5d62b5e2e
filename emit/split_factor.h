#ifndef KORVEX_EMIT_SPLIT_FACTOR_H_
#define KORVEX_EMIT_SPLIT_FACTOR_H_

// How many equal parts a memory transfer splits into: the larger count
// where the buffer's rows line up with it, else the smaller, optionally
// reduced to a divisor of the buffer's contiguous rows.

#include <cstdint>

#include "model/shapes/memory_buffer.h"

namespace korvex::emit {

struct SplitFactor {
  int32_t minimum = 1;
  int32_t maximum = 1;
  // When false, the chosen count is reduced to a divisor of the rows.
  bool exact = false;

  // Whether the buffer's first row and lines allow the maximum. A slice
  // offset that is not whole rows is fatal.
  bool CanUseMaximum(const model::MemoryBuffer& buffer) const;
  int32_t Select(const model::MemoryBuffer& buffer) const;
  // LargestDividingFactor of the count Select starts from.
  int32_t SelectDivisor(const model::MemoryBuffer& buffer) const;
  // Whether an exact factor reaches its maximum on the buffer.
  bool ReachesMaximum(const model::MemoryBuffer& buffer) const;
};

// `count` halved until it divides the rows of the slice's contiguous run
// (1 once the count is 3 or less); counts below 2 are returned unchanged.
int32_t LargestDividingFactor(const model::MemoryBuffer& buffer, int32_t count);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_SPLIT_FACTOR_H_
