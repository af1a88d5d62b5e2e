/*
 * Maps each status to its fixed name; the return after the switch covers a number outside the
 * enumerators and keeps the function total.
 */
#include "solver/result_status.h"

namespace korvex::solver {

absl::string_view ResultStatusName(ResultStatus status) {
  switch (status) {
    case ResultStatus::kOptimal:
      return "OPTIMAL";
    case ResultStatus::kFeasible:
      return "FEASIBLE";
    case ResultStatus::kInfeasible:
      return "INFEASIBLE";
    case ResultStatus::kAbnormal:
      return "ABNORMAL";
    case ResultStatus::kNotSolved:
      return "NOT_SOLVED";
  }
  return "ABNORMAL";
}

}  // namespace korvex::solver
