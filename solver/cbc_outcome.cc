#include "solver/cbc_outcome.h"

namespace korvex::solver {

ResultStatus ResultStatusFromCbc(const CbcOutcome& outcome) {
  switch (outcome.status) {
    case 0:
      if (outcome.has_solution) return ResultStatus::kOptimal;
      // A finished search without a solution proves infeasibility, unless
      // the relaxation was unbounded, which proves nothing.
      if (outcome.secondary_status == 0 || outcome.secondary_status == 1) {
        return ResultStatus::kInfeasible;
      }
      return ResultStatus::kAbnormal;
    case 1:
      return outcome.has_solution ? ResultStatus::kFeasible
                                  : ResultStatus::kNotSolved;
    case -1:
      return ResultStatus::kNotSolved;
    default:
      return ResultStatus::kAbnormal;
  }
}

}  // namespace korvex::solver
