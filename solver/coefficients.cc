/*
 * Terms stay in first-set order in a vector, while a hash map from variable to position lets Set
 * and Get avoid scanning it.
 */
#include "solver/coefficients.h"

namespace korvex::solver {

void Coefficients::Set(const Variable* variable, double coefficient) {
  auto [it, inserted] = position_.try_emplace(variable, terms_.size());
  if (inserted) {
    terms_.emplace_back(variable, coefficient);
  } else {
    terms_[it->second].second = coefficient;
  }
}

double Coefficients::Get(const Variable* variable) const {
  auto it = position_.find(variable);
  return it == position_.end() ? 0.0 : terms_[it->second].second;
}

}  // namespace korvex::solver
