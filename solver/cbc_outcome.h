#ifndef KORVEX_SOLVER_CBC_OUTCOME_H_
#define KORVEX_SOLVER_CBC_OUTCOME_H_

#include "solver/result_status.h"

namespace korvex::solver {

// What CBC reports when its branch and bound returns.
struct CbcOutcome {
  // CbcModel::status(): -1 not run, 0 finished, 1 stopped on a limit,
  // 2 abandoned, 5 stopped by an event.
  int status = -1;
  // CbcModel::secondaryStatus(): with status 0, 0 means a solution was found,
  // 1 an infeasible relaxation, 7 an unbounded relaxation.
  int secondary_status = -1;
  // Whether CBC holds an incumbent.
  bool has_solution = false;
};

// Optimal only when CBC finished the search with a solution; feasible only
// when a limit stopped it holding one, so a time-out is never optimal.
ResultStatus ResultStatusFromCbc(const CbcOutcome& outcome);

}  // namespace korvex::solver

#endif  // KORVEX_SOLVER_CBC_OUTCOME_H_
