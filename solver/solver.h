#ifndef KORVEX_SOLVER_SOLVER_H_
#define KORVEX_SOLVER_SOLVER_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "absl/time/time.h"
#include "solver/constraint.h"
#include "solver/objective.h"
#include "solver/result_status.h"
#include "solver/variable.h"

namespace korvex::solver {

// An integer program over COIN-OR CBC: integer variables with bounds, named
// rows, one linear objective. The solver owns every object it makes; their
// pointers stay valid for its lifetime. It never writes to stdout or stderr.
//
//   Solver solver("placement");
//   Variable* x = solver.MakeIntVar(0, 10, "x");
//   Constraint* row = solver.MakeRowConstraint(3, Solver::infinity(), "r");
//   row->SetCoefficient(x, 1);
//   solver.MutableObjective()->SetCoefficient(x, 1);
//   if (solver.Solve() == ResultStatus::kOptimal) use(x->solution_value());
class Solver {
 public:
  explicit Solver(std::string name);
  Solver(const Solver&) = delete;
  Solver& operator=(const Solver&) = delete;
  ~Solver();

  // The unbounded side of a bound.
  static double infinity();

  const std::string& name() const { return name_; }

  Variable* MakeIntVar(double lower_bound, double upper_bound,
                       std::string name);
  Constraint* MakeRowConstraint(double lower_bound, double upper_bound,
                                std::string name);
  Objective* MutableObjective() { return &objective_; }
  const Objective& objective() const { return objective_; }

  int NumVariables() const { return static_cast<int>(variables_.size()); }
  int NumConstraints() const { return static_cast<int>(constraints_.size()); }

  // Reads "num_search_workers:N", the number of search threads; 0 keeps the
  // default of one. Anything else is INVALID_ARGUMENT and changes nothing.
  absl::Status SetParameterText(absl::string_view text);
  int num_search_workers() const { return num_search_workers_; }

  // Wall-clock limit of each solve. An infinite duration, the default, means
  // none; so does one that is not positive.
  void SetTimeLimit(absl::Duration limit) { time_limit_ = limit; }
  absl::Duration time_limit() const { return time_limit_; }

  // A solution to start the search from: a value for every variable made
  // so far (a list that misses one is ignored). CBC keeps it as its first
  // incumbent when it is feasible and ignores it otherwise. A later call
  // replaces it; an empty list clears it. A variable of another solver or
  // one listed twice is fatal.
  void SetHint(const std::vector<std::pair<const Variable*, double>>& hint);

  // Solves the model as it stands; may be called again after changes. With
  // a solution (kOptimal, kFeasible) every variable holds its value,
  // otherwise every value is 0.
  ResultStatus Solve();

 private:
  std::string name_;
  std::vector<std::unique_ptr<Variable>> variables_;
  std::vector<std::unique_ptr<Constraint>> constraints_;
  Objective objective_;
  int num_search_workers_ = 1;
  // One value per variable, or empty.
  std::vector<double> hint_;
  absl::Duration time_limit_ = absl::InfiniteDuration();
};

}  // namespace korvex::solver

#endif  // KORVEX_SOLVER_SOLVER_H_
