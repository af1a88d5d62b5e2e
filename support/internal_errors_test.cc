/*
 * Checks that internal errors show one shared message while their cause travels separately as a
 * reason. Statuses are built and wrapped directly first; then a helper with three checks in a row
 * shows where the checking macro leaves its function and what reason it returns.
 */
#include "support/internal_errors.h"

#include <vector>

#include "absl/status/statusor.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

using ::testing::MatchesRegex;

TEST(InternalErrorsTest, InternalErrorHasTheSharedText) {
  EXPECT_EQ(CompilerInternalErrorMessage(), "Compiler internal error.");
  EXPECT_EQ(CompilerInternalError(),
            absl::InternalError("Compiler internal error."));
}

// The shared message stays; what failed goes with it as its reason, the
// innermost one kept through the callers that wrap it again.
TEST(InternalErrorsTest, InternalErrorKeepsItsCauseAsItsReason) {
  const absl::Status cause = absl::ResourceExhaustedError("5 loops, not 4");
  const absl::Status wrapped = CompilerInternalError(cause);
  EXPECT_EQ(wrapped.code(), absl::StatusCode::kInternal);
  EXPECT_EQ(wrapped.message(), "Compiler internal error.");
  EXPECT_EQ(InternalErrorReason(wrapped), "RESOURCE_EXHAUSTED: 5 loops, not 4");
  // The second wrap finds the payload of the first and copies it; building from code and message
  // again would give "INTERNAL: Compiler internal error." and lose the loop counts.
  EXPECT_EQ(InternalErrorReason(CompilerInternalError(wrapped)),
            "RESOURCE_EXHAUSTED: 5 loops, not 4");
  EXPECT_EQ(MessageWithReason(CompilerInternalError(wrapped)),
            "Compiler internal error. (reason: RESOURCE_EXHAUSTED: 5 loops, "
            "not 4)");
  // Nothing to tell: a bare internal error, or none at all.
  EXPECT_EQ(CompilerInternalError(CompilerInternalError()),
            CompilerInternalError());
  // Status equality also compares payloads, so this proves that no reason was attached, not even
  // an empty one.
  EXPECT_EQ(CompilerInternalError(absl::OkStatus()), CompilerInternalError());
  EXPECT_EQ(MessageWithReason(CompilerInternalError()),
            "Compiler internal error.");
}

TEST(InternalErrorsTest, AssertionStatusNamesTheFailedCondition) {
  EXPECT_TRUE(AssertionStatus(true, "a < b").ok());
  EXPECT_EQ(AssertionStatus(false, "a < b"),
            absl::InvalidArgumentError("Assertion [a < b] failed."));
}

TEST(InternalErrorsTest, SharedTextIsOneObject) {
  // Compares addresses, not text: callers may hold on to the returned reference.
  EXPECT_EQ(&CompilerInternalErrorMessage(), &CompilerInternalErrorMessage());
}

// Three checks with work between them; `steps` records what ran.
absl::StatusOr<int> ThreeChecks(bool second, std::vector<int>& steps) {
  KORVEX_INTERNAL_CHECK(true);
  steps.push_back(1);
  KORVEX_INTERNAL_CHECK(second);
  steps.push_back(2);
  // Holds only if the caller passes an empty vector, since two entries are pushed before it.
  KORVEX_INTERNAL_CHECK(steps.size() == 2);
  steps.push_back(3);
  return 42;
}

TEST(InternalErrorsTest, InternalCheckReturnsAtTheFirstFailure) {
  std::vector<int> steps;
  const absl::StatusOr<int> failed = ThreeChecks(false, steps);
  EXPECT_EQ(failed.status().code(), absl::StatusCode::kInternal);
  EXPECT_EQ(failed.status().message(), "Compiler internal error.");
  // The line number is matched as any digits, so that edits above the helper don't break the test.
  EXPECT_THAT(InternalErrorReason(failed.status()),
              MatchesRegex("Assertion \\[second\\] failed\\. \\(at "
                           "support/internal_errors_test\\.cc:[0-9]+\\)"));
  EXPECT_EQ(steps, std::vector<int>({1}));

  // Without this the 1 left by the failed run would make the size 3 at the third check, which
  // expects 2.
  steps.clear();
  EXPECT_EQ(ThreeChecks(true, steps).value(), 42);
  EXPECT_EQ(steps, std::vector<int>({1, 2, 3}));
}

}  // namespace
}  // namespace korvex
