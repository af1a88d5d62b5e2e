/*
 * Turns buffer placement into an integer program, hands it to the solver and reads the base rows
 * back. BuildModel adds the order rows, then the peak check and FinalCapacity, then the hint,
 * which needs the variables of both earlier steps. Solve rechecks the solver's answer before it
 * writes to the caller's map, so a failed call leaves the map as it was. PlacementExists can stop
 * earlier, when the starting placement is already an answer.
 */
#include "memory/ilp_memory_allocator.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "solver/result_status.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::memory {
namespace {

// How far a row may stray from its bounds before the solution is refused.
constexpr double kRowTolerance = 1e-7;

}  // namespace

IlpMemoryAllocator::IlpMemoryAllocator(int32_t capacity, int32_t mode,
                                       int32_t num_search_workers,
                                       int32_t time_limit_ms, int32_t setting)
    : MemoryAllocator(capacity, num_search_workers, time_limit_ms),
      mode_(mode),
      setting_(setting) {}

void IlpMemoryAllocator::AddOverlapConstraints() {
  // A double, so that 2 * c cannot overflow int32_t. With c = 10, a of 3 rows and b of 4, the two
  // rows get the bounds [3, 16] and [-6, 7]; whichever order the binary picks, the row for the
  // other order is slack for placements inside the capacity.
  const double c = capacity();
  ordered_pairs_ = OverlappingPairs();
  for (const auto& [i, j] : ordered_pairs_) {
    const BufferLifetime& a = buffers()[i].buffer;
    const BufferLifetime& b = buffers()[j].buffer;
    // Binary 0: b starts at or over the end of a; 1: a over the end of b.
    const OrderRows rows =
        AddOrderRows(i, j, a.rows, 2 * c - b.rows, b.rows - c, c - a.rows);
    KORVEX_VLOG(3) << absl::StrFormat(
        "Adding constraints (%s:%s) between %s (%s) and %s (%s)",
        rows.first->name(), rows.second->name(), a.id, LifetimeText(a), b.id,
        LifetimeText(b));
  }
}

absl::Status IlpMemoryAllocator::AddObjective() {
  // The rows alive at the busiest step are a lower bound for any placement, so a peak over the
  // capacity is refused without a search. Alignment is not counted, so a peak that fits may still
  // prove infeasible.
  int32_t peak = 0;
  for (const std::vector<BufferLifetime>& alive : step_lists()) {
    int32_t rows = 0;
    for (const BufferLifetime& buffer : alive) rows += buffer.rows;
    peak = std::max(peak, rows);
  }
  if (peak > capacity()) {
    return absl::ResourceExhaustedError(absl::StrFormat(
        "Not enough memory capacity. Requested = %d rows, Available = %d rows",
        peak, capacity()));
  }
  final_capacity_ =
      mutable_solver().MakeIntVar(peak, capacity(), "FinalCapacity");
  solver::Objective* objective = mutable_solver().MutableObjective();
  objective->SetMinimization();
  objective->SetCoefficient(final_capacity_,
                            mode_ == kAnyFittingPlacement ? 0 : 1);
  // Keeps FinalCapacity at or above the top of each buffer. The base variable counts in units of
  // the alignment: a value of 2 at alignment 4 with 3 rows forces FinalCapacity >= 11.
  for (const Entry& entry : buffers()) {
    solver::Constraint* goal = mutable_solver().MakeRowConstraint(
        entry.buffer.rows, solver::Solver::infinity(),
        absl::StrFormat("The goal constraint for id %s", entry.buffer.id));
    goal->SetCoefficient(final_capacity_, 1);
    goal->SetCoefficient(entry.base, -entry.buffer.alignment);
    mutable_constraints().push_back(goal);
  }
  return absl::OkStatus();
}

void IlpMemoryAllocator::SetStartingPlacement(const AllocationMap& placement) {
  starting_placement_ = placement;
}

