#include "driver/forked_run.h"

#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "driver/console.h"
#include "driver/whole_file.h"

namespace korvex::driver {

int RunInForkedChild(absl::FunctionRef<int()> child) {
  // Whatever is still buffered would otherwise be printed twice.
  std::fflush(nullptr);
  int status = 0;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // The child ends with its parent, so that nothing is written or printed
    // after the caller saw the parent end; SIGTERM lets it remove its
    // temporaries first. A parent gone before this took effect is seen as
    // a new parent id.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) EndProcess(1);
    EndProcess(child());
  }
  if (pid < 0) {
    status = 1;
  } else {
    pid_t waited;
    do {
      waited = waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited < 0) status = 1;
  }
  if (status == 0) return 0;
  PrintLine(stdout, "");
  PrintLine(stdout, "Internal compiler error. Aborting! ");
  return status;
}

}  // namespace korvex::driver
