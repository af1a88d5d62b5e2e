#include "driver/forked_run.h"

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "driver/console.h"
#include "driver/whole_file.h"
#include "support/termination_cleanup.h"

namespace korvex::driver {
namespace {

bool hold_termination_after_the_run = false;

}  // namespace

void HoldTerminationAfterTheRun() { hold_termination_after_the_run = true; }

int RunInForkedChild(absl::FunctionRef<int()> child, bool ends_the_run) {
  // Whatever is still buffered would otherwise be printed twice.
  std::fflush(nullptr);
  int status = 0;
  const pid_t parent = getpid();
  // Held back but while the child is waited for: none comes between the
  // fork and its passing on, or between the child's success and the end.
  TerminationSignalsBlocked blocked;
  const pid_t pid = fork();
  if (pid == 0) {
    // The child ends with its parent, so that nothing is written or printed
    // after the caller saw the parent end; a termination signal (one the
    // caller did not tell the process to ignore) lets it undo its work
    // first. A parent gone before this took effect is seen as a new parent
    // id.
    if (const int signal_number = HandledTerminationSignal();
        signal_number != 0) {
      prctl(PR_SET_PDEATHSIG, signal_number);
    }
    if (getppid() != parent) EndProcess(1);
    StartTerminationCleanupInChild();
    EndProcess(child());
  }
  if (pid < 0) {
    status = 1;
  } else {
    // A termination signal goes on to the child, which undoes what it has
    // not finished; this process ends only once the child has, so that the
    // output folder is in its final state when the caller sees it end.
    TerminationForwarded forwarded(pid);
    pid_t waited;
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) status = 1;
  }
  if (status == 0) {
    // The child has put the outputs in place and said so.
    if (ends_the_run && hold_termination_after_the_run) {
      blocked.HoldUntilTheEnd();
    }
    return 0;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kChildFailureReported) {
    return 1;
  }
  // Ended by the signal that ended the child: that is no internal error.
  int signal_number = ForwardedTerminationSignal();
  if (signal_number == 0) signal_number = blocked.WaitingSignal();
  if (signal_number != 0) EndByTerminationSignal(signal_number);
  // A crash prints nothing of its own: say how the compile ended.
  if (WIFSIGNALED(status)) {
    const int crash = WTERMSIG(status);
    PrintLine(stderr,
              absl::StrCat("Internal error: the compile ended by signal ",
                           crash, " (", strsignal(crash), ")."));
  }
  PrintLine(stdout, "");
  PrintLine(stdout, "Internal compiler error. Aborting! ");
  return status;
}

}  // namespace korvex::driver
