#include "tools/model_sweep/compile_runs.h"

#include <execinfo.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "config/chip_config_loader.h"
#include "driver/compiler_main.h"
#include "program/ordering_checker.h"
#include "support/check.h"
#include "support/file_io.h"
#include "support/refusal_observer.h"
#include "tools/program_dump/model_ordering.h"

namespace korvex::model_sweep {
namespace {

constexpr char kFatalPrefix[] = "sweep-fatal: ";
constexpr char kUncompiledPrefix[] = "sweep-uncompiled: ";
constexpr char kUnorderedPrefix[] = "sweep-unordered: ";

void ReportFatalCheck(const char* message) {
  std::fprintf(stderr, "%s%s\n", kFatalPrefix, message);
  std::fflush(stderr);
}

void ReportUncompiledPartition(absl::string_view reason) {
  std::fprintf(stderr, "%s%.*s\n", kUncompiledPrefix,
               static_cast<int>(reason.size()), reason.data());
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

// The first line of a sanitizer report: UndefinedBehaviorSanitizer's
// "<file>:<line>:<column>: runtime error: ..." (its directory dropped) or
// AddressSanitizer's and LeakSanitizer's "ERROR: ..." line.
std::string SanitizerReport(const std::string& line) {
  const size_t runtime_error = line.find("runtime error:");
  if (runtime_error != std::string::npos) {
    const size_t slash = line.rfind('/', runtime_error);
    return slash == std::string::npos ? line : line.substr(slash + 1);
  }
  const size_t error = line.find("ERROR: ");
  if (error != std::string::npos &&
      absl::StrContains(line.substr(error), "Sanitizer")) {
    return line.substr(error);
  }
  return "";
}

// Runs of digits become "#".
std::string MergeNumbers(const std::string& text) {
  std::string merged;
  for (char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (merged.empty() || merged.back() != '#') merged += '#';
    } else {
      merged += c;
    }
  }
  return merged;
}

const char* KindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kCompiled:
      return "compiled";
    case OutcomeKind::kRefused:
      return "refused";
    case OutcomeKind::kInternal:
      return "internal";
    case OutcomeKind::kSanitizer:
      return "sanitizer";
    case OutcomeKind::kSlow:
      return "slow";
    case OutcomeKind::kUnordered:
      return "unordered";
  }
  return "";
}

Outcome Ended(OutcomeKind kind, std::string detail) {
  Outcome outcome;
  outcome.kind = kind;
  outcome.detail = std::move(detail);
  return outcome;
}

// How a compile ended, its uncompiled partitions left aside.
Outcome ClassifyCompileEnd(int wait_status, const std::string& log) {
  if (WIFSIGNALED(wait_status) && WTERMSIG(wait_status) == SIGALRM) {
    return Ended(OutcomeKind::kSlow,
                 absl::StrCat("no result within ", kTimeoutSeconds, " s"));
  }
  std::vector<std::string> lines;
  {
    std::istringstream stream(log);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
  }
  for (const std::string& line : lines) {
    std::string report = SanitizerReport(line);
    if (!report.empty()) {
      return Ended(OutcomeKind::kSanitizer, std::move(report));
    }
  }
  for (const std::string& line : lines) {
    if (absl::StartsWith(line, kFatalPrefix)) {
      return Ended(OutcomeKind::kInternal,
                   line.substr(std::strlen(kFatalPrefix)));
    }
  }
  if (WIFSIGNALED(wait_status)) {
    return Ended(OutcomeKind::kInternal,
                 absl::StrCat("ended by signal ", WTERMSIG(wait_status)));
  }
  if (absl::StrContains(log, "Internal compiler error")) {
    return Ended(OutcomeKind::kInternal, "no message");
  }
  if (WEXITSTATUS(wait_status) == 0) {
    // The first unordered pair or open wait found in what was written.
    const size_t found = log.find(kUnorderedPrefix);
    if (found != std::string::npos) {
      const size_t start = found + std::strlen(kUnorderedPrefix);
      const size_t end = log.find('\n', start);
      return Ended(
          OutcomeKind::kUnordered,
          log.substr(start, end == std::string::npos ? std::string::npos
                                                     : end - start));
    }
    return Ended(OutcomeKind::kCompiled, "");
  }
  // "Invalid model: <path>" is followed by the verdict and, for a model
  // that does not load, the loader's reason.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!absl::StartsWith(lines[i], "Invalid model: ")) continue;
    std::string detail = i + 1 < lines.size() ? lines[i + 1] : "";
    if (i + 2 < lines.size() && !lines[i + 2].empty()) {
      absl::StrAppend(&detail, ": ", lines[i + 2]);
    }
    return Ended(OutcomeKind::kRefused, detail);
  }
  for (const std::string& line : lines) {
    if (absl::StrContains(line, "rror") || absl::StrContains(line, "nvalid")) {
      return Ended(OutcomeKind::kRefused, line);
    }
  }
  return Ended(OutcomeKind::kRefused, "no message");
}

}  // namespace

