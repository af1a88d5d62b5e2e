/*
 * Tests Solver through its public interface with real CBC searches. Small models with known optima
 * are built by functions, solved and checked for status, objective and row activity; further tests
 * cover infeasibility, repeated solves, coefficients, parameter text, the time limit and console
 * silence. TwoBlocks and BuildHardPlacement share one formulation: a binary times the memory
 * capacity decides which of two blocks lies lower.
 */
#include "solver/solver.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::solver {

// GoogleTest finds this by argument-dependent lookup, so it must sit in the namespace of
// ResultStatus, not in the unnamed one below. Failures then show names such as INFEASIBLE.
void PrintTo(ResultStatus status, std::ostream* os) {
  *os << ResultStatusName(status);
}

namespace {

using ::testing::AnyOf;
using ::testing::Eq;
using ::testing::HasSubstr;

// Builds a model and returns its rows.
using ModelBuilder = std::function<std::vector<Constraint*>(Solver&)>;

// One model with its hand-computed optimum. The name becomes the test's suffix, so it must keep to
// characters GoogleTest allows there, without spaces.
struct KnownOptimum {
  std::string name;
  ModelBuilder build;
  double objective;
};

class KnownOptimumTest : public ::testing::TestWithParam<KnownOptimum> {};

TEST_P(KnownOptimumTest, ReachesTheOptimumWithWholeValuesInsideEveryRow) {
  Solver solver("known");
  const std::vector<Constraint*> rows = GetParam().build(solver);
  ASSERT_EQ(solver.Solve(), ResultStatus::kOptimal);
  // Exact comparison works because the solution values are rounded and the models' objective
  // coefficients are small whole numbers.
  EXPECT_EQ(solver.objective().Value(), GetParam().objective);
  for (const Constraint* row : rows) {
    double activity = 0;
    for (const auto& [variable, coefficient] : row->coefficients().terms()) {
      EXPECT_EQ(variable->solution_value(),
                std::round(variable->solution_value()))
          << variable->name();
      activity += coefficient * variable->solution_value();
    }
    // Exactly inside: big coefficients leave no integrality slack.
    EXPECT_GE(activity, row->lower_bound()) << row->name();
    EXPECT_LE(activity, row->upper_bound()) << row->name();
  }
}

// Two blocks of 3 rows in a memory of `capacity` rows, ordered by a binary
// whose coefficient is the capacity; the objective is the top row used.
std::vector<Constraint*> TwoBlocks(Solver& s, double capacity) {
  Variable* a = s.MakeIntVar(0, capacity - 3, "a");
  Variable* b = s.MakeIntVar(0, capacity - 3, "b");
  Variable* order = s.MakeIntVar(0, 1, "order");
  Variable* top = s.MakeIntVar(0, capacity, "top");
  // With order 0 this demands b - a >= 3, so b lies above a. With order 1 it relaxes to b - a >= 3
  // - capacity, which the variable bounds already ensure. The upper bound is the largest value the
  // left side can take, so it cuts nothing off.
  Constraint* below = s.MakeRowConstraint(3, 2 * capacity - 3, "below");
  below->SetCoefficient(a, -1);
  below->SetCoefficient(b, 1);
  below->SetCoefficient(order, capacity);
  // The mirror image: order 1 demands a - b >= 3, and order 0 leaves the row slack. One of the two
  // separations is thus always enforced, and the blocks cannot overlap.
  Constraint* above = s.MakeRowConstraint(3 - capacity, capacity - 3, "above");
  above->SetCoefficient(a, 1);
  above->SetCoefficient(b, -1);
  above->SetCoefficient(order, -capacity);
  std::vector<Constraint*> rows = {below, above};
  for (Variable* base : {a, b}) {
    // Forces top >= base + 3, the end of the block. With bases 0 and 3 the lowest top is 6.
    Constraint* goal =
        s.MakeRowConstraint(3, Solver::infinity(), "goal " + base->name());
    goal->SetCoefficient(top, 1);
    goal->SetCoefficient(base, -1);
    rows.push_back(goal);
  }
  s.MutableObjective()->SetCoefficient(top, 1);
  return rows;
}

INSTANTIATE_TEST_SUITE_P(
    Models, KnownOptimumTest,
    ::testing::Values(
        KnownOptimum{"Cover",
                     [](Solver& s) {
                       // min x + y with x + 2y >= 7.
                       Variable* x = s.MakeIntVar(0, 10, "x");
                       Variable* y = s.MakeIntVar(0, 10, "y");
                       Constraint* row =
                           s.MakeRowConstraint(7, Solver::infinity(), "cover");
                       // The relaxation reaches 3.5 at y = 3.5; whole numbers need 4, for instance
                       // x = 1 and y = 3.
                       row->SetCoefficient(x, 1);
                       row->SetCoefficient(y, 2);
                       s.MutableObjective()->SetCoefficient(x, 1);
                       s.MutableObjective()->SetCoefficient(y, 1);
                       return std::vector<Constraint*>{row};
                     },
                     4},
        KnownOptimum{"KnapsackMaximised",
                     [](Solver& s) {
                       // 5, 4 and 3 into 8: the best load is 5 + 3.
                       Constraint* row =
                           s.MakeRowConstraint(-Solver::infinity(), 8, "load");
                       // Exercises the negated objective. 5 + 4 = 9 is too heavy and 4 + 3 = 7
                       // falls short of 8.
                       s.MutableObjective()->SetMaximization();
                       for (int size : {5, 4, 3}) {
                         Variable* pick =
                             s.MakeIntVar(0, 1, absl::StrCat("pick", size));
                         row->SetCoefficient(pick, size);
                         s.MutableObjective()->SetCoefficient(pick, size);
                       }
                       return std::vector<Constraint*>{row};
                     },
                     8},
        KnownOptimum{"BigMOrdering",
                     [](Solver& s) { return TwoBlocks(s, 1e6); }, 6},
        KnownOptimum{"NoRows",
                     [](Solver& s) {
                       s.MutableObjective()->SetCoefficient(
                           s.MakeIntVar(2, 9, "x"), 1);
                       return std::vector<Constraint*>{};
                     },
                     2},
        KnownOptimum{"NoVariables",
                     [](Solver&) { return std::vector<Constraint*>{}; }, 0}),
    [](const auto& info) { return info.param.name; });

TEST(SolverTest, ProvesInfeasibilityOfTheRelaxationAndOfIntegrality) {
  {
    Solver solver("relaxation");
    Variable* x = solver.MakeIntVar(0, 10, "x");
    Variable* y = solver.MakeIntVar(0, 10, "y");
    // Both variables at their upper bound give 20, short of 30, so even fractional values fail.
    Constraint* row = solver.MakeRowConstraint(30, Solver::infinity(), "sum");
    row->SetCoefficient(x, 1);
    row->SetCoefficient(y, 1);
    EXPECT_EQ(solver.Solve(), ResultStatus::kInfeasible);
  }
  {
    // 2x = 3 has the fractional answer 1.5 only.
    Solver solver("integrality");
    Variable* x = solver.MakeIntVar(0, 10, "x");
    solver.MakeRowConstraint(3, 3, "even")->SetCoefficient(x, 2);
    solver.MutableObjective()->SetCoefficient(x, 1);
    EXPECT_EQ(solver.Solve(), ResultStatus::kInfeasible);
    EXPECT_EQ(x->solution_value(), 0);
  }
}

TEST(SolverTest, SolvesAgainAfterTheModelChanges) {
  Solver solver("again");
  Variable* x = solver.MakeIntVar(0, 10, "x");
  Constraint* floor = solver.MakeRowConstraint(4, Solver::infinity(), "floor");
  floor->SetCoefficient(x, 1);
  solver.MutableObjective()->SetCoefficient(x, 1);
  ASSERT_EQ(solver.Solve(), ResultStatus::kOptimal);
  EXPECT_EQ(x->solution_value(), 4);
  solver.MutableObjective()->SetMaximization();
  ASSERT_EQ(solver.Solve(), ResultStatus::kOptimal);
  EXPECT_EQ(x->solution_value(), 10);
  // Solve negates the coefficients in its own arrays only, so Value() gives 10, not -10.
  EXPECT_EQ(solver.objective().Value(), 10);
}

TEST(SolverTest, RowsAndObjectiveReadTheirCoefficientsBack) {
  Solver solver("read back");
  Variable* x = solver.MakeIntVar(0, 1, "x");
  Variable* y = solver.MakeIntVar(0, 1, "y");
  Constraint* row = solver.MakeRowConstraint(-1, 2, "row");
  row->SetCoefficient(x, 3);
  // Replaces the 3 without adding a second term, hence the term count of 1 below.
  row->SetCoefficient(x, -5);
  EXPECT_EQ(row->GetCoefficient(x), -5);
  EXPECT_EQ(row->GetCoefficient(y), 0);
  EXPECT_EQ(row->coefficients().terms().size(), 1u);
  EXPECT_EQ(row->name(), "row");
  EXPECT_EQ(row->lower_bound(), -1);
  EXPECT_EQ(row->upper_bound(), 2);
  solver.MutableObjective()->SetCoefficient(y, 7);
  EXPECT_EQ(solver.objective().GetCoefficient(y), 7);
  EXPECT_EQ(solver.objective().GetCoefficient(x), 0);
}

TEST(SolverTest, ParameterTextSetsTheWorkerCountOrIsRefused) {
  Solver solver("parameters");
  EXPECT_EQ(solver.num_search_workers(), 1);
  EXPECT_TRUE(solver.SetParameterText("num_search_workers:4").ok());
  EXPECT_EQ(solver.num_search_workers(), 4);
  EXPECT_TRUE(solver.SetParameterText("num_search_workers:0").ok());
  EXPECT_EQ(solver.num_search_workers(), 1);
  // 100 is one past the largest accepted count. The count of 1 set above must survive each
  // refusal.
  for (const char* text : {"num_search_workers:-1", "num_search_workers:100",
                           "num_search_workers:two", "threads:4", ""}) {
    SCOPED_TRACE(text);
    const absl::Status status = solver.SetParameterText(text);
    EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
    EXPECT_THAT(status.message(), HasSubstr("num_search_workers:N"));
    EXPECT_EQ(solver.num_search_workers(), 1);
  }
}

// A placement of `count` blocks on a chain of overlapping lifetimes whose
// optimum is hard to prove: far more work than a short limit allows.
void BuildHardPlacement(Solver& s, int count) {
  // Large enough to stack all blocks: the sizes of 150 blocks sum to 2231, so the model is
  // feasible and kInfeasible would be wrong.
  const double capacity = 4000;
  std::vector<Variable*> bases;
  std::vector<int> sizes;
  Variable* top = s.MakeIntVar(0, capacity, "top");
  for (int i = 0; i < count; ++i) {
    // Spreads the sizes over 1 to 29 in a fixed, repeatable order: 1, 9, 17, 25, 4 and so on.
    sizes.push_back(1 + (i * 37) % 29);
    bases.push_back(s.MakeIntVar(0, capacity - sizes[i], absl::StrCat("x", i)));
    Constraint* goal = s.MakeRowConstraint(sizes[i], Solver::infinity(),
                                           absl::StrCat("goal", i));
    goal->SetCoefficient(top, 1);
    goal->SetCoefficient(bases[i], -1);
  }
  for (int i = 0; i < count; ++i) {
    // Each block is paired with up to 6 successors; 150 blocks give 879 pairs, each with its own
    // binary.
    for (int j = i + 1; j < count && j <= i + 6; ++j) {
      Variable* order = s.MakeIntVar(0, 1, absl::StrCat("b", i, "_", j));
      // As in TwoBlocks, with the sizes in place of 3: order 0 puts block j at or above the end of
      // block i, order 1 the reverse.
      Constraint* below = s.MakeRowConstraint(sizes[i], 2 * capacity - sizes[j],
                                              absl::StrCat("c0_", i, "_", j));
      below->SetCoefficient(bases[i], -1);
      below->SetCoefficient(bases[j], 1);
      below->SetCoefficient(order, capacity);
      Constraint* above =
          s.MakeRowConstraint(sizes[j] - capacity, capacity - sizes[i],
                              absl::StrCat("c1_", i, "_", j));
      above->SetCoefficient(bases[i], 1);
      above->SetCoefficient(bases[j], -1);
      above->SetCoefficient(order, -capacity);
    }
  }
  s.MutableObjective()->SetCoefficient(top, 1);
}

TEST(SolverTest, ATimeLimitNeverEndsOptimal) {
  Solver solver("hard");
  BuildHardPlacement(solver, 150);
  solver.SetTimeLimit(absl::Milliseconds(100));
  // Both are accepted, since whether CBC holds a solution when the limit strikes depends on the
  // machine's speed.
  EXPECT_THAT(solver.Solve(),
              AnyOf(Eq(ResultStatus::kFeasible), Eq(ResultStatus::kNotSolved)));
}

TEST(SolverTest, WritesNothingToTheConsole) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  Solver solver("quiet");
  TwoBlocks(solver, 100);
  // Two workers add the -threads argument, so the parallel search is checked for output too.
  ASSERT_TRUE(solver.SetParameterText("num_search_workers:2").ok());
  // Kept and compared after both captures end, so that a mismatch is not reported into the
  // captured text.
  const ResultStatus status = solver.Solve();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(status, ResultStatus::kOptimal);
}

}  // namespace
}  // namespace korvex::solver
