/*
 * Builds the integer program that places buffers and checks the rows it yields, leaving the
 * overlap constraints, objective and solve to subclasses. AddBuffer gives each buffer a base
 * variable and files it under the steps it lives through. OverlappingPairs finds the pairs that
 * compete for rows, and AddOrderRows ties two buffers together through one binary. After a solve,
 * BaseRow turns variables back into rows. Pairs are indices into buffers_, so they cover only the
 * buffers added so far.
 */
#include "memory/memory_allocator.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "absl/strings/str_format.h"
#include "config/compiler_option_values.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::memory {

MemoryAllocator::MemoryAllocator(int32_t capacity, int32_t num_search_workers,
                                 int32_t time_limit_ms)
    : capacity_(capacity),
      solver_("MemoryAllocator Integer Programming Solver"),
      time_limit_ms_(time_limit_ms) {
  parameter_status_ = solver_.SetParameterText(
      absl::StrFormat("num_search_workers:%d", num_search_workers));
  solver_.SetTimeLimit(SolverTimeLimit(time_limit_ms));
}

MemoryAllocator::~MemoryAllocator() = default;

void MemoryAllocator::AddBuffer(const BufferLifetime& buffer) {
  KORVEX_CHECK(capacity_ >= buffer.rows);
  KORVEX_CHECK(buffer.last_step - buffer.first_step + 1 > 0);
  // Steps index the step lists.
  KORVEX_CHECK(buffer.first_step >= 0);
  KORVEX_CHECK(buffer.rows > 0);
  KORVEX_CHECK(buffer.alignment >= 1);
  KORVEX_CHECK(ids_.insert(buffer.id).second);

  // The base counts alignment units, and the division rounds down so that the buffer ends within
  // the capacity. With capacity 10, 3 rows and alignment 4 the upper bound is 7 / 4 = 1: base row
  // 4 ends before row 7, while base row 8 would need 11 rows.
  solver::Variable* base = solver_.MakeIntVar(
      0, (capacity_ - buffer.rows) / buffer.alignment, buffer.id);
  buffers_.push_back({buffer, base});
  KORVEX_VLOG(3) << absl::StrFormat(
      "Var:%s, Adding id %s between %s (%d rows, %d alignment)", base->name(),
      buffer.id, LifetimeText(buffer), buffer.rows, buffer.alignment);

  if (static_cast<int64_t>(step_lists_.size()) <= buffer.last_step) {
    step_lists_.resize(static_cast<size_t>(buffer.last_step) + 1);
  }
  for (int32_t step = buffer.first_step; step <= buffer.last_step; ++step) {
    step_lists_[step].push_back(buffer);
  }
}

std::vector<std::pair<size_t, size_t>> MemoryAllocator::OverlappingPairs()
    const {
  std::vector<size_t> all(buffers_.size());
  std::iota(all.begin(), all.end(), 0);
  return OverlappingPairsAmong(all);
}

std::vector<std::pair<size_t, size_t>> MemoryAllocator::OverlappingPairsAmong(
    const std::vector<size_t>& indices) const {
  // A sweep by first step: a buffer overlaps exactly the earlier-starting
  // ones still alive at its first step. Lifetimes are never empty.
  std::vector<size_t> by_start = indices;
  std::stable_sort(by_start.begin(), by_start.end(), [&](size_t a, size_t b) {
    return buffers_[a].buffer.first_step < buffers_[b].buffer.first_step;
  });
  // Standard heaps keep the largest element in front, so the comparison is reversed to bring up
  // the smallest last step.
  auto ends_later = [&](size_t a, size_t b) {
    return buffers_[a].buffer.last_step > buffers_[b].buffer.last_step;
  };
  // A heap of the buffers alive so far, the one ending first on top.
  std::vector<size_t> alive;
  std::vector<std::pair<size_t, size_t>> pairs;
  for (size_t index : by_start) {
    const BufferLifetime& buffer = buffers_[index].buffer;
    // Last steps are inclusive, so a buffer ending at the very step where this one starts still
    // pairs with it. Lifetimes [0, 2], [1, 1] and [2, 3] give (0, 1) and (0, 2): the third drops
    // the second but meets the first.
    while (!alive.empty() &&
           buffers_[alive.front()].buffer.last_step < buffer.first_step) {
      std::pop_heap(alive.begin(), alive.end(), ends_later);
      alive.pop_back();
    }
    for (size_t other : alive) {
      pairs.emplace_back(std::min(index, other), std::max(index, other));
    }
    alive.push_back(index);
    std::push_heap(alive.begin(), alive.end(), ends_later);
  }
  std::sort(pairs.begin(), pairs.end());
  return pairs;
}

MemoryAllocator::OrderRows MemoryAllocator::AddOrderRows(size_t i, size_t j,
                                                         double first_lower,
                                                         double first_upper,
                                                         double second_lower,
                                                         double second_upper) {
  const Entry& a = buffers_[i];
  const Entry& b = buffers_[j];
  OrderRows rows;
  rows.binary = solver_.MakeIntVar(
      0, 1, absl::StrFormat("Binary(%s, %s)", a.buffer.id, b.buffer.id));
  binaries_.push_back(rows.binary);
  rows.first = solver_.MakeRowConstraint(
      first_lower, first_upper,
      absl::StrFormat("Condition0(%s, %s)", a.buffer.id, b.buffer.id));
  // The row reads base row of b - base row of a + capacity * binary. Take capacity 10, 3 rows for
  // a and a lower bound of 3: binary 0 demands that b start at least 3 rows above a, while binary
  // 1 relaxes this to -7, which always holds because a starts at row 7 at the latest.
  rows.first->SetCoefficient(a.base, -a.buffer.alignment);
  rows.first->SetCoefficient(b.base, b.buffer.alignment);
  rows.first->SetCoefficient(rows.binary, capacity_);
  rows.second = solver_.MakeRowConstraint(
      second_lower, second_upper,
      absl::StrFormat("Condition1(%s, %s)", a.buffer.id, b.buffer.id));
  rows.second->SetCoefficient(a.base, a.buffer.alignment);
  rows.second->SetCoefficient(b.base, -b.buffer.alignment);
  rows.second->SetCoefficient(rows.binary, -capacity_);
  constraints_.push_back(rows.first);
  constraints_.push_back(rows.second);
  return rows;
}

int32_t MemoryAllocator::BaseRow(const Entry& entry) {
  // The solver returns a double, so it is rounded before scaling: 1.9999999 at alignment 4 gives
  // row 8, where a plain cast of the product would give 7.
  return static_cast<int32_t>(std::round(entry.base->solution_value()) *
                              entry.buffer.alignment);
}

absl::Status MemoryAllocator::CheckSharedRows(
    const std::vector<size_t>& placed) const {
  for (const auto& [a, b] : OverlappingPairsAmong(placed)) {
    const Entry& i = buffers_[a];
    const Entry& j = buffers_[b];
    const int32_t base_i = BaseRow(i);
    const int32_t base_j = BaseRow(j);
    // Ranges are half-open here, so buffers that merely touch pass: rows 0 to 3 and a base of 4 do
    // not collide.
    if ((base_i <= base_j && base_j < base_i + i.buffer.rows) ||
        (base_j <= base_i && base_i < base_j + j.buffer.rows)) {
      return absl::ResourceExhaustedError(absl::StrFormat(
          "Memory allocation algorithm looks suspicious between %s [%d:%d] "
          "and %s [%d:%d]",
          i.buffer.id, base_i, base_i + i.buffer.rows - 1, j.buffer.id, base_j,
          base_j + j.buffer.rows - 1));
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::memory
