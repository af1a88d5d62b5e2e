#include "support/internal_errors.h"

#include <vector>

#include "absl/status/statusor.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(InternalErrorsTest, InternalErrorHasTheSharedText) {
  EXPECT_EQ(CompilerInternalErrorMessage(), "Compiler internal error.");
  EXPECT_EQ(CompilerInternalError(),
            absl::InternalError("Compiler internal error."));
}

TEST(InternalErrorsTest, AssertionStatusNamesTheFailedCondition) {
  EXPECT_TRUE(AssertionStatus(true, "a < b").ok());
  EXPECT_EQ(AssertionStatus(false, "a < b"),
            absl::InvalidArgumentError("Assertion [a < b] failed."));
}

TEST(InternalErrorsTest, SharedTextIsOneObject) {
  EXPECT_EQ(&CompilerInternalErrorMessage(), &CompilerInternalErrorMessage());
}

// Three checks with work between them; `steps` records what ran.
absl::StatusOr<int> ThreeChecks(bool second, std::vector<int>& steps) {
  KORVEX_INTERNAL_CHECK(true);
  steps.push_back(1);
  KORVEX_INTERNAL_CHECK(second);
  steps.push_back(2);
  KORVEX_INTERNAL_CHECK(steps.size() == 2);
  steps.push_back(3);
  return 42;
}

TEST(InternalErrorsTest, InternalCheckReturnsAtTheFirstFailure) {
  std::vector<int> steps;
  const absl::StatusOr<int> failed = ThreeChecks(false, steps);
  EXPECT_EQ(failed.status(), absl::InternalError("Compiler internal error."));
  EXPECT_EQ(steps, std::vector<int>({1}));

  steps.clear();
  EXPECT_EQ(ThreeChecks(true, steps).value(), 42);
  EXPECT_EQ(steps, std::vector<int>({1, 2, 3}));
}

}  // namespace
}  // namespace korvex
