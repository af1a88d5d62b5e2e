#ifndef KORVEX_BENCH_FIRST_FIT_PLACEMENT_H_
#define KORVEX_BENCH_FIRST_FIT_PLACEMENT_H_

#include <cstdint>
#include <vector>

#include "memory/buffer_lifetime.h"

namespace korvex::bench {

// The yardstick for the placement solver's fragmentation: buffers taken in
// order of their first step, each put at the lowest aligned row where it
// meets no buffer already placed and alive with it. Returns the rows used.
int32_t FirstFitPlacement(const std::vector<memory::BufferLifetime>& buffers,
                          memory::AllocationMap* map);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_FIRST_FIT_PLACEMENT_H_
