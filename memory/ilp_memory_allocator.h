#ifndef KORVEX_MEMORY_ILP_MEMORY_ALLOCATOR_H_
#define KORVEX_MEMORY_ILP_MEMORY_ALLOCATOR_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "memory/buffer_lifetime.h"
#include "memory/memory_allocator.h"
#include "solver/variable.h"

namespace korvex::memory {

// Places every buffer. Each pair of buffers alive together gets a binary
// that puts one above the other, with the capacity as big-M; the variable
// "FinalCapacity" lies above every buffer and is minimised.
class IlpMemoryAllocator : public MemoryAllocator {
 public:
  // The mode that takes any placement that fits instead of the lowest.
  static constexpr int32_t kAnyFittingPlacement = 1;

  // `setting` is kept with the allocator for its callers.
  IlpMemoryAllocator(int32_t capacity, int32_t mode, int32_t num_search_workers,
                     int32_t time_limit_ms, int32_t setting);

  // A placement of every buffer (by id) to start the search from; one that
  // misses a buffer or leaves the capacity is not used. Ignored after the
  // model is built.
  void SetStartingPlacement(const AllocationMap& placement);

  // Builds the model on the first call only. Refuses buffers with a fixed
  // base and more rows alive at one step than the capacity.
  absl::StatusOr<int32_t> Solve(AllocationMap* map) override;

  // Solve's status, for callers that need only to know that a placement
  // exists. In the any-fitting mode a starting placement that meets every
  // row of the model already is one (the search, handed it, could only
  // give it back), so the search runs only without one. Such a start is
  // checked against the buffers themselves, before any model is built: the
  // model holds two rows for every pair of buffers alive together, which
  // for thousands of buffers took minutes to build only to be met.
  absl::Status PlacementExists();

  int32_t mode() const { return mode_; }
  int32_t setting() const { return setting_; }
  // Null until the first Solve builds the model.
  const solver::Variable* final_capacity() const { return final_capacity_; }

 protected:
  void AddOverlapConstraints() override;
  absl::Status AddObjective() override;
  absl::Status CheckSolution() override;
  absl::Status CheckOverlaps() override;

 private:
  // The model, built once, and the first checks of Solve.
  absl::Status BuildModel();
  // The first checks of Solve, which need no model.
  absl::Status CheckBuffersAndParameters() const;
  // Whether the starting placement puts every buffer aligned inside the
  // capacity, apart from every buffer alive at the same time: the bounds
  // and rows of the model, met without building it.
  bool StartingPlacementFits() const;
  // The solver's start from a starting placement, when it fits.
  void HintStartingPlacement();
  // Whether the start given the solver meets every bound and row.
  bool StartMeetsModel() const;

  solver::Variable* final_capacity_ = nullptr;
  // The buffer pair each binary orders, in binary order.
  std::vector<std::pair<size_t, size_t>> ordered_pairs_;
  AllocationMap starting_placement_;
  // The start handed to the solver, by variable; empty without one.
  std::vector<std::pair<const solver::Variable*, double>> start_;
  int32_t mode_;
  bool built_ = false;
  int32_t setting_;
};

}  // namespace korvex::memory

#endif  // KORVEX_MEMORY_ILP_MEMORY_ALLOCATOR_H_
