#ifndef KORVEX_SOLVER_CBC_SEARCH_H_
#define KORVEX_SOLVER_CBC_SEARCH_H_

#include <vector>

#include "absl/time/time.h"
#include "solver/cbc_outcome.h"

namespace korvex::solver {

// A minimisation over integer columns in plain arrays, the form handed to
// CBC. Infinite bounds are +-infinity. Rows are stored row by row.
struct SearchProblem {
  std::vector<double> column_lower;
  std::vector<double> column_upper;
  std::vector<double> objective;
  std::vector<double> row_lower;
  std::vector<double> row_upper;
  // Row r holds the entries [row_starts[r], row_starts[r + 1]).
  std::vector<int> row_starts = {0};
  std::vector<int> entry_columns;
  std::vector<double> entry_values;
  // A solution to start from, one value per column; empty for none.
  std::vector<double> start;
};

struct SearchSettings {
  // More than one runs CBC's deterministic parallel search.
  int workers = 1;
  // Wall-clock time.
  absl::Duration time_limit = absl::InfiniteDuration();
};

struct SearchResult {
  CbcOutcome outcome;
  // The incumbent's column values, empty without one.
  std::vector<double> values;
};

// Runs CBC's standard branch and cut, silently.
SearchResult RunCbcSearch(const SearchProblem& problem,
                          const SearchSettings& settings);

}  // namespace korvex::solver

#endif  // KORVEX_SOLVER_CBC_SEARCH_H_
