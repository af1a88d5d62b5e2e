/*
 * Solves a 0/1 integer program that picks the buffers with the greatest total rows that can sit
 * together inside the capacity. Solve creates a selection variable per buffer, adds the order rows
 * for overlapping pairs, the address rows and the objective, runs the solver, then re-checks the
 * rounded answer before it writes a base to the map. selection_, keyed by buffer id, ties these
 * steps together: the constraints scale a buffer's rows by its variable, and the objective and
 * both checks read the same variable.
 */
#include "memory/knapsack_memory_allocator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "absl/strings/str_format.h"
#include "solver/result_status.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::memory {

KnapsackMemoryAllocator::KnapsackMemoryAllocator(int32_t capacity,
                                                 int32_t num_search_workers,
                                                 int32_t time_limit_ms)
    : MemoryAllocator(capacity, num_search_workers, time_limit_ms) {}

bool KnapsackMemoryAllocator::Chosen(const Entry& entry) const {
  // Solver values are doubles, so 0.9999999 must be rounded before it is compared with 1. The
  // lookup needs AddSelectionVariables to have run.
  return std::round(selection_.at(entry.buffer.id)->solution_value()) == 1;
}

void KnapsackMemoryAllocator::AddSelectionVariables() {
  for (const Entry& entry : buffers()) {
    selection_[entry.buffer.id] = mutable_solver().MakeIntVar(
        0, 1, absl::StrFormat("Selection(%s)", entry.buffer.id));
  }
}

void KnapsackMemoryAllocator::AddOverlapConstraints() {
  const double c = capacity();
  for (const auto& [i, j] : OverlappingPairs()) {
    const BufferLifetime& a = buffers()[i].buffer;
    const BufferLifetime& b = buffers()[j].buffer;
    // The rows count a buffer's rows only when it is chosen; one left out
    // keeps its order against the other with no rows.
    const OrderRows rows = AddOrderRows(i, j, 0, 2 * c, -c, c);
    // A buffer of 3 rows adds -3 here when chosen and 0 when left out.
    rows.first->SetCoefficient(selection_.at(a.id), -a.rows);
    rows.second->SetCoefficient(selection_.at(b.id), -b.rows);
    KORVEX_VLOG(3) << absl::StrFormat(
        "Adding constraints between %s (%s) and %s (%s)", a.id, LifetimeText(a),
        b.id, LifetimeText(b));
  }
}

void KnapsackMemoryAllocator::AddBaseAddressConstraints() {
  for (const Entry& entry : buffers()) {
    solver::Constraint* fits = mutable_solver().MakeRowConstraint(
        0, capacity(), absl::StrFormat("BaseAddrCond(%s)", entry.buffer.id));
    // entry.base counts alignment steps, not rows. With capacity 10, alignment 2 and 4 rows, a
    // chosen buffer's base variable is at most 3, which is row 6.
    fits->SetCoefficient(entry.base, entry.buffer.alignment);
    fits->SetCoefficient(selection_.at(entry.buffer.id), entry.buffer.rows);
    mutable_constraints().push_back(fits);
  }
}

absl::Status KnapsackMemoryAllocator::AddObjective() {
  solver::Objective* objective = mutable_solver().MutableObjective();
  objective->SetMaximization();
  for (const Entry& entry : buffers()) {
    // Weighting by rows makes the objective value equal the chosen rows, which CheckSolution
    // relies on.
    objective->SetCoefficient(selection_.at(entry.buffer.id),
                              entry.buffer.rows);
  }
  return absl::OkStatus();
}

absl::StatusOr<int32_t> KnapsackMemoryAllocator::Solve(AllocationMap* map) {
  if (buffers().empty()) return 0;
  KORVEX_RETURN_IF_ERROR(parameter_status());
  // Comes first because the three steps after it look up selection_ with at().
  AddSelectionVariables();
  AddOverlapConstraints();
  AddBaseAddressConstraints();
  KORVEX_RETURN_IF_ERROR(AddObjective());

  if (!solver::HasSolution(mutable_solver().Solve())) {
    return absl::ResourceExhaustedError(
        "Memory allocator failed to find a solution.");
  }
  KORVEX_RETURN_IF_ERROR(CheckSolution());
  KORVEX_RETURN_IF_ERROR(CheckOverlaps());

  // Starts at the capacity so that the first chosen base lowers it. Bases 2 and 5 with 3 and 4
  // rows give rows 2 to 8, a span of 7.
  int32_t lowest_base = capacity();
  int32_t highest_row = 0;
  bool any_chosen = false;
  for (const Entry& entry : buffers()) {
    if (!Chosen(entry)) continue;
    const int32_t base = BaseRow(entry);
    (*map)[entry.buffer.id] = base;
    lowest_base = std::min(lowest_base, base);
    highest_row = std::max(highest_row, base + entry.buffer.rows - 1);
    any_chosen = true;
  }
  // Nothing chosen spans no rows.
  if (!any_chosen) return 0;
  return highest_row - lowest_base + 1;
}

absl::Status KnapsackMemoryAllocator::CheckSolution() {
  int32_t used_rows = 0;
  for (const Entry& entry : buffers()) {
    if (!Chosen(entry)) continue;
    const int32_t base = BaseRow(entry);
    if (entry.base->solution_value() < 0 ||
        base + entry.buffer.rows > capacity()) {
      return absl::ResourceExhaustedError(absl::StrFormat(
          "Knapsack: allocated base address for %s (size: %d) is %d. This "
          "should be [0, %d]",
          entry.buffer.id, entry.buffer.rows, base, capacity()));
    }
    used_rows += entry.buffer.rows;
  }
  // The objective is a double; once rounded, it must match the rows of the buffers that Chosen
  // accepts, or rounding has changed the selection.
  const int32_t allocated_rows =
      static_cast<int32_t>(std::round(solver().objective().Value()));
  if (used_rows != allocated_rows) {
    return absl::ResourceExhaustedError(
        absl::StrFormat("Knapsack: used rows:%d, allocated rows:%d", used_rows,
                        allocated_rows));
  }
  return absl::OkStatus();
}

absl::Status KnapsackMemoryAllocator::CheckOverlaps() {
  // Holds positions in buffers(), not ids. Buffers left out are dropped because their bases
  // reserve no rows and may coincide with others.
  std::vector<size_t> chosen;
  for (size_t i = 0; i < buffers().size(); ++i) {
    if (Chosen(buffers()[i])) chosen.push_back(i);
  }
  return CheckSharedRows(chosen);
}

}  // namespace korvex::memory
