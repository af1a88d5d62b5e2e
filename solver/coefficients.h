#ifndef KORVEX_SOLVER_COEFFICIENTS_H_
#define KORVEX_SOLVER_COEFFICIENTS_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "solver/variable.h"

namespace korvex::solver {

// The coefficients of one linear expression, kept in the order they were
// first set so that the model handed to the back end does not depend on
// pointer values.
class Coefficients {
 public:
  using Term = std::pair<const Variable*, double>;

  // Sets or replaces the coefficient of `variable`.
  void Set(const Variable* variable, double coefficient);
  // 0 for a variable that was never set.
  double Get(const Variable* variable) const;
  const std::vector<Term>& terms() const { return terms_; }

 private:
  std::vector<Term> terms_;
  absl::flat_hash_map<const Variable*, size_t> position_;
};

}  // namespace korvex::solver

#endif  // KORVEX_SOLVER_COEFFICIENTS_H_
