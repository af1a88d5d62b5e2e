#ifndef KORVEX_SOLVER_VARIABLE_H_
#define KORVEX_SOLVER_VARIABLE_H_

#include <string>
#include <utility>

namespace korvex::solver {

// An integer variable of a Solver, which creates and owns it.
class Variable {
 public:
  Variable(const Variable&) = delete;
  Variable& operator=(const Variable&) = delete;

  const std::string& name() const { return name_; }
  double lower_bound() const { return lower_bound_; }
  double upper_bound() const { return upper_bound_; }
  // Position in the solver's creation order.
  int index() const { return index_; }
  // The value of the last solve that found a solution: always a whole
  // number, so that rows with large coefficients hold exactly.
  double solution_value() const { return solution_value_; }

 private:
  friend class Solver;

  Variable(int index, double lower_bound, double upper_bound, std::string name)
      : index_(index),
        lower_bound_(lower_bound),
        upper_bound_(upper_bound),
        name_(std::move(name)) {}

  int index_;
  double lower_bound_;
  double upper_bound_;
  std::string name_;
  double solution_value_ = 0;
};

}  // namespace korvex::solver

#endif  // KORVEX_SOLVER_VARIABLE_H_
