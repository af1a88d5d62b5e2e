/*
 * Supplies the factory that connects the block allocations to the real solvers; each call of
 * either function creates a new allocator owned by the caller.
 */
#include "tiles/wide_memory/solver_allocators.h"

#include "memory/ilp_memory_allocator.h"
#include "memory/knapsack_memory_allocator.h"

namespace korvex::tiles {

SolverAllocatorFactory RealSolverAllocators() {
  SolverAllocatorFactory factory;
  factory.placement = [](int32_t capacity, int32_t mode, int32_t workers,
                         int32_t time_limit_ms, int32_t setting) {
    // Arguments are forwarded unchanged. Neither lambda captures anything, so the factory can be
    // copied and kept without lifetime concerns.
    return std::make_unique<memory::IlpMemoryAllocator>(capacity, mode, workers,
                                                        time_limit_ms, setting);
  };
  factory.knapsack = [](int32_t capacity, int32_t workers,
                        int32_t time_limit_ms) {
    return std::make_unique<memory::KnapsackMemoryAllocator>(capacity, workers,
                                                             time_limit_ms);
  };
  return factory;
}

}  // namespace korvex::tiles
