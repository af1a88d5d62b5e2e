/*
 * Reads the variables' current values at each call, in the caller's sense, never negated.
 */
#include "solver/objective.h"

namespace korvex::solver {

double Objective::Value() const {
  double value = 0;
  for (const auto& [variable, coefficient] : coefficients_.terms()) {
    value += coefficient * variable->solution_value();
  }
  return value;
}

}  // namespace korvex::solver
