/*
 * Runs the macros inside small functions whose early returns show which step failed, for both
 * kinds of status expression and for a value that can only be moved.
 */
#include "support/status_macros.h"

#include <memory>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex {
namespace {

absl::StatusOr<int> Half(int value) {
  if (value % 2 != 0) return absl::InvalidArgumentError("odd");
  return value / 2;
}

// Quarter(6) halves to 3 and fails on the second step, Quarter(3) on the first. Two uses share
// this scope because the macro's hidden variable is named after its line.
absl::StatusOr<int> Quarter(int value) {
  KORVEX_ASSIGN_OR_RETURN(int half, Half(value));
  KORVEX_ASSIGN_OR_RETURN(int quarter, Half(half));
  return quarter;
}

absl::Status CheckEven(int value, int* calls) {
  ++*calls;
  // Passes a StatusOr, the next line a plain Status, so both AsStatus overloads are used.
  KORVEX_RETURN_IF_ERROR(Half(value));
  KORVEX_RETURN_IF_ERROR(absl::OkStatus());
  return absl::OkStatus();
}

TEST(StatusMacrosTest, AssignOrReturnPropagatesTheFirstFailure) {
  EXPECT_EQ(*Quarter(8), 2);
  EXPECT_EQ(Quarter(6).status(), absl::InvalidArgumentError("odd"));
  EXPECT_EQ(Quarter(3).status(), absl::InvalidArgumentError("odd"));
}

TEST(StatusMacrosTest, ReturnIfErrorEvaluatesOnceAndPropagates) {
  int calls = 0;
  EXPECT_TRUE(CheckEven(4, &calls).ok());
  EXPECT_EQ(CheckEven(5, &calls), absl::InvalidArgumentError("odd"));
  EXPECT_EQ(calls, 2);
}

TEST(StatusMacrosTest, AssignOrReturnMovesOnlyValues) {
  auto make = []() -> absl::StatusOr<std::unique_ptr<int>> {
    return std::make_unique<int>(7);
  };
  auto use = [&]() -> absl::StatusOr<int> {
    // A unique_ptr cannot be copied, so this compiles only while the macro moves the value out.
    KORVEX_ASSIGN_OR_RETURN(std::unique_ptr<int> value, make());
    return *value;
  };
  EXPECT_EQ(*use(), 7);
}

}  // namespace
}  // namespace korvex
