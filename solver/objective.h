#ifndef KORVEX_SOLVER_OBJECTIVE_H_
#define KORVEX_SOLVER_OBJECTIVE_H_

#include "solver/coefficients.h"
#include "solver/variable.h"

namespace korvex::solver {

// The linear objective of a Solver: minimised unless told otherwise.
class Objective {
 public:
  Objective() = default;
  Objective(const Objective&) = delete;
  Objective& operator=(const Objective&) = delete;

  void SetMinimization() { maximize_ = false; }
  void SetMaximization() { maximize_ = true; }
  bool maximization() const { return maximize_; }

  void SetCoefficient(const Variable* variable, double coefficient) {
    coefficients_.Set(variable, coefficient);
  }
  double GetCoefficient(const Variable* variable) const {
    return coefficients_.Get(variable);
  }
  const Coefficients& coefficients() const { return coefficients_; }

  // The objective at the last solution found.
  double Value() const;

 private:
  bool maximize_ = false;
  Coefficients coefficients_;
};

}  // namespace korvex::solver

#endif  // KORVEX_SOLVER_OBJECTIVE_H_
