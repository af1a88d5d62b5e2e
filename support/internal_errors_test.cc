#include "support/internal_errors.h"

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

}  // namespace
}  // namespace korvex
