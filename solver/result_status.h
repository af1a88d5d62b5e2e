#ifndef KORVEX_SOLVER_RESULT_STATUS_H_
#define KORVEX_SOLVER_RESULT_STATUS_H_

#include "absl/strings/string_view.h"

namespace korvex::solver {

// The outcome of one solve. The numbers are fixed because callers print them
// in their messages; the gaps are outcomes this layer never reports.
enum class ResultStatus {
  kOptimal = 0,     // The search proved the solution best.
  kFeasible = 1,    // A limit stopped the search; the values are a solution.
  kInfeasible = 2,  // The search proved that no solution exists.
  kAbnormal = 4,    // The back end gave up or failed.
  kNotSolved = 6,   // No solve yet, or a limit struck before any solution.
};

// "OPTIMAL", "FEASIBLE", "INFEASIBLE", "ABNORMAL" or "NOT_SOLVED".
absl::string_view ResultStatusName(ResultStatus status);

// Whether the variable values hold a solution.
inline bool HasSolution(ResultStatus status) {
  return status == ResultStatus::kOptimal || status == ResultStatus::kFeasible;
}

}  // namespace korvex::solver

#endif  // KORVEX_SOLVER_RESULT_STATUS_H_