namespace {

// Reports on standard error every unordered pair and open wait of the
// models a compile wrote into the directory after "-o".
void ReportUnorderedAccesses(const std::vector<std::string>& args) {
  const auto out = std::find(args.begin(), args.end(), "-o");
  if (out == args.end() || out + 1 == args.end()) return;
  const ChipConfig chip = LoadChipConfig(kFirstGenerationChipKind);
  std::error_code ignored;
  for (const auto& entry :
       std::filesystem::directory_iterator(*(out + 1), ignored)) {
    if (entry.path().extension() != ".tflite") continue;
    const absl::StatusOr<std::string> model =
        ReadWholeFile(entry.path().string());
    if (!model.ok()) continue;
    const absl::StatusOr<std::vector<PackageOrdering>> checked =
        FindUnorderedAccessesInModel(*model, chip);
    if (!checked.ok()) {
      std::fprintf(stderr, "%s%s\n", kUnorderedPrefix,
                   std::string(checked.status().message()).c_str());
      continue;
    }
    for (const PackageOrdering& package : *checked) {
      for (const debug::ExecutableOrdering& executable : package.executables) {
        for (const program::OrderingFinding& finding : executable.findings) {
          std::fprintf(stderr, "%s%s\n", kUnorderedPrefix,
                       program::OrderingFindingText(finding).c_str());
        }
      }
    }
  }
  std::fflush(stderr);
}

}  // namespace

int CompileReportingFailures(const std::vector<std::string>& args) {
  SetFatalObserver(&ReportFatalCheck);
  SetRefusalObserver(&ReportUncompiledPartition);
  for (int s : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) {
    signal(s, &ReportSignal);
  }
  const int status = driver::RunCompiler(args);
  if (status == 0) ReportUnorderedAccesses(args);
  return status;
}

std::string RefusalCause(const std::string& reason) {
  // The kind is the word before the first ": ", the layer's name runs to
  // the sentence's end, and the rest says what refused it.
  const size_t colon = reason.find(": ");
  if (colon == std::string::npos) return reason;
  const size_t space = reason.rfind(' ', colon);
  const std::string kind =
      reason.substr(space == std::string::npos ? 0 : space + 1,
                    colon - (space == std::string::npos ? 0 : space + 1));
  const size_t refused = reason.find(". Refused by ", colon);
  const std::string cause = refused == std::string::npos
                                ? reason.substr(0, space)
                                : reason.substr(refused + 2);
  return absl::StrCat(kind, ": ", cause);
}

Outcome ClassifyCompile(int wait_status, const std::string& log) {
  Outcome outcome = ClassifyCompileEnd(wait_status, log);
  std::istringstream stream(log);
  std::string line;
  while (std::getline(stream, line)) {
    if (absl::StartsWith(line, kUncompiledPrefix)) {
      outcome.uncompiled_partitions.push_back(
          line.substr(std::strlen(kUncompiledPrefix)));
    }
  }
  return outcome;
}

