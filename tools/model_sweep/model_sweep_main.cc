// Compiles many random valid int8 models and tallies how each compile ended:
// a developer tool for finding internal errors nobody's model has hit yet.
//
//   korvex_model_sweep write <seed> <model path> [steps] [--more_operators]
//       Writes the model of one seed and prints what it holds; with
//       `steps`, only the model's first steps.
//   korvex_model_sweep compile <korvex_compiler arguments>
//       Compiles as korvex_compiler does, but names on standard error the
//       fatal check or the signal that ended a failed compile.
//   korvex_model_sweep sweep <first seed> <count> <work dir> [jobs]
//                            [--more_operators]
//       Compiles the models of `count` seeds, `jobs` at once (4 by default),
//       and prints the tally of outcomes by cause. The models and logs of
//       failed compiles stay in the work dir. --more_operators draws from a
//       wider operator set (the same seed then gives another model).

#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "driver/compiler_main.h"
#include "support/check.h"
#include "support/file_io.h"
#include "tools/model_sweep/random_model.h"

namespace korvex::model_sweep {
namespace {

constexpr char kFatalPrefix[] = "sweep-fatal: ";
constexpr int kTimeoutSeconds = 60;

void ReportFatalCheck(const char* message) {
  std::fprintf(stderr, "%s%s\n", kFatalPrefix, message);
  std::fflush(stderr);
}

void ReportSignal(int signal_number) {
  char line[64];
  const int length = std::snprintf(line, sizeof(line), "%ssignal %d\n",
                                   kFatalPrefix, signal_number);
  (void)!write(2, line, static_cast<size_t>(length));
  void* frames[48];
  const int count = backtrace(frames, 48);
  backtrace_symbols_fd(frames, count, 2);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

int Compile(int argc, char** argv) {
  SetFatalObserver(&ReportFatalCheck);
  for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) {
    signal(s, &ReportSignal);
  }
  std::vector<std::string> args = {"korvex_compiler"};
  for (int i = 2; i < argc; ++i) args.push_back(argv[i]);
  return driver::RunCompiler(args);
}

int Write(int argc, char** argv) {
  uint64_t seed = 0;
  RandomModelOptions options;
  options.more_operators =
      argc > 2 && std::string(argv[argc - 1]) == "--more_operators";
  if (options.more_operators) --argc;
  if ((argc != 4 && argc != 5) || !absl::SimpleAtoi(argv[2], &seed) ||
      (argc == 5 && !absl::SimpleAtoi(argv[4], &options.stop_after))) {
    std::cerr << "Usage: korvex_model_sweep write <seed> <model path> "
                 "[steps] [--more_operators]\n";
    return 2;
  }
  const RandomModel model = GenerateRandomModel(seed, options);
  const absl::Status status = WriteWholeFile(argv[3], model.bytes);
  if (!status.ok()) {
    std::cerr << status.message() << "\n";
    return 1;
  }
  std::cout << model.description;
  return 0;
}

// The outcome of one compile: "ok", "error: <first error line>" or
// "internal: <fatal check or signal>" or "slow: ..." for a compile still
// running at the time limit.
std::string Classify(int wait_status, const std::string& log) {
  const bool internal = absl::StrContains(log, "Internal compiler error");
  if (WIFSIGNALED(wait_status)) {
    if (WTERMSIG(wait_status) == SIGALRM) {
      return absl::StrCat("slow: no result within ", kTimeoutSeconds, " s");
    }
    return absl::StrCat("internal: ended by signal ", WTERMSIG(wait_status));
  }
  std::string fatal;
  std::istringstream lines(log);
  std::string line;
  std::string first_error;
  while (std::getline(lines, line)) {
    if (absl::StartsWith(line, kFatalPrefix) && fatal.empty()) {
      fatal = line.substr(std::strlen(kFatalPrefix));
    }
    if (first_error.empty() && (absl::StrContains(line, "rror") ||
                                absl::StrContains(line, "nvalid"))) {
      first_error = line;
    }
  }
  if (internal || !fatal.empty()) {
    return absl::StrCat("internal: ", fatal.empty() ? "no message" : fatal);
  }
  if (WEXITSTATUS(wait_status) == 0) return "ok";
  return absl::StrCat("error: ", first_error);
}

struct Running {
  uint64_t seed;
  std::string model;
  std::string log;
  std::string out_dir;
};

int Sweep(int argc, char** argv) {
  const bool more_operators =
      argc > 2 && std::string(argv[argc - 1]) == "--more_operators";
  if (more_operators) --argc;
  uint64_t first = 0, count = 0;
  int jobs = 4;
  if ((argc != 5 && argc != 6) || !absl::SimpleAtoi(argv[2], &first) ||
      !absl::SimpleAtoi(argv[3], &count) ||
      (argc == 6 && !absl::SimpleAtoi(argv[5], &jobs)) || jobs < 1) {
    std::cerr << "Usage: korvex_model_sweep sweep <first seed> <count> "
                 "<work dir> [jobs] [--more_operators]\n";
    return 2;
  }
  const std::string dir = argv[4];
  const RandomModelOptions options{.more_operators = more_operators};
  std::filesystem::create_directories(dir);
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  std::map<pid_t, Running> running;
  std::map<std::string, std::vector<uint64_t>> by_outcome;
  int ok = 0, errors = 0, internal = 0, slow = 0;

  auto finish_one = [&] {
    int status = 0;
    const pid_t pid = wait(&status);
    if (pid <= 0) return;
    const Running run = running[pid];
    running.erase(pid);
    const std::string outcome =
        Classify(status, ReadWholeFile(run.log).value_or(""));
    by_outcome[outcome].push_back(run.seed);
    std::error_code ignored;
    std::filesystem::remove_all(run.out_dir, ignored);
    if (outcome == "ok") {
      ++ok;
      std::filesystem::remove(run.model, ignored);
      std::filesystem::remove(run.log, ignored);
    } else if (absl::StartsWith(outcome, "error")) {
      ++errors;
    } else if (absl::StartsWith(outcome, "slow")) {
      ++slow;
    } else {
      ++internal;
    }
  };

  for (uint64_t seed = first; seed < first + count; ++seed) {
    while (static_cast<int>(running.size()) >= jobs) finish_one();
    Running run;
    run.seed = seed;
    run.model = absl::StrCat(dir, "/seed_", seed, ".tflite");
    run.log = absl::StrCat(dir, "/seed_", seed, ".log");
    run.out_dir = absl::StrCat(dir, "/out_", seed);
    const RandomModel model = GenerateRandomModel(seed, options);
    if (!WriteWholeFile(run.model, model.bytes).ok()) {
      std::cerr << "Could not write " << run.model << "\n";
      return 1;
    }
    std::ofstream(absl::StrCat(dir, "/seed_", seed, ".txt"))
        << model.description;
    std::filesystem::create_directories(run.out_dir);
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      FILE* log = std::freopen(run.log.c_str(), "w", stdout);
      if (log == nullptr) _exit(3);
      dup2(fileno(stdout), 2);
      alarm(kTimeoutSeconds);
      execl(self.c_str(), self.c_str(), "compile", "-o", run.out_dir.c_str(),
            run.model.c_str(), static_cast<char*>(nullptr));
      _exit(3);
    }
    if (pid < 0) {
      std::cerr << "fork failed\n";
      return 1;
    }
    running[pid] = run;
  }
  while (!running.empty()) finish_one();
  // Descriptions of the models that compiled are of no further use.
  for (const auto& [outcome, seeds] : by_outcome) {
    if (outcome != "ok") continue;
    for (uint64_t seed : seeds) {
      std::error_code ignored;
      std::filesystem::remove(absl::StrCat(dir, "/seed_", seed, ".txt"),
                              ignored);
    }
  }

  std::cout << "models: " << count << "  ok: " << ok
            << "  clean errors: " << errors << "  internal errors: " << internal
            << "  slow: " << slow << "\n";
  for (const auto& [outcome, seeds] : by_outcome) {
    if (outcome == "ok") continue;
    std::cout << seeds.size() << "  " << outcome << "\n    seeds:";
    for (size_t i = 0; i < seeds.size() && i < 8; ++i) {
      std::cout << " " << seeds[i];
    }
    std::cout << "\n";
  }
  return internal == 0 ? 0 : 1;
}

}  // namespace
}  // namespace korvex::model_sweep

int main(int argc, char** argv) {
  using namespace korvex::model_sweep;
  const std::string mode = argc >= 2 ? argv[1] : "";
  if (mode == "compile") return Compile(argc, argv);
  if (mode == "write") return Write(argc, argv);
  if (mode == "sweep") return Sweep(argc, argv);
  std::cerr << "Usage: korvex_model_sweep write|compile|sweep ...\n";
  return 2;
}
