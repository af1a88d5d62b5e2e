#include "solver/cbc_outcome.h"

#include "gtest/gtest.h"

namespace korvex::solver {
namespace {

struct MappingCase {
  CbcOutcome outcome;
  ResultStatus expected;
};

TEST(ResultStatusFromCbcTest, MapsEveryOutcome) {
  const MappingCase cases[] = {
      // Finished with a solution: proven optimal.
      {{0, 0, true}, ResultStatus::kOptimal},
      // Finished without one: proven infeasible, from the tree or the root.
      {{0, 0, false}, ResultStatus::kInfeasible},
      {{0, 1, false}, ResultStatus::kInfeasible},
      // An unbounded relaxation proves nothing about integer solutions.
      {{0, 7, false}, ResultStatus::kAbnormal},
      // Stopped on time, nodes or solutions: never optimal.
      {{1, 4, true}, ResultStatus::kFeasible},
      {{1, 3, true}, ResultStatus::kFeasible},
      {{1, 4, false}, ResultStatus::kNotSolved},
      {{1, 3, false}, ResultStatus::kNotSolved},
      // Abandoned, even holding a solution; stopped by an event; never run.
      {{2, -1, true}, ResultStatus::kAbnormal},
      {{2, -1, false}, ResultStatus::kAbnormal},
      {{5, 5, true}, ResultStatus::kAbnormal},
      {{-1, -1, false}, ResultStatus::kNotSolved},
  };
  for (const MappingCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "status " << c.outcome.status << ", secondary "
                 << c.outcome.secondary_status << ", solution "
                 << c.outcome.has_solution);
    EXPECT_EQ(ResultStatusFromCbc(c.outcome), c.expected);
  }
}

}  // namespace
}  // namespace korvex::solver