void RunCompiles(
    uint64_t count, int jobs,
    const std::function<CompileRun(uint64_t index)>& prepare,
    const std::function<void(const CompileRun&, const Outcome&)>& done) {
  const std::string self = std::filesystem::canonical("/proc/self/exe");
  std::map<pid_t, CompileRun> running;
  auto finish_one = [&] {
    int status = 0;
    const pid_t pid = wait(&status);
    if (pid <= 0) return;
    const CompileRun run = running[pid];
    running.erase(pid);
    const Outcome outcome =
        ClassifyCompile(status, ReadWholeFile(run.log).value_or(""));
    std::error_code ignored;
    std::filesystem::remove_all(run.out_dir, ignored);
    done(run, outcome);
  };
  for (uint64_t index = 0; index < count; ++index) {
    while (static_cast<int>(running.size()) >= jobs) finish_one();
    const CompileRun run = prepare(index);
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
      std::perror("fork");
      break;
    }
    running[pid] = run;
  }
  while (!running.empty()) finish_one();
}

void OutcomeTally::Add(uint64_t seed, const Outcome& outcome) {
  ++counts_[outcome.kind];
  const std::string detail =
      merge_numbers_ ? MergeNumbers(outcome.detail) : outcome.detail;
  groups_[{outcome.kind, detail}].push_back(seed);
  if (!outcome.uncompiled_partitions.empty()) ++models_with_uncompiled_;
  for (const std::string& reason : outcome.uncompiled_partitions) {
    ++uncompiled_;
    const std::string cause = RefusalCause(reason);
    ++uncompiled_by_kind_[cause.substr(0, cause.find(':'))];
    uncompiled_by_cause_[cause].push_back(seed);
  }
}

int OutcomeTally::uncompiled_partitions() const { return uncompiled_; }

int OutcomeTally::count(OutcomeKind kind) const {
  const auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

bool OutcomeTally::AnyFault() const {
  return count(OutcomeKind::kInternal) + count(OutcomeKind::kSanitizer) +
             count(OutcomeKind::kSlow) + count(OutcomeKind::kUnordered) >
         0;
}

void OutcomeTally::Print(std::ostream& out) const {
  int total = 0;
  for (const auto& [kind, n] : counts_) total += n;
  out << "models: " << total << "  compiled: " << count(OutcomeKind::kCompiled)
      << "  refused: " << count(OutcomeKind::kRefused)
      << "  internal errors: " << count(OutcomeKind::kInternal)
      << "  sanitizer reports: " << count(OutcomeKind::kSanitizer)
      << "  slow: " << count(OutcomeKind::kSlow)
      << "  unordered: " << count(OutcomeKind::kUnordered) << "\n";
  // The groups of each kind, the most frequent first.
  std::vector<std::pair<std::pair<OutcomeKind, std::string>,
                        const std::vector<uint64_t>*>>
      ordered;
  for (const auto& [key, seeds] : groups_) {
    if (key.first != OutcomeKind::kCompiled) ordered.push_back({key, &seeds});
  }
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) {
                     if (a.first.first != b.first.first) {
                       return a.first.first < b.first.first;
                     }
                     return a.second->size() > b.second->size();
                   });
  for (const auto& [key, seeds] : ordered) {
    out << seeds->size() << "  " << KindName(key.first) << ": " << key.second
        << "\n    seeds:";
    for (size_t i = 0; i < seeds->size() && i < 8; ++i) {
      out << " " << (*seeds)[i];
    }
    out << "\n";
  }
  out << "layers kept on the CPU for want of code generation: " << uncompiled_
      << " (in " << models_with_uncompiled_ << " models)\n";
  for (const auto& [kind, n] : uncompiled_by_kind_) {
    out << n << "  " << kind << "\n";
  }
  std::vector<std::pair<std::string, const std::vector<uint64_t>*>> causes;
  for (const auto& [cause, seeds] : uncompiled_by_cause_) {
    causes.push_back({cause, &seeds});
  }
  std::stable_sort(causes.begin(), causes.end(),
                   [](const auto& a, const auto& b) {
                     return a.second->size() > b.second->size();
                   });
  for (const auto& [cause, seeds] : causes) {
    out << seeds->size() << "  uncompiled: " << cause << "\n    seeds:";
    for (size_t i = 0; i < seeds->size() && i < 8; ++i) {
      out << " " << (*seeds)[i];
    }
    out << "\n";
  }
}

}  // namespace korvex::model_sweep
