/*
 * Follows the names from scopes into statuses and on to the printed line. The plain tests read
 * scopes, payloads and the built line directly; the death tests end a child process through
 * FatalStatus and match its whole standard error.
 */
#include "support/error_context.h"

#include "absl/status/status.h"
#include "gtest/gtest.h"
#include "support/internal_errors.h"

namespace korvex {
namespace {

TEST(ErrorContextTest, ScopesNestAndRestoreTheOuterNames) {
  EXPECT_EQ(CurrentErrorStage(), "");
  {
    ScopedErrorStage outer("model transformation");
    {
      ScopedErrorStage inner("activation padding");
      ScopedErrorLayer layer("conv_2");
      EXPECT_EQ(CurrentErrorStage(), "activation padding");
      EXPECT_EQ(CurrentErrorLayer(), "conv_2");
    }
    EXPECT_EQ(CurrentErrorStage(), "model transformation");
    // No outer layer was open, so closing the inner scope restores a null pointer, which reads as
    // empty.
    EXPECT_EQ(CurrentErrorLayer(), "");
  }
  EXPECT_EQ(CurrentErrorStage(), "");
}

TEST(ErrorContextTest, TheInnermostContextOfAStatusIsKept) {
  absl::Status status = absl::ResourceExhaustedError("Not enough memory");
  // The empty stage is not stored, so the next call can still supply one.
  status = WithErrorContext(status, "", "block_13_project");
  // Sets the stage, but "other" loses to the layer already there.
  status = WithErrorContext(status, "wide-memory allocation", "other");
  // Changes nothing, as the status has a stage by now and the default layer is empty.
  status = WithErrorContext(status, "back-end compile");
  EXPECT_EQ(ErrorStageOf(status), "wide-memory allocation");
  EXPECT_EQ(ErrorLayerOf(status), "block_13_project");
  // The context travels in payloads, so the message itself stays as it was.
  EXPECT_EQ(status.message(), "Not enough memory");
  EXPECT_TRUE(WithErrorContext(absl::OkStatus(), "stage", "layer").ok());

  ScopedErrorStage stage("memory planning");
  const absl::Status scoped =
      WithCurrentErrorContext(absl::InternalError("lost"));
  EXPECT_EQ(ErrorStageOf(scoped), "memory planning");
  // No layer scope is open here, so the status gets a stage alone.
  EXPECT_EQ(ErrorLayerOf(scoped), "");
}

TEST(ErrorContextTest, TheLineLeavesOutWhatIsUnknownAndStaysOneLine) {
  EXPECT_EQ(InternalErrorLine("Not enough memory", "wide-memory allocation",
                              "block_13_project", ""),
            "Internal error in wide-memory allocation of layer "
            "block_13_project: Not enough memory");
  // The words " in " and " of layer " go together with the missing names.
  EXPECT_EQ(InternalErrorLine("Check failed: x", "", "", "a/b.cc:3"),
            "Internal error: Check failed: x (at a/b.cc:3)");
  EXPECT_EQ(InternalErrorLine("two\nlines", "", "fc", ""),
            "Internal error of layer fc: two lines");
}

TEST(ErrorContextDeathTest, AFailedStatusNamesItsOwnStageAndLayer) {
  const absl::Status status =
      WithErrorContext(absl::ResourceExhaustedError(
                           "Not enough memory (actual: 2080 rows, needed: "
                           "2592 rows)"),
                       "wide-memory allocation", "block_13_project");
  // This differs from the stage in the status, so the expected line shows that the carried name
  // beats the one in scope. With a stage known, no place is printed.
  ScopedErrorStage outer("back-end compile");
  EXPECT_EXIT(FatalStatus(status), ::testing::ExitedWithCode(1),
              "^Internal error in wide-memory allocation of layer "
              "block_13_project: Not enough memory \\(actual: 2080 rows, "
              "needed: 2592 rows\\)\n$");
}

// An internal error says why on standard error, though its message is
// the shared text.
TEST(ErrorContextDeathTest, AnInternalErrorGivesItsReason) {
  // The wrapped status supplies the reason: its code and message are expected in brackets after
  // the shared text.
  const absl::Status status = WithErrorContext(
      CompilerInternalError(absl::ResourceExhaustedError("5 loops, not 4")),
      "back-end compile", "t_7");
  EXPECT_EXIT(FatalStatus(status), ::testing::ExitedWithCode(1),
              "^Internal error in back-end compile of layer t_7: Compiler "
              "internal error\\. \\(reason: RESOURCE_EXHAUSTED: 5 loops, not "
              "4\\)\n$");
}

TEST(ErrorContextDeathTest, AStatusWithoutAStageNamesTheCaller) {
  // Neither the status nor a scope gives a stage, so the place appears, taken from the default
  // arguments at this call. The pattern accepts any line number, so edits above do not break it.
  EXPECT_EXIT(FatalStatus(absl::InternalError("Compiler internal error.")),
              ::testing::ExitedWithCode(1),
              "^Internal error: Compiler internal error\\. \\(at "
              "support/error_context_test\\.cc:[0-9]+\\)\n$");
}

}  // namespace
}  // namespace korvex
