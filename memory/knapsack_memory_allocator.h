#ifndef KORVEX_MEMORY_KNAPSACK_MEMORY_ALLOCATOR_H_
#define KORVEX_MEMORY_KNAPSACK_MEMORY_ALLOCATOR_H_

#include <cstdint>
#include <map>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "memory/buffer_lifetime.h"
#include "memory/memory_allocator.h"
#include "solver/variable.h"

namespace korvex::memory {

// Chooses the buffers with the most rows that fit together and places only
// them; the others get no entry in the map. Fixed bases are ignored.
class KnapsackMemoryAllocator : public MemoryAllocator {
 public:
  KnapsackMemoryAllocator(int32_t capacity, int32_t num_search_workers,
                          int32_t time_limit_ms);

  // Returns the span from the lowest chosen base to the last row of the
  // highest chosen buffer; 0 without buffers. Builds the model on every
  // call, so call it once.
  absl::StatusOr<int32_t> Solve(AllocationMap* map) override;

 protected:
  void AddOverlapConstraints() override;
  absl::Status AddObjective() override;
  absl::Status CheckSolution() override;
  absl::Status CheckOverlaps() override;

 private:
  // One 0/1 variable per buffer: 1 when chosen.
  void AddSelectionVariables();
  // Each chosen buffer ends inside the capacity.
  void AddBaseAddressConstraints();
  bool Chosen(const Entry& entry) const;

  std::map<std::string, solver::Variable*> selection_;
};

}  // namespace korvex::memory

#endif  // KORVEX_MEMORY_KNAPSACK_MEMORY_ALLOCATOR_H_
