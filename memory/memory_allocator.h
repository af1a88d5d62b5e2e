#ifndef KORVEX_MEMORY_MEMORY_ALLOCATOR_H_
#define KORVEX_MEMORY_MEMORY_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "memory/buffer_lifetime.h"
#include "solver/constraint.h"
#include "solver/solver.h"
#include "solver/variable.h"

namespace korvex::memory {

// Gives buffers base rows in a memory of `capacity` rows so that no two
// buffers alive at one step share a row, by stating the placement as an
// integer program. Use once: construct, AddBuffer per buffer, Solve, read
// the map.
class MemoryAllocator {
 public:
  // One buffer and the variable of its base in alignment units.
  struct Entry {
    BufferLifetime buffer;
    solver::Variable* base;
  };

  // `time_limit_ms` 0 means no limit.
  MemoryAllocator(int32_t capacity, int32_t num_search_workers,
                  int32_t time_limit_ms);
  MemoryAllocator(const MemoryAllocator&) = delete;
  MemoryAllocator& operator=(const MemoryAllocator&) = delete;
  virtual ~MemoryAllocator();

  // Adds a buffer of at least one row and at most the capacity, with a
  // non-empty lifetime from a step of at least 0, an alignment of at least 1
  // and a new id; anything else is a broken contract and fatal.
  void AddBuffer(const BufferLifetime& buffer);

  // Places buffers, writes their base rows into `map` (other entries stay)
  // and returns the rows used. On failure `map` is untouched.
  virtual absl::StatusOr<int32_t> Solve(AllocationMap* map) = 0;

  int32_t capacity() const { return capacity_; }
  const solver::Solver& solver() const { return solver_; }
  const std::vector<Entry>& buffers() const { return buffers_; }
  const std::vector<solver::Constraint*>& constraints() const {
    return constraints_;
  }
  const std::vector<solver::Variable*>& binaries() const { return binaries_; }

 protected:
  virtual void AddOverlapConstraints() = 0;
  virtual absl::Status AddObjective() = 0;
  virtual absl::Status CheckSolution() = 0;
  virtual absl::Status CheckOverlaps() = 0;

  // Index pairs i < j, in AddBuffer order, of buffers with overlapping
  // lifetimes.
  std::vector<std::pair<size_t, size_t>> OverlappingPairs() const;
  // The same among `indices` (ascending): pairs of their values.
  std::vector<std::pair<size_t, size_t>> OverlappingPairsAmong(
      const std::vector<size_t>& indices) const;

  // The binary that orders buffers i and j and its two rows, appended to
  // binaries and constraints. Each row holds -+alignment on the bases and
  // +-capacity on the binary, so that with the binary 0 the first row can
  // keep j above i and with 1 the second can keep i above j; the bounds
  // decide.
  struct OrderRows {
    solver::Variable* binary;
    solver::Constraint* first;
    solver::Constraint* second;
  };
  OrderRows AddOrderRows(size_t i, size_t j, double first_lower,
                         double first_upper, double second_lower,
                         double second_upper);
  // The solved base row of a buffer.
  static int32_t BaseRow(const Entry& entry);
  // The first pair among `placed` (indices into buffers, ascending) that is
  // alive at one step on shared rows, as an error.
  absl::Status CheckSharedRows(const std::vector<size_t>& placed) const;

  int32_t time_limit_ms() const { return time_limit_ms_; }
  // Whether the worker count was usable; a bad one fails Solve.
  const absl::Status& parameter_status() const { return parameter_status_; }
  solver::Solver& mutable_solver() { return solver_; }
  std::vector<solver::Constraint*>& mutable_constraints() {
    return constraints_;
  }
  std::vector<solver::Variable*>& mutable_binaries() { return binaries_; }
  // Entry t lists the buffers alive at step t.
  const std::vector<std::vector<BufferLifetime>>& step_lists() const {
    return step_lists_;
  }

 private:
  int32_t capacity_;
  solver::Solver solver_;
  std::vector<Entry> buffers_;
  absl::flat_hash_set<std::string> ids_;
  std::vector<solver::Constraint*> constraints_;
  std::vector<solver::Variable*> binaries_;
  std::vector<std::vector<BufferLifetime>> step_lists_;
  int32_t time_limit_ms_;
  absl::Status parameter_status_;
};

}  // namespace korvex::memory

#endif  // KORVEX_MEMORY_MEMORY_ALLOCATOR_H_
