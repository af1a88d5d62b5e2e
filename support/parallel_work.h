#ifndef KORVEX_SUPPORT_PARALLEL_WORK_H_
#define KORVEX_SUPPORT_PARALLEL_WORK_H_

// Independent pieces of work run on a few threads, for the slow checks that
// replay whole programs (planning each instruction, checking each
// executable of a package).

#include <cstdint>

#include "absl/functional/function_ref.h"

namespace korvex {

// Runs `work(i)` once for every i in [0, count) on up to `most_threads`
// threads (the calling one among them, and no more than the machine has
// cores), each taking the next `batch` indexes; returns once all have run.
// The pieces must share nothing they change.
void RunOnThreads(int64_t count, int64_t most_threads, int64_t batch,
                  absl::FunctionRef<void(int64_t)> work);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_PARALLEL_WORK_H_
