#ifndef KORVEX_DRIVER_FORKED_RUN_H_
#define KORVEX_DRIVER_FORKED_RUN_H_

#include "absl/functional/function_ref.h"

namespace korvex::driver {

// The status of a forked child that failed and has said why in full (a
// file it could not write): no internal error.
inline constexpr int kChildFailureReported = 2;

// Runs `child` in a forked child process and waits for it; a crash anywhere
// in the child thus cannot take the caller down. The child process ends
// with the status `child` returns, if `child` does not end it first, and
// receives SIGTERM should the caller's process end before it.
// A termination signal to the caller while the child runs is passed on to
// the child and waits for it to end (support/termination_cleanup.h): a
// child that then fails ends the caller by that signal, one that succeeds
// returns 0 with the signal noted (ForwardedTerminationSignal). With
// `ends_the_run`, in a process that ends with its run
// (HoldTerminationAfterTheRun), termination signals stay held back after
// a child's success: the run has succeeded, and ends so.
// Returns 0 when the child ended with status 0, and 1 when it ended with
// kChildFailureReported. Otherwise prints an empty line and "Internal
// compiler error. Aborting! " on standard output and returns the raw wait
// status, or 1 when the fork or the wait failed.
int RunInForkedChild(absl::FunctionRef<int()> child, bool ends_the_run = true);

// For the compiler's own process, once at start (not for tests, which go on
// after a run).
void HoldTerminationAfterTheRun();

}  // namespace korvex::driver

#endif  // KORVEX_DRIVER_FORKED_RUN_H_
