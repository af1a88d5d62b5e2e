#include "support/check.h"

#include <cstdio>

#include "gtest/gtest.h"

namespace korvex {
namespace {

class Holder {
 public:
  explicit Holder(const int* config)
      : config_(CheckNotNull(config, "config")) {}
  int value() const { return *config_; }

 private:
  const int* config_;
};

TEST(CheckDeathTest, NullRequiredPointerExitsWithStatusOneSilently) {
  // The empty pattern matches only when nothing at all reaches stderr.
  EXPECT_EXIT(Holder(nullptr), ::testing::ExitedWithCode(1), "^$");
}

TEST(CheckDeathTest, FailedConditionExitsWithStatusOneSilently) {
  int tiles = 3;
  EXPECT_EXIT(KORVEX_CHECK(tiles == 4), ::testing::ExitedWithCode(1), "^$");
}

TEST(CheckDeathTest, ObserverSeesTheMessageBeforeTheExit) {
  SetFatalObserver([](const char* message) {
    std::fprintf(stderr, "observed: %s", message);
  });
  EXPECT_EXIT(KORVEX_CHECK(1 + 1 == 3), ::testing::ExitedWithCode(1),
              "^observed: Check failed: 1 \\+ 1 == 3$");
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
