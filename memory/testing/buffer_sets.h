#ifndef KORVEX_MEMORY_TESTING_BUFFER_SETS_H_
#define KORVEX_MEMORY_TESTING_BUFFER_SETS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "memory/buffer_lifetime.h"

// Buffer sets and placement checks for allocator tests and benchmarks.

namespace korvex::memory::testing {

BufferLifetime MakeBuffer(std::string id, int32_t first_step, int32_t last_step,
                          int32_t rows, int32_t alignment = 1);

// `count` buffers shaped like a memory plan of a layer chain: per step one
// output that its next layer reads (now and then a longer-lived skip
// connection) and sometimes a one-step scratch buffer, some of them aligned
// to 4 rows. The same seed gives the same set.
std::vector<BufferLifetime> PlannerLikeBuffers(int count, uint32_t seed);

// The most rows alive at one step.
int32_t PeakRows(const std::vector<BufferLifetime>& buffers);

// How many pairs of buffers are alive at a common step.
int64_t OverlappingPairCount(const std::vector<BufferLifetime>& buffers);

// "" when `map` places every buffer aligned, inside [0, capacity) and apart
// from every buffer alive with it; otherwise the first fault found.
std::string PlacementFault(const std::vector<BufferLifetime>& buffers,
                           const AllocationMap& map, int32_t capacity);

}  // namespace korvex::memory::testing

#endif  // KORVEX_MEMORY_TESTING_BUFFER_SETS_H_
