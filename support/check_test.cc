/*
 * Runs failing checks as death tests, matching exit status 1 and the text on standard error, and
 * passing checks in the test process itself.
 */
#include "support/check.h"

#include <cstdio>

#include "gtest/gtest.h"
#include "support/error_context.h"

namespace korvex {
namespace {

class Holder {
 public:
  // The default file and line are taken at this CheckNotNull call, so the report points here and
  // not to where a Holder is built.
  explicit Holder(const int* config)
      : config_(CheckNotNull(config, "config")) {}
  int value() const { return *config_; }

 private:
  const int* config_;
};

// The whole of standard error: one line naming the check and this file.
TEST(CheckDeathTest, NullRequiredPointerPrintsOneLineWithTheCallSite) {
  EXPECT_EXIT(Holder(nullptr), ::testing::ExitedWithCode(1),
              "^Internal error: 'config' Must be non-null "
              "\\(at support/check_test\\.cc:[0-9]+\\)\n$");
}

TEST(CheckDeathTest, FailedConditionNamesItsStageAndLayer) {
  int tiles = 3;
  EXPECT_EXIT(
      {
        ScopedErrorStage stage("memory planning");
        ScopedErrorLayer layer("conv_1");
        KORVEX_CHECK(tiles == 4);
      },
      ::testing::ExitedWithCode(1),
      "^Internal error in memory planning of layer conv_1: Check failed: "
      "tiles == 4 \\(at support/check_test\\.cc:[0-9]+\\)\n$");
}

TEST(CheckDeathTest, ObserverSeesTheMessageBeforeTheExit) {
  SetFatalObserver([](const char* message) {
    std::fprintf(stderr, "observed: %s", message);
  });
  // The leading line break in the pattern shows that the error line was complete before the
  // observer wrote.
  EXPECT_EXIT(KORVEX_CHECK(1 + 1 == 3), ::testing::ExitedWithCode(1),
              "\nobserved: Check failed: 1 \\+ 1 == 3$");
  // The test process outlives the death test, so the observer is removed for the tests that
  // follow.
  SetFatalObserver(nullptr);
}

TEST(CheckTest, PassingChecksReturnTheirPointer) {
  int config = 5;
  EXPECT_EQ(Holder(&config).value(), 5);
  KORVEX_CHECK(config == 5);
}

TEST(CheckTest, NotNullMessageNamesTheMember) {
  EXPECT_EQ(NotNullMessage("config"), "'config' Must be non-null");
}

}  // namespace
}  // namespace korvex
