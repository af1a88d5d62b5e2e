#include "support/out_of_memory.h"

#include <cstddef>
#include <new>

#include "gtest/gtest.h"
#include "support/error_context.h"
#include "support/testing/sanitizers.h"

namespace korvex {
namespace {

// Where the block goes, so that an optimized build cannot leave out an
// allocation nothing else would read.
char* volatile allocated_block = nullptr;

// Far more than any machine has: operator new fails at once.
void AllocateTooMuch() {
  volatile size_t bytes = size_t{1} << 50;
  allocated_block = new char[bytes];
}

TEST(OutOfMemoryTest, AFailedAllocationNamesTheStageInScope) {
  if (::korvex::testing::kAddressSanitizer) {
    GTEST_SKIP() << "The sanitizer's allocator reports such a size itself.";
  }
  // The compile's stage and layer first, else the run's step, else
  // start-up; a layer only with its stage.
  EXPECT_EXIT(
      {
        InstallOutOfMemoryHandler();
        AllocateTooMuch();
      },
      ::testing::ExitedWithCode(1), "^Out of memory in start-up\\.");
  EXPECT_EXIT(
      {
        InstallOutOfMemoryHandler();
        ScopedRunStep step("model reading");
        ScopedErrorLayer layer("conv_1");
        AllocateTooMuch();
      },
      ::testing::ExitedWithCode(1), "^Out of memory in model reading\\.");
  EXPECT_EXIT(
      {
        InstallOutOfMemoryHandler();
        ScopedRunStep step("compile");
        ScopedErrorStage stage("loop lowering");
        ScopedErrorLayer layer("conv_1");
        AllocateTooMuch();
      },
      ::testing::ExitedWithCode(1),
      "^Out of memory in loop lowering of layer conv_1\\.");
}

}  // namespace
}  // namespace korvex
