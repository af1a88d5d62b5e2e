#ifndef KORVEX_DRIVER_FORKED_RUN_H_
#define KORVEX_DRIVER_FORKED_RUN_H_

#include "absl/functional/function_ref.h"

namespace korvex::driver {

// Runs `child` in a forked child process and waits for it; a crash anywhere
// in the child thus cannot take the caller down. The child process ends
// with the status `child` returns, if `child` does not end it first, and
// receives SIGTERM should the caller's process end before it.
// Returns 0 when the child ended with status 0. Otherwise prints an empty
// line and "Internal compiler error. Aborting! " on standard output and
// returns the raw wait status, or 1 when the fork or the wait failed.
int RunInForkedChild(absl::FunctionRef<int()> child);

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_FORKED_RUN_H_
