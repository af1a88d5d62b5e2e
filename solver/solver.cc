/*
 * Holds an integer model and turns it into the flat arrays that RunCbcSearch takes. A variable's
 * index is both its position in variables_ and its column number, which ties the hint, the
 * objective, the rows and the returned values together. Solve builds the arrays afresh on each
 * call, has the outcome translated by ResultStatusFromCbc and writes the values back, while the
 * hint, worker count and time limit persist between calls.
 */
#include "solver/solver.h"

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/strip.h"
#include "solver/cbc_search.h"
#include "support/check.h"

namespace korvex::solver {
namespace {

// CBC runs at most 99 threads in its deterministic mode.
constexpr int kMaxSearchWorkers = 99;

constexpr absl::string_view kWorkersKey = "num_search_workers:";

}  // namespace

Solver::Solver(std::string name) : name_(std::move(name)) {}

Solver::~Solver() = default;

double Solver::infinity() { return std::numeric_limits<double>::infinity(); }

Variable* Solver::MakeIntVar(double lower_bound, double upper_bound,
                             std::string name) {
  // NumVariables() is read before the new element goes in, so the index equals the position: the
  // first variable gets 0.
  variables_.push_back(std::unique_ptr<Variable>(
      new Variable(NumVariables(), lower_bound, upper_bound, std::move(name))));
  return variables_.back().get();
}

Constraint* Solver::MakeRowConstraint(double lower_bound, double upper_bound,
                                      std::string name) {
  // std::make_unique could not call the private constructor, which is open to Solver as a friend.
  constraints_.push_back(std::unique_ptr<Constraint>(
      new Constraint(lower_bound, upper_bound, std::move(name))));
  return constraints_.back().get();
}

absl::Status Solver::SetParameterText(absl::string_view text) {
  absl::string_view stripped = absl::StripAsciiWhitespace(text);
  int workers = 0;
  // ConsumePrefix cuts the key off first, so SimpleAtoi sees just the number:
  // "num_search_workers:4" leaves "4".
  if (!absl::ConsumePrefix(&stripped, kWorkersKey) ||
      !absl::SimpleAtoi(stripped, &workers) || workers < 0 ||
      workers > kMaxSearchWorkers) {
    return absl::InvalidArgumentError(
        absl::StrCat("Unsupported solver parameters \"", text,
                     "\": expected num_search_workers:N with N in [0, ",
                     kMaxSearchWorkers, "]"));
  }
  num_search_workers_ = workers == 0 ? 1 : workers;
  return absl::OkStatus();
}

void Solver::SetHint(
    const std::vector<std::pair<const Variable*, double>>& hint) {
  hint_.clear();
  if (hint.empty()) return;
  std::vector<bool> given(variables_.size(), false);
  hint_.assign(variables_.size(), 0.0);
  for (const auto& [variable, value] : hint) {
    const int index = variable->index();
    // The range test must come before the lookups it guards. The pointer test catches another
    // solver's variable that happens to share an index.
    KORVEX_CHECK(index < NumVariables() &&
                 variables_[index].get() == variable && !given[index]);
    given[index] = true;
    hint_[index] = value;
  }
  // A partial start would leave CBC to guess the rest; none is kept.
  for (bool g : given) {
    if (!g) {
      hint_.clear();
      return;
    }
  }
}

ResultStatus Solver::Solve() {
  // Zeroed up front, so that a return without a solution leaves no values of an earlier solve.
  for (auto& variable : variables_) variable->solution_value_ = 0;
  if (variables_.empty()) return ResultStatus::kOptimal;

  // CBC minimises; a maximisation is solved as the minimisation of its
  // negation.
  const double sense = objective_.maximization() ? -1.0 : 1.0;
  SearchProblem problem;
  problem.objective.assign(variables_.size(), 0.0);
  for (const auto& variable : variables_) {
    problem.column_lower.push_back(variable->lower_bound());
    problem.column_upper.push_back(variable->upper_bound());
  }
  auto column_of = [this](const Variable* variable) {
    KORVEX_CHECK(variable->index() < NumVariables() &&
                 variables_[variable->index()].get() == variable);
    return variable->index();
  };
  for (const auto& [variable, coefficient] :
       objective_.coefficients().terms()) {
    problem.objective[column_of(variable)] = sense * coefficient;
  }
  for (const auto& constraint : constraints_) {
    problem.row_lower.push_back(constraint->lower_bound());
    problem.row_upper.push_back(constraint->upper_bound());
    for (const auto& [variable, coefficient] :
         constraint->coefficients().terms()) {
      // Terms set back to 0 stay in the list, so they are dropped here.
      if (coefficient == 0) continue;
      problem.entry_columns.push_back(column_of(variable));
      problem.entry_values.push_back(coefficient);
    }
    // row_starts begins as {0}, so rows of 2 and 1 entries give {0, 2, 3}.
    problem.row_starts.push_back(
        static_cast<int>(problem.entry_columns.size()));
  }

  // A hint set before further variables were made is too short and is left out.
  if (hint_.size() == variables_.size()) problem.start = hint_;

  SearchSettings settings;
  settings.workers = num_search_workers_;
  if (time_limit_ > absl::ZeroDuration()) settings.time_limit = time_limit_;
  const SearchResult result = RunCbcSearch(problem, settings);
  const ResultStatus status = ResultStatusFromCbc(result.outcome);
  if (HasSolution(status)) {
    // CBC accepts values within its integrality tolerance; with big
    // coefficients that slack would show in the rows, so callers get the
    // whole numbers CBC meant.
    for (auto& variable : variables_) {
      // With a coefficient of 1e6, a binary left at 0.9999999 would shift its row by 0.1.
      variable->solution_value_ = std::round(result.values[variable->index()]);
    }
  }
  return status;
}

}  // namespace korvex::solver
