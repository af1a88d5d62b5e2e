#include "support/logging.h"

#include "gtest/gtest.h"

namespace korvex {
namespace {

int Counted(int* count) { return ++*count; }

TEST(LoggingTest, OffByDefaultAndArgumentsNotEvaluated) {
  EXPECT_EQ(VerboseLevel(), 0);
  int count = 0;
  ::testing::internal::CaptureStderr();
  KORVEX_VLOG(1) << "hidden " << Counted(&count);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(count, 0);
}

TEST(LoggingTest, WritesLinesUpToTheLevelSet) {
  SetVerboseLevel(3);
  ::testing::internal::CaptureStderr();
  KORVEX_VLOG(3) << "Ignoring layer "
                 << "conv"
                 << ": not in a loop";
  KORVEX_VLOG(4) << "too detailed";
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Ignoring layer conv: not in a loop\n");
  SetVerboseLevel(0);
}

// An `if` without braces around a line: the line is written only when the
// condition holds, and (built with -Werror) draws no dangling-else warning.
TEST(LoggingTest, AnIfWithoutBracesGuardsTheLine) {
  SetVerboseLevel(1);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) {
    if (i == 1) KORVEX_VLOG(1) << "line " << i;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "line 1\n");
  SetVerboseLevel(0);
}

}  // namespace
}  // namespace korvex
