#ifndef KORVEX_TILES_WIDE_MEMORY_SOLVER_ALLOCATORS_H_
#define KORVEX_TILES_WIDE_MEMORY_SOLVER_ALLOCATORS_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "memory/memory_allocator.h"

// How the block allocations make their integer-programming allocators: the
// real ones by default; tests hand in allocators that place or fail as they
// are told.

namespace korvex::tiles {

struct SolverAllocatorFactory {
  // The placement allocator (capacity, objective mode, search workers, time
  // limit in ms, last setting).
  std::function<std::unique_ptr<memory::MemoryAllocator>(
      int32_t capacity, int32_t mode, int32_t num_search_workers,
      int32_t time_limit_ms, int32_t setting)>
      placement;
  // The knapsack allocator (capacity, search workers, time limit in ms).
  std::function<std::unique_ptr<memory::MemoryAllocator>(
      int32_t capacity, int32_t num_search_workers, int32_t time_limit_ms)>
      knapsack;
};

// IlpMemoryAllocator and KnapsackMemoryAllocator.
SolverAllocatorFactory RealSolverAllocators();

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_WIDE_MEMORY_SOLVER_ALLOCATORS_H_
