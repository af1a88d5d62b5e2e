#ifndef KORVEX_TESTS_RUN_PROGRAM_H_
#define KORVEX_TESTS_RUN_PROGRAM_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvex::testing {

struct RunResult {
  // The exit status, or -1 when the program ended by a signal.
  int exit_status = -1;
  // The signal that ended the program, or 0.
  int signal = 0;
  std::string standard_output;
  std::string standard_error;
};

struct RunOptions {
  // A limit on the size of the files the program writes (RLIMIT_FSIZE).
  std::optional<rlim_t> file_size_limit;
  // A limit on its address space, in bytes (RLIMIT_AS).
  std::optional<rlim_t> address_space_limit;
  // Signals the program starts with ignored (as nohup starts it with
  // SIGHUP ignored); every other signal starts with its default action,
  // whatever the test inherited, and none blocked.
  std::vector<int> ignored_signals;
};

// Starts `program` with `args` (no shell) in a process group of its own,
// whose id is the returned process id; standard input is /dev/null, standard
// output and error go to files in `scratch`. Its signals start as `options`
// says, not as the test's own (which a test run under nohup inherits).
pid_t StartProgram(const std::string& program,
                   const std::vector<std::string>& args,
                   const std::filesystem::path& scratch,
                   const RunOptions& options = {});

// Waits for a program StartProgram started and reads what it printed. A
// program still running after ten minutes, far longer than any run takes
// even on a loaded machine, is taken for hung: its group is killed and the
// calling test fails.
RunResult FinishProgram(pid_t pid, const std::filesystem::path& scratch);

// The file that holds what a program StartProgram started prints on its
// standard output.
std::filesystem::path StandardOutputFile(const std::filesystem::path& scratch);

RunResult RunProgram(const std::string& program,
                     const std::vector<std::string>& args,
                     const std::filesystem::path& scratch,
                     const RunOptions& options = {});

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_RUN_PROGRAM_H_
