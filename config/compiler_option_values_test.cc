/*
 * Checks the two option readers against small tables of inputs, including the time limits that an
 * untouched allocator message declares. Those defaults come from the schema, so editing them there
 * changes the results expected here.
 */
#include "config/compiler_option_values.h"

#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(ProgramOptimizationModeTest, GeneratingWinsOverEncoding) {
  struct Case {
    bool when_encoding;
    bool when_generating;
    int mode;
  };
  // All four combinations are listed; the last one, with both switches set, shows which switch
  // takes precedence.
  for (const Case& c : {Case{false, false, 0}, Case{true, false, 1},
                        Case{false, true, 2}, Case{true, true, 2}}) {
    ProgramOptimizationOptions options;
    options.set_optimize_when_encoding(c.when_encoding);
    options.set_optimize_when_generating(c.when_generating);
    EXPECT_EQ(ProgramOptimizationMode(options), c.mode)
        << c.when_encoding << c.when_generating;
  }
}

TEST(SolverTimeLimitTest, MillisecondsAndNoLimit) {
  EXPECT_EQ(SolverTimeLimit(1500), absl::Seconds(1) + absl::Milliseconds(500));
  EXPECT_EQ(SolverTimeLimit(300000), absl::Minutes(5));
  EXPECT_EQ(SolverTimeLimit(0), absl::InfiniteDuration());
  // The defaults of the two allocators.
  const MemoryAllocatorOptions defaults;
  // 900000 ms is 900 s, hence 15 minutes; neither default is 0, so neither allocator runs
  // unlimited by default.
  EXPECT_EQ(SolverTimeLimit(defaults.time_limit_ms()), absl::Minutes(15));
  EXPECT_EQ(SolverTimeLimit(defaults.second_time_limit_ms()), absl::Seconds(5));
}

}  // namespace
}  // namespace korvex