void IlpMemoryAllocator::HintStartingPlacement() {
  if (starting_placement_.empty()) return;
  std::vector<std::pair<const solver::Variable*, double>> hint;
  std::vector<int32_t> bases;
  int32_t used = 0;
  // The placement is hinted whole or not at all: a buffer that is missing, misaligned or out of
  // range returns before SetHint, and start_ stays empty.
  for (const Entry& entry : buffers()) {
    const auto it = starting_placement_.find(entry.buffer.id);
    if (it == starting_placement_.end() || it->second < 0 ||
        it->second % entry.buffer.alignment != 0 ||
        it->second + entry.buffer.rows > capacity()) {
      return;
    }
    bases.push_back(it->second);
    used = std::max(used, it->second + entry.buffer.rows);
    hint.emplace_back(entry.base, it->second / entry.buffer.alignment);
  }
  // binaries()[k] orders ordered_pairs_[k]. A pair that shares rows gets 1 although neither order
  // holds; that breaks one of its rows, and StartMeetsModel refuses the start.
  for (size_t k = 0; k < ordered_pairs_.size(); ++k) {
    const auto [i, j] = ordered_pairs_[k];
    // 0 keeps j above i; 1 keeps i above j.
    const bool j_above = bases[j] >= bases[i] + buffers()[i].buffer.rows;
    hint.emplace_back(binaries()[k], j_above ? 0 : 1);
  }
  // A start with shared rows can end below the peak, so the value is raised to the variable's
  // lower bound.
  hint.emplace_back(final_capacity_,
                    std::max<double>(used, final_capacity_->lower_bound()));
  mutable_solver().SetHint(hint);
  start_ = std::move(hint);
}

bool IlpMemoryAllocator::StartMeetsModel() const {
  // The solver keeps a start only when it gives every variable a value.
  if (start_.empty() ||
      static_cast<int>(start_.size()) != solver().NumVariables()) {
    return false;
  }
  absl::flat_hash_map<const solver::Variable*, double> values;
  for (const auto& [variable, value] : start_) {
    if (value < variable->lower_bound() || value > variable->upper_bound()) {
      return false;
    }
    values[variable] = value;
  }
  for (const solver::Constraint* row : constraints()) {
    double activity = 0;
    for (const auto& [variable, coefficient] : row->coefficients().terms()) {
      const auto value = values.find(variable);
      if (value == values.end()) return false;
      activity += coefficient * value->second;
    }
    // No tolerance, unlike CheckSolution: the start's values and the coefficients are whole
    // numbers, which doubles add exactly at these sizes.
    if (activity < row->lower_bound() || activity > row->upper_bound()) {
      return false;
    }
  }
  return true;
}

absl::Status IlpMemoryAllocator::CheckBuffersAndParameters() const {
  for (const Entry& entry : buffers()) {
    if (entry.buffer.fixed_base.has_value()) {
      return absl::UnimplementedError(
          "ILP allocation currently does not support fixed base address "
          "allocation");
    }
  }
  return parameter_status();
}

bool IlpMemoryAllocator::StartingPlacementFits() const {
  if (starting_placement_.empty()) return false;
  std::vector<int32_t> bases;
  bases.reserve(buffers().size());
  for (const Entry& entry : buffers()) {
    const auto it = starting_placement_.find(entry.buffer.id);
    if (it == starting_placement_.end() || it->second < 0 ||
        it->second % entry.buffer.alignment != 0 ||
        it->second + entry.buffer.rows > capacity()) {
      return false;
    }
    bases.push_back(it->second);
  }
  // Two buffers meet only if each begins below the other's end, so rows [1, 4) and [4, 6) may
  // touch.
  for (const auto& [i, j] : OverlappingPairs()) {
    if (bases[i] < bases[j] + buffers()[j].buffer.rows &&
        bases[j] < bases[i] + buffers()[i].buffer.rows) {
      return false;
    }
  }
  return true;
}

