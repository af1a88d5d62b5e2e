#ifndef KORVEX_SUPPORT_TERMINATION_CLEANUP_H_
#define KORVEX_SUPPORT_TERMINATION_CLEANUP_H_

#include <signal.h>

#include <string>

namespace korvex {

// For programs, once at start: SIGTERM, SIGINT and SIGHUP (unless they are
// ignored) first remove every path registered through RemovedOnTermination
// and then end the process by the same signal; SIGXFSZ is ignored, so that
// a write past the file-size limit fails like any other write (and its
// caller cleans up) instead of ending the process. A forked child inherits
// both.
void InstallTerminationCleanup();

// While alive, `path` is removed should a termination signal end the
// process: for files that must not outlive an interrupted run, and for
// folders, removed after the files once those have emptied them. Destruction
// only forgets the path. A path that does not fit the fixed table the
// signal handler reads (more than a few dozen at once, or longer than
// PATH_MAX) goes unprotected.
class RemovedOnTermination {
 public:
  explicit RemovedOnTermination(const std::string& path);
  ~RemovedOnTermination();

  RemovedOnTermination(RemovedOnTermination&& other) noexcept;
  RemovedOnTermination& operator=(RemovedOnTermination&&) = delete;
  RemovedOnTermination(const RemovedOnTermination&) = delete;
  RemovedOnTermination& operator=(const RemovedOnTermination&) = delete;

  // Whether the path is in the table.
  bool registered() const { return slot_ >= 0; }

 private:
  int slot_ = -1;
};

// While alive, the calling thread defers SIGTERM, SIGINT and SIGHUP: for
// steps whose registrations must change together.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked();
  ~TerminationSignalsBlocked();

  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) =
      delete;

  // Whether a termination signal that only this holds back waits.
  bool SignalWaits() const;

 private:
  sigset_t previous_;
};

}  // namespace korvex

#endif  // KORVEX_SUPPORT_TERMINATION_CLEANUP_H_
