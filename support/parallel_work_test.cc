/*
 * Counts how often each index is run, over sizes that do and do not divide evenly into batches.
 */
#include "support/parallel_work.h"

#include <atomic>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(RunOnThreadsTest, RunsEveryPieceOnce) {
  struct Case {
    int64_t count;
    int64_t threads;
    int64_t batch;
  };
  // Covers no work at all, less than one batch, a single thread, and a batch of 0, which is raised
  // to 1.
  for (const Case& c :
       {Case{0, 4, 8}, Case{1, 4, 8}, Case{7, 4, 8}, Case{1000, 4, 8},
        Case{1001, 3, 7}, Case{5, 1, 1}, Case{9, 8, 0}}) {
    // Atomic, so that two threads running the same piece would show as 2.
    std::vector<std::atomic<int>> runs(static_cast<size_t>(c.count));
    RunOnThreads(c.count, c.threads, c.batch,
                 [&](int64_t i) { runs[static_cast<size_t>(i)]++; });
    for (int64_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(runs[static_cast<size_t>(i)].load(), 1)
          << "piece " << i << " of " << c.count << " on " << c.threads
          << " threads by " << c.batch;
    }
  }
}

}  // namespace
}  // namespace korvex
