#ifndef KORVEX_SUPPORT_TERMINATION_CLEANUP_H_
#define KORVEX_SUPPORT_TERMINATION_CLEANUP_H_

#include <signal.h>
#include <sys/types.h>

#include <string>

namespace korvex {

// Termination signals here are SIGTERM, SIGINT and SIGHUP, but for those
// the process was told to ignore (SIG_IGN, as nohup does SIGHUP): nothing
// here handles, blocks or unblocks those, so they stay ignored, in a forked
// child too.
//
// For programs, once at start: the termination signals first remove every path
// registered through RemovedOnTermination and then end the process by the same
// signal (but in a parent that passes them on to its child,
// TerminationForwarded); SIGXFSZ is ignored, so that a write past the file-size
// limit fails like any other write (and its caller cleans up) instead of ending
// the process. A forked child inherits both.
void InstallTerminationCleanup();

// While alive, `path` is removed should a termination signal end the
// process: for files that must not outlive an interrupted run, and for
// folders, removed after the files once those have emptied them. Destruction
// only forgets the path. A path longer than PATH_MAX goes unprotected.
struct TerminationSlot;

class RemovedOnTermination {
 public:
  explicit RemovedOnTermination(const std::string& path);
  ~RemovedOnTermination();

  RemovedOnTermination(RemovedOnTermination&& other) noexcept;
  RemovedOnTermination& operator=(RemovedOnTermination&&) = delete;
  RemovedOnTermination(const RemovedOnTermination&) = delete;
  RemovedOnTermination& operator=(const RemovedOnTermination&) = delete;

  // Whether the path is in the table the signal handler reads.
  bool registered() const { return slot_ != nullptr; }

 private:
  struct TerminationSlot* slot_ = nullptr;
};

// While alive, the calling thread defers the termination signals: for
// steps whose registrations must change together.
class TerminationSignalsBlocked {
 public:
  TerminationSignalsBlocked();
  ~TerminationSignalsBlocked();

  TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
  TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) =
      delete;

  // Whether a termination signal that only this holds back waits.
  bool SignalWaits() const { return WaitingSignal() != 0; }
  // That signal, or 0.
  int WaitingSignal() const;

  // Lets the signals through now (a waiting one is handled at once).
  void Release();
  // Holds them back for the rest of the process: once a run has put its
  // outputs in place, a signal may no longer end it before it says so.
  void HoldUntilTheEnd();

 private:
  sigset_t previous_;
  bool restore_ = true;
};

// While alive, in a process that waits for the child `child`: termination
// signals are let through on this thread, and each is passed on to the
// child and noted instead of ending this process, which thus learns how
// the child ended before it ends in turn (EndByTerminationSignal). Not
// nested.
class TerminationForwarded {
 public:
  explicit TerminationForwarded(pid_t child);
  ~TerminationForwarded();

  TerminationForwarded(const TerminationForwarded&) = delete;
  TerminationForwarded& operator=(const TerminationForwarded&) = delete;

 private:
  sigset_t previous_;
};

// For a forked child, first: forgets the paths its parent registered
// (the parent's to remove) and lets termination signals through, whoever
// held them back in the parent.
void StartTerminationCleanupInChild();

// The first termination signal that is not ignored, or 0 when all are.
int HandledTerminationSignal();

// The last termination signal passed on to the child of the latest
// TerminationForwarded, or 0.
int ForwardedTerminationSignal();

// Removes every registered path and ends the process by `signal_number`,
// as a termination signal that nothing forwards does.
[[noreturn]] void EndByTerminationSignal(int signal_number);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_TERMINATION_CLEANUP_H_
