#ifndef KORVEX_TILES_WIDE_MEMORY_HYBRID_BLOCK_ALLOCATOR_H_
#define KORVEX_TILES_WIDE_MEMORY_HYBRID_BLOCK_ALLOCATOR_H_

#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "memory/buffer_lifetime.h"
#include "tiles/wide_memory/block_allocator.h"
#include "tiles/wide_memory/solver_allocators.h"

namespace korvex::tiles {

// The fallback when the skyline packer fails: the blocks live where memory
// is over 95% full are placed exactly by the integer-programming allocator
// under a time limit, the rest greedily into the gaps left, largest area
// first, each into the gap it fills best. Blocks the greedy pass cannot
// place join the exact set and the allocation is tried again, at most ten
// times; a failed solve only lengthens the time limit by half. Fixed
// addresses are ignored. A block with more rows than the capacity fails the
// allocation before any solver is built.
class HybridBlockAllocator : public BlockAllocatorBase {
 public:
  static constexpr int kTrials = 10;

  HybridBlockAllocator(int32_t capacity,
                       SolverAllocatorFactory solvers = RealSolverAllocators());

  void AddBlock(const memory::BufferLifetime& block) override;
  absl::StatusOr<int32_t> Allocate(memory::AllocationMap* map) override;

  int32_t time_limit_ms() const { return time_limit_ms_; }

 private:
  // The indices of the blocks the trial could not place, or the solver's
  // failure.
  absl::StatusOr<std::vector<int32_t>> RunTrial(
      const std::vector<int32_t>& critical);

  int32_t capacity_;
  SolverAllocatorFactory solvers_;
  int32_t high_water_ = 0;
  int32_t time_limit_ms_ = 1000;
  std::vector<memory::BufferLifetime> blocks_;
  memory::AllocationMap addresses_;
  // Per step: the rows live at it and the blocks live at it.
  std::vector<int32_t> usage_;
  std::vector<std::vector<int32_t>> live_;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_WIDE_MEMORY_HYBRID_BLOCK_ALLOCATOR_H_