absl::Status IlpMemoryAllocator::BuildModel() {
  KORVEX_RETURN_IF_ERROR(CheckBuffersAndParameters());
  if (!built_) {
    AddOverlapConstraints();
    KORVEX_RETURN_IF_ERROR(AddObjective());
    built_ = true;
    HintStartingPlacement();
  }
  return absl::OkStatus();
}

absl::Status IlpMemoryAllocator::PlacementExists() {
  // Once a model exists, a placement set later must not count, so only the hinted start is
  // consulted. A start that fits also proves that the peak fits, so nothing is lost by returning
  // before AddObjective checks it.
  if (mode_ == kAnyFittingPlacement && !built_) {
    KORVEX_RETURN_IF_ERROR(CheckBuffersAndParameters());
    if (StartingPlacementFits()) return absl::OkStatus();
  }
  KORVEX_RETURN_IF_ERROR(BuildModel());
  if (mode_ == kAnyFittingPlacement && StartMeetsModel()) {
    return absl::OkStatus();
  }
  AllocationMap map;
  return Solve(&map).status();
}

absl::StatusOr<int32_t> IlpMemoryAllocator::Solve(AllocationMap* map) {
  KORVEX_RETURN_IF_ERROR(BuildModel());

  const solver::ResultStatus status = mutable_solver().Solve();
  // Kept apart from the other outcomes without a solution, so that a search cut short does not
  // pass for a proof that no placement exists.
  if (status == solver::ResultStatus::kInfeasible) {
    return absl::FailedPreconditionError("Infeasible");
  }
  if (!solver::HasSolution(status)) {
    return absl::ResourceExhaustedError(absl::StrFormat(
        "Memory allocator failed to find a solution. status = %d, time_limit "
        "= %.2f seconds",
        static_cast<int>(status), time_limit_ms() / 1000.0));
  }
  KORVEX_RETURN_IF_ERROR(CheckSolution());
  KORVEX_RETURN_IF_ERROR(CheckOverlaps());

  // Taken from the bases and not from FinalCapacity, which costs nothing in the any-fitting mode
  // and may lie above the top buffer.
  int32_t used = 0;
  for (const Entry& entry : buffers()) {
    const int32_t base = BaseRow(entry);
    (*map)[entry.buffer.id] = base;
    used = std::max(used, base + entry.buffer.rows);
  }
  return used;
}

absl::Status IlpMemoryAllocator::CheckSolution() {
  for (const Entry& entry : buffers()) {
    const int32_t base = BaseRow(entry);
    if (entry.base->solution_value() < 0 ||
        base + entry.buffer.rows > capacity()) {
      return absl::ResourceExhaustedError(absl::StrFormat(
          "An allocated base address for id %s (size: %d) is %d. This should "
          "be [0, %d]",
          entry.buffer.id, entry.buffer.rows, base, capacity()));
    }
  }
  // Solver values are floating point, so a row may miss its bounds slightly: with a lower bound of
  // 3, a value of 2.99999995 passes and 2.9999998 is refused.
  for (const solver::Constraint* row : constraints()) {
    double activity = 0;
    for (const auto& [variable, coefficient] : row->coefficients().terms()) {
      activity += coefficient * variable->solution_value();
    }
    if (activity < row->lower_bound() - kRowTolerance ||
        activity > row->upper_bound() + kRowTolerance) {
      return absl::ResourceExhaustedError(absl::StrFormat(
          "Constraint '%s' is violated: its value %f is out of its bounds "
          "[%f , %f]",
          row->name(), activity, row->lower_bound(), row->upper_bound()));
    }
  }
  return absl::OkStatus();
}

absl::Status IlpMemoryAllocator::CheckOverlaps() {
  std::vector<size_t> all(buffers().size());
  std::iota(all.begin(), all.end(), 0);
  return CheckSharedRows(all);
}

}  // namespace korvex::memory
