#include "driver/whole_file.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/testing/scratch_dir.h"

namespace korvex::driver {
namespace {

TEST(WholeFileTest, OrExitVariantsPrintAndEndWithStatusOne) {
  const std::string missing =
      (::korvex::testing::FreshTestDir() / "missing").string();
  EXPECT_EXIT(ReadWholeFileOrExit(missing, kAnyFileSize),
              ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        // The message goes to standard output; show it to the death test.
        dup2(fileno(stderr), fileno(stdout));
        ReadWholeFileOrExit(missing, kAnyFileSize);
      },
      ::testing::ExitedWithCode(1),
      ::testing::HasSubstr("Error opening file for reading: " + missing));
}

}  // namespace
}  // namespace korvex::driver
