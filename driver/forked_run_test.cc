/*
 * Calls RunInForkedChild with small lambdas that succeed, fail, die by a signal or leave output
 * buffered, and checks the parent's status and the text of both processes. Where the caller itself
 * must end, the call sits in EXPECT_EXIT, whose own process plays the caller, so the test program
 * survives and keeps its signal settings.
 */
#include "driver/forked_run.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "driver/console.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/termination_cleanup.h"
#include "support/testing/default_signals.h"

namespace korvex::driver {
namespace {

using ::testing::MatchesRegex;

constexpr char kAbort[] = "\nInternal compiler error. Aborting! \n";

TEST(ForkedRunTest, ChildSuccessPrintsNothing) {
  ::testing::internal::CaptureStdout();
  const int status = RunInForkedChild([] {
    PrintLine(stdout, "from the child");
    return 0;
  });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "from the child\n");
  EXPECT_EQ(status, 0);
}

TEST(ForkedRunTest, FailedOrKilledChildMakesTheParentAbort) {
  ::testing::internal::CaptureStdout();
  // Status 1 differs from kChildFailureReported (2), so the parent prints the abort text.
  const int failed = RunInForkedChild([] { return 1; });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kAbort);
  EXPECT_NE(failed, 0);

  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  const int killed = RunInForkedChild([] {
    std::raise(SIGKILL);
    return 0;
  });
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Internal error: the compile ended by signal 9 (Killed).\n");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kAbort);
  EXPECT_NE(killed, 0);
}

TEST(ForkedRunTest, AFatalCheckInTheChildPrintsItsLineOnStandardError) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The body has no return statement, so the return type must be spelled out to fit a function
  // returning int.
  const int status = RunInForkedChild([]() -> int {
    // The stage and the layer supply "in wide-memory allocation" and "of layer block_13_project"
    // in the message, so both must still be in scope when Fatal runs.
    ScopedErrorStage stage("wide-memory allocation");
    ScopedErrorLayer layer("block_13_project");
    Fatal("Not enough memory");
  });
  const std::string standard_error = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), kAbort);
  // The whole of standard error has to match, so a further line about a crash signal would fail;
  // the source line number is left open.
  EXPECT_THAT(standard_error,
              MatchesRegex("Internal error in wide-memory allocation of layer "
                           "block_13_project: Not enough memory \\(at "
                           "driver/forked_run_test\\.cc:[0-9]+\\)\n"));
  EXPECT_NE(status, 0);
}

// Exit status 3 marks a caller that outlived the signal: it fails the first case, and is required
// in the second, where the raised SIGTERM stays held back.
TEST(ForkedRunTest, ATerminationSignalWaitsForTheChildAndThenEndsTheCaller) {
  // The child ends by the signal passed on to it; the caller then ends by
  // it too, with no internal-error message.
  EXPECT_EXIT(
      {
        ::korvex::testing::DefaultTerminationSignals();
        InstallTerminationCleanup();
        RunInForkedChild([] {
          // The signal goes to the caller, not to this process; the child ends only because the
          // caller passes it on.
          kill(getppid(), SIGTERM);
          pause();
          return 0;
        });
        _exit(3);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  // Once a run's child has succeeded, in a process that ends with its run,
  // a termination signal waits for that end.
  EXPECT_EXIT(
      {
        ::korvex::testing::DefaultTerminationSignals();
        InstallTerminationCleanup();
        HoldTerminationAfterTheRun();
        RunInForkedChild([] { return 0; });
        raise(SIGTERM);
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "");
}

TEST(ForkedRunTest, BufferedOutputIsNotDuplicatedByTheChild) {
  ::testing::internal::CaptureStdout();
  // Buffered, not yet flushed: the fork must not copy it into the child.
  std::fputs("pending ", stdout);
  // The child writes without flushing, so its text appears only if the child's end flushes it.
  // Were "pending " still buffered at the fork, both processes would print it.
  RunInForkedChild([] {
    std::fputs("child", stdout);
    return 0;
  });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "pending child");
}

}  // namespace
}  // namespace korvex::driver
