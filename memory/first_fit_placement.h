#ifndef KORVEX_MEMORY_FIRST_FIT_PLACEMENT_H_
#define KORVEX_MEMORY_FIRST_FIT_PLACEMENT_H_

#include <cstdint>
#include <vector>

#include "memory/buffer_lifetime.h"

namespace korvex::memory {

// A quick placement: buffers taken in order of their first step, each put at
// the lowest aligned row where it meets no buffer already placed and alive
// with it. Returns the rows used. Lifetimes are non-empty and start at step
// 0 or later, as the allocators require. It starts the placement solver and is
// the yardstick of its fragmentation.
int32_t FirstFitPlacement(const std::vector<BufferLifetime>& buffers,
                          AllocationMap* map);

// The same, taking the largest buffers first (the longer lived first among
// equals), which packs big plans with few rows to spare far more tightly.
int32_t LargestFirstPlacement(const std::vector<BufferLifetime>& buffers,
                              AllocationMap* map);

}  // namespace korvex::memory

#endif  // KORVEX_MEMORY_FIRST_FIT_PLACEMENT_H_
