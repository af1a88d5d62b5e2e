/*
 * Threads draw index ranges from one shared counter until it passes the end, so a slow piece holds
 * up no other thread's share.
 */
#include "support/parallel_work.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace korvex {

void RunOnThreads(int64_t count, int64_t most_threads, int64_t batch,
                  absl::FunctionRef<void(int64_t)> work) {
  batch = std::max<int64_t>(batch, 1);
  std::atomic<int64_t> next{0};
  const auto run_some = [&] {
    for (;;) {
      // With count 10 and batch 4, the draws are 0-3, 4-7 and 8-9.
      const int64_t begin = next.fetch_add(batch);
      if (begin >= count) return;
      for (int64_t i = begin; i < std::min(count, begin + batch); ++i) {
        work(i);
      }
    }
  };
  const int64_t cores =
      std::max<int64_t>(std::thread::hardware_concurrency(), 1);
  // Rounded up: 7 pieces by 8 need one thread, the caller.
  const int64_t threads =
      std::min({most_threads, cores, (count + batch - 1) / batch});
  std::vector<std::thread> helpers;
  for (int64_t t = 1; t < threads; ++t) helpers.emplace_back(run_some);
  run_some();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace korvex
