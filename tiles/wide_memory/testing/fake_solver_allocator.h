/*
 * Replaces the solvers behind a SolverAllocatorFactory with scripted ones. Every allocator a
 * factory makes shares one script, so failures and answers are used up in order across trials, and
 * the records show all solves together. Solve records its inputs first, then fails or places the
 * buffers. The script is held by plain pointer and must outlive the factory and its allocators.
 */
#ifndef KORVEX_TILES_WIDE_MEMORY_TESTING_FAKE_SOLVER_ALLOCATOR_H_
#define KORVEX_TILES_WIDE_MEMORY_TESTING_FAKE_SOLVER_ALLOCATOR_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "memory/memory_allocator.h"
#include "tiles/wide_memory/solver_allocators.h"

// Integer-programming allocators that place by first fit, or fail, as the
// test says, and record how they were made and used.

namespace korvex::tiles::testing {

struct FakeSolverScript {
  // Solves to fail before placing (RESOURCE_EXHAUSTED "solver failed").
  int failures = 0;
  // Bases to give, one map per successful solve in turn; buffers a map
  // leaves out are placed by first fit around the given ones.
  std::vector<memory::AllocationMap> answers;
  // Recorded per solve: the time limit, the mode and the buffer ids.
  std::vector<int32_t> time_limits;
  // Knapsack solves are recorded here too, with mode 0.
  std::vector<int32_t> modes;
  std::vector<std::vector<std::string>> buffers;
  int knapsack_solves = 0;
};

class FakeSolverAllocator : public memory::MemoryAllocator {
 public:
  FakeSolverAllocator(FakeSolverScript* script, int32_t capacity, int32_t mode,
                      int32_t time_limit_ms, bool knapsack)
      : memory::MemoryAllocator(capacity, 1, time_limit_ms),
        script_(script),
        mode_(mode),
        time_limit_ms_(time_limit_ms),
        knapsack_(knapsack) {}

  // First fit in AddBuffer order; the knapsack keeps the buffers that fit.
  absl::StatusOr<int32_t> Solve(memory::AllocationMap* map) override {
    if (knapsack_) ++script_->knapsack_solves;
    // Recording comes before the failure check, so failed solves show up with their time limits
    // and buffers. A failed solve does not use up an answer.
    script_->time_limits.push_back(time_limit_ms_);
    script_->modes.push_back(mode_);
    std::vector<std::string> ids;
    for (const Entry& entry : buffers()) ids.push_back(entry.buffer.id);
    script_->buffers.push_back(ids);
    if (script_->failures > 0) {
      --script_->failures;
      return absl::ResourceExhaustedError("solver failed");
    }
    struct Placed {
      const memory::BufferLifetime* buffer;
      int32_t base;
    };
    std::vector<Placed> placed;
    // Starting values at the opposite ends let the first placed buffer set both bounds.
    int32_t low = capacity(), high = 0;
    memory::AllocationMap answer;
    if (!script_->answers.empty()) {
      answer = script_->answers.front();
      script_->answers.erase(script_->answers.begin());
    }
    // Given bases go in first, whatever the buffer order, so that first fit works around them.
    // They are taken as they are, without a check for overlap, alignment or capacity.
    for (const Entry& entry : buffers()) {
      auto it = answer.find(entry.buffer.id);
      if (it == answer.end()) continue;
      placed.push_back({&entry.buffer, it->second});
      low = std::min(low, it->second);
      high = std::max(high, it->second + entry.buffer.rows);
    }
    for (const Entry& entry : buffers()) {
      const memory::BufferLifetime& b = entry.buffer;
      if (answer.contains(b.id)) continue;
      int32_t base = 0;
      // Each move can break the alignment or hit a buffer already passed, so the scan repeats
      // until nothing moves. With 3 rows taken at 0 and an alignment of 4, the base goes from 0 to
      // 3, then to 4. It ends because the base only rises.
      for (bool moved = true; moved;) {
        moved = false;
        base = (base + b.alignment - 1) / b.alignment * b.alignment;
        for (const Placed& p : placed) {
          if (memory::LifetimesOverlap(*p.buffer, b) &&
              base < p.base + p.buffer->rows && p.base < base + b.rows) {
            base = p.base + p.buffer->rows;
            moved = true;
          }
        }
      }
      // A buffer that does not fit is left out by the knapsack but fails the whole placement
      // solve. The caller's map is still unwritten at this point.
      if (base + b.rows > capacity()) {
        if (knapsack_) continue;
        return absl::ResourceExhaustedError("solver found no placement");
      }
      placed.push_back({&b, base});
      low = std::min(low, base);
      high = std::max(high, base + b.rows);
    }
    for (const Placed& p : placed) (*map)[p.buffer->id] = p.base;
    // The knapsack reports the span between its lowest and highest used rows, the placement the
    // highest row end: one buffer on rows 5..9 gives 5 and 10. The empty case is separate because
    // `high - low` would be minus the capacity.
    if (knapsack_) return placed.empty() ? 0 : high - low;
    return high;
  }

 protected:
  // Solve is replaced as a whole and calls none of these hooks, so they have nothing to do.
  void AddOverlapConstraints() override {}
  absl::Status AddObjective() override { return absl::OkStatus(); }
  absl::Status CheckSolution() override { return absl::OkStatus(); }
  absl::Status CheckOverlaps() override { return absl::OkStatus(); }

 private:
  FakeSolverScript* script_;
  int32_t mode_;
  int32_t time_limit_ms_;
  bool knapsack_;
};

// Worker counts and the placement setting are dropped, so a test cannot see them in the script.
inline SolverAllocatorFactory FakeSolverAllocators(FakeSolverScript* script) {
  SolverAllocatorFactory factory;
  factory.placement = [script](int32_t capacity, int32_t mode, int32_t,
                               int32_t time_limit_ms, int32_t) {
    return std::make_unique<FakeSolverAllocator>(script, capacity, mode,
                                                 time_limit_ms, false);
  };
  factory.knapsack = [script](int32_t capacity, int32_t, int32_t time_limit) {
    return std::make_unique<FakeSolverAllocator>(script, capacity, 0,
                                                 time_limit, true);
  };
  return factory;
}

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_WIDE_MEMORY_TESTING_FAKE_SOLVER_ALLOCATOR_H_
