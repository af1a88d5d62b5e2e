#ifndef KORVEX_EMIT_BANDWIDTH_MODE_SELECTOR_H_
#define KORVEX_EMIT_BANDWIDTH_MODE_SELECTOR_H_

// How many narrow-memory rows one transfer step may move. Chips with a
// high-bandwidth narrow path move `high_bandwidth_rows` rows per step when
// the buffer's slice starts on such a row group and its data runs on in
// whole groups; every other slice moves `normal_rows` per step.

#include <cstdint>

#include "model/shapes/memory_buffer.h"

namespace korvex::emit {

struct BandwidthModeSelector {
  // Whether the slice may be moved in high-bandwidth steps: always when
  // those are not larger than the normal ones; otherwise the slice must
  // start on a row group and cover whole groups as far as it is
  // contiguous. A slice that does not start on a whole row is fatal.
  bool IsHighBandwidthAligned(const model::MemoryBuffer& buffer) const;
  // The rows per step for the buffer. When not `enabled` the value is
  // halved until it divides the rows of the slice's contiguous part.
  int32_t RowsFor(const model::MemoryBuffer& buffer) const;
  // Whether a ring transfer may write the buffer in high-bandwidth steps
  // directly: an enabled selector and an aligned slice.
  bool HasSecond(const model::MemoryBuffer& buffer) const;
  // The largest rows per step, at most the aligned or normal step, that
  // the rows of the slice's contiguous part fill exactly: halved while it
  // does not divide them, and 1 at once below 4.
  int32_t Value(const model::MemoryBuffer& buffer) const;

  int32_t normal_rows = 1;
  int32_t high_bandwidth_rows = 1;
  bool enabled = false;
};

// The rows that the contiguous leading part of the buffer's slice takes:
// z, then each further dimension while the ones inside it span the whole
// allocation, rounded up to rows.
int32_t ContiguousSliceRows(const model::MemoryBuffer& buffer);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_BANDWIDTH_MODE_SELECTOR_H_
