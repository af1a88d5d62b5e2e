/*
 * Runs a program as a child process and collects its exit status, ending signal and printed
 * output. StartProgram forks and returns at once; FinishProgram blocks until the child ends, reaps
 * it and reads the two files its output went to. They share no state but the process id and
 * `scratch`, so both calls need the same directory, and a second start there truncates the first
 * one's output.
 */
#include "tests/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "gtest/gtest.h"
#include "support/file_io.h"

namespace korvex::testing {
namespace {

constexpr auto kHungAfter = std::chrono::minutes(10);

std::string OutputPath(const std::filesystem::path& scratch) {
  return StandardOutputFile(scratch).string();
}
std::string ErrorPath(const std::filesystem::path& scratch) {
  return (scratch / "stderr.txt").string();
}

}  // namespace

std::filesystem::path StandardOutputFile(const std::filesystem::path& scratch) {
  return scratch / "stdout.txt";
}

pid_t StartProgram(const std::string& program,
                   const std::vector<std::string>& args,
                   const std::filesystem::path& scratch,
                   const RunOptions& options) {
  const std::string out_path = OutputPath(scratch);
  const std::string err_path = ErrorPath(scratch);
  // Built before the fork, so the child need not allocate memory. The pointers borrow from
  // `program` and `args`.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (options.file_size_limit.has_value()) {
      rlimit limit;
      // The hard limit is lowered with the soft one, so an unprivileged program cannot raise it
      // again.
      limit.rlim_cur = limit.rlim_max = *options.file_size_limit;
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (options.address_space_limit.has_value()) {
      rlimit limit;
      limit.rlim_cur = limit.rlim_max = *options.address_space_limit;
      setrlimit(RLIMIT_AS, &limit);
    }
    // Ignored signals stay ignored across exec, and blocked ones blocked.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      // The system lets no process change the action of these two.
      if (signal_number != SIGKILL && signal_number != SIGSTOP) {
        signal(signal_number, SIG_DFL);
      }
    }
    // Must follow the reset above, which would otherwise undo it.
    for (const int signal_number : options.ignored_signals) {
      signal(signal_number, SIG_IGN);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; the caller then sees exit status 127. _exit skips the exit
    // handlers and stdio buffers copied from the test process.
    _exit(127);
  }
  // Set on both sides, so the group exists whichever runs first.
  setpgid(pid, pid);
  return pid;
}

RunResult FinishProgram(pid_t pid, const std::filesystem::path& scratch) {
  // Woken by the program's end, not by polling: its process descriptor
  // becomes readable then.
  const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // Without a descriptor the time limit is skipped, and waitpid below blocks until the program
  // ends.
  if (ended >= 0) {
    pollfd ready = {ended, POLLIN, 0};
    const int timeout_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(kHungAfter)
            .count());
    int polled;
    do {
      polled = poll(&ready, 1, timeout_ms);
    } while (polled < 0 && errno == EINTR);
    close(ended);
    // Zero means the timeout passed. The failure does not return, so the killed program is still
    // reaped below and reports signal 9 with exit status -1.
    if (polled == 0) {
      ADD_FAILURE() << "The program did not end within ten minutes.";
      killpg(pid, SIGKILL);
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  RunResult result;
  // At most one of these holds; the other field keeps its default.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.standard_output = ReadWholeFile(OutputPath(scratch)).value_or("");
  result.standard_error = ReadWholeFile(ErrorPath(scratch)).value_or("");
  return result;
}

RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::filesystem::path& scratch,
                     const RunOptions& options) {
  return FinishProgram(StartProgram(program, args, scratch, options), scratch);
}

}  // namespace korvex::testing
