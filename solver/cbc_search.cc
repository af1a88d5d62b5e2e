#include "solver/cbc_search.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "CbcModel.hpp"
#include "CbcSolver.hpp"
#include "CoinError.hpp"
#include "CoinFinite.hpp"
#include "CoinPackedMatrix.hpp"
#include "OsiClpSolverInterface.hpp"
#include "absl/strings/str_cat.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"

namespace korvex::solver {
namespace {

double ToCoin(double bound) {
  if (std::isinf(bound)) return bound > 0 ? COIN_DBL_MAX : -COIN_DBL_MAX;
  return bound;
}

std::vector<double> ToCoin(const std::vector<double>& bounds) {
  std::vector<double> result;
  result.reserve(bounds.size());
  for (double bound : bounds) result.push_back(ToCoin(bound));
  return result;
}

// The command line of CBC's standard solve: its default presolve, cuts and
// heuristics, which close placement models far better than a bare branch
// and bound, plus proximity search, which improves the first solutions of
// big-M models a great deal within short limits.
std::vector<std::string> SolveArguments(const SearchSettings& settings) {
  // "-slog 0" quiets the LP solver too, which the postsolve of a checked
  // starting solution would otherwise let print.
  std::vector<std::string> arguments = {"korvex", "-log",       "0", "-slog",
                                        "0",      "-proximity", "on"};
  // CBC counts CPU time summed over threads unless told otherwise. The time
  // limit itself is not on the command line: see LimitBranchAndBound.
  arguments.insert(arguments.end(), {"-timeMode", "elapsed"});
  if (settings.workers > 1) {
    // 100 + n asks for n threads in deterministic mode; plain n threads
    // give a different answer on every run.
    arguments.insert(arguments.end(),
                     {"-threads", absl::StrCat(100 + settings.workers)});
  }
  arguments.insert(arguments.end(), {"-solve", "-quit"});
  return arguments;
}

// The end of the search running on this thread; CbcMain1's callback takes
// no data of its own.
thread_local absl::Time search_deadline = absl::InfiniteFuture();

// Holds the deadline of one search on this thread, also if CBC throws.
class ScopedDeadline {
 public:
  explicit ScopedDeadline(absl::Time deadline) { search_deadline = deadline; }
  ScopedDeadline(const ScopedDeadline&) = delete;
  ScopedDeadline& operator=(const ScopedDeadline&) = delete;
  ~ScopedDeadline() { search_deadline = absl::InfiniteFuture(); }
};

// CbcMain1 calls back with 3 just before branch and bound, passing the model
// it is about to search.
constexpr int kBeforeBranchAndBound = 3;

// The time limit reaches branch and bound only, never CBC's preprocessing.
// A "-seconds" limit on the command line is handed on to the preprocessing
// too (CglPreProcess, Cgl 0.60), and a preprocessing stopped on time leaves
// two faults behind: stopped between passes, it keeps counting the passes
// it planned, so when the search ends holding a solution, its postprocessing
// walks pass models that were never made and dereferences null (a crash
// whenever a start solution is given); stopped inside a pass, it returns no
// model, which CbcMain1 reports as a finished search proving infeasibility.
// So the preprocessing, like the LP solve before it, runs to its end, and
// the limit is set on the branch-and-bound model here, counted on the
// model's own clock, which is already running.
int LimitBranchAndBound(CbcModel* model, int where) {
  if (where != kBeforeBranchAndBound ||
      search_deadline == absl::InfiniteFuture()) {
    return 0;
  }
  const double remaining =
      std::max(0.0, absl::ToDoubleSeconds(search_deadline - absl::Now()));
  model->setMaximumSeconds(model->getCurrentSeconds() + remaining);
  return 0;
}

SearchResult Search(const SearchProblem& problem,
                    const SearchSettings& settings) {
  const ScopedDeadline deadline(settings.time_limit == absl::InfiniteDuration()
                                    ? absl::InfiniteFuture()
                                    : absl::Now() + settings.time_limit);
  const int columns = static_cast<int>(problem.column_lower.size());
  const int rows = static_cast<int>(problem.row_lower.size());
  CoinPackedMatrix matrix(/*colordered=*/false, 0, 0);
  matrix.setDimensions(0, columns);
  // Without room made first, every appended row would copy all rows before
  // it. Exactly this much room is what the appends would leave behind.
  matrix.reserve(rows, problem.row_starts[rows]);
  for (int row = 0; row < rows; ++row) {
    const int start = problem.row_starts[row];
    matrix.appendRow(problem.row_starts[row + 1] - start,
                     problem.entry_columns.data() + start,
                     problem.entry_values.data() + start);
  }
  OsiClpSolverInterface linear;
  linear.messageHandler()->setLogLevel(0);
  linear.loadProblem(matrix, ToCoin(problem.column_lower).data(),
                     ToCoin(problem.column_upper).data(),
                     problem.objective.data(), ToCoin(problem.row_lower).data(),
                     ToCoin(problem.row_upper).data());
  for (int column = 0; column < columns; ++column) linear.setInteger(column);

  CbcModel model(linear);
  model.setLogLevel(0);
  model.solver()->messageHandler()->setLogLevel(0);
  if (!problem.start.empty()) {
    double objective = 0;
    for (int column = 0; column < columns; ++column) {
      objective += problem.objective[column] * problem.start[column];
    }
    // Kept only when it satisfies every row and bound.
    model.setBestSolution(problem.start.data(), columns, objective,
                          /*check=*/true);
  }
  CbcSolverUsefulData data;
  data.noPrinting_ = true;
  // The compiler's own signal handling stays in place.
  data.useSignalHandler_ = false;
  CbcMain0(model, data);
  const std::vector<std::string> arguments = SolveArguments(settings);
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments)
    argv.push_back(argument.c_str());
  CbcMain1(static_cast<int>(argv.size()), argv.data(), model,
           LimitBranchAndBound, data);

  SearchResult result;
  result.outcome.status = model.status();
  result.outcome.secondary_status = model.secondaryStatus();
  const double* best = model.bestSolution();
  result.outcome.has_solution = best != nullptr;
  if (best != nullptr) result.values.assign(best, best + columns);
  return result;
}

}  // namespace

SearchResult RunCbcSearch(const SearchProblem& problem,
                          const SearchSettings& settings) {
  try {
    return Search(problem, settings);
  } catch (const CoinError&) {
    // CBC reports internal trouble by throwing; the caller sees an abandoned
    // search.
    SearchResult result;
    result.outcome.status = 2;
    return result;
  }
}

}  // namespace korvex::solver
