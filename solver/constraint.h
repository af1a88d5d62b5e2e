#ifndef KORVEX_SOLVER_CONSTRAINT_H_
#define KORVEX_SOLVER_CONSTRAINT_H_

#include <string>
#include <utility>

#include "solver/coefficients.h"
#include "solver/variable.h"

namespace korvex::solver {

// A named row lower_bound <= sum(coefficient * variable) <= upper_bound of a
// Solver, which creates and owns it. Either bound may be infinite.
class Constraint {
 public:
  Constraint(const Constraint&) = delete;
  Constraint& operator=(const Constraint&) = delete;

  const std::string& name() const { return name_; }
  double lower_bound() const { return lower_bound_; }
  double upper_bound() const { return upper_bound_; }

  void SetCoefficient(const Variable* variable, double coefficient) {
    coefficients_.Set(variable, coefficient);
  }
  double GetCoefficient(const Variable* variable) const {
    return coefficients_.Get(variable);
  }
  const Coefficients& coefficients() const { return coefficients_; }

 private:
  friend class Solver;

  Constraint(double lower_bound, double upper_bound, std::string name)
      : lower_bound_(lower_bound),
        upper_bound_(upper_bound),
        name_(std::move(name)) {}

  double lower_bound_;
  double upper_bound_;
  std::string name_;
  Coefficients coefficients_;
};

}  // namespace korvex::solver

#endif  // KORVEX_SOLVER_CONSTRAINT_H_
