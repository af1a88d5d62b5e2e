// Interrupts korvex_compiler while it writes a large compiled model: by a
// termination signal to its process group, by killing the parent alone, or
// by the file-size limit. No temporary stays, no part of the output appears,
// and nothing is written after the run has ended. A re-run that fails at
// any step of putting its model and log in place keeps the earlier pair.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tflite/demo_model.h"
#include "tflite/model_builder.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Whether this build, and so the compiler it tests, carries
// AddressSanitizer, whose runtime makes system calls of its own.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#else
constexpr bool kAddressSanitized = false;
#endif
using ::korvex::testing::RunResult;
using ::testing::ContainsRegex;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;
using tflite::schema::TensorType;

constexpr size_t kConstantBytes = size_t{48} << 20;

// Calls `visit` with each system call of the strace output `text`: its
// name, its ordinal among the calls of that name there, and its line.
template <typename Visit>
void ForEachTracedCall(const std::string& text, Visit visit) {
  std::map<std::string, int> counts;
  for (absl::string_view line : absl::StrSplit(text, '\n')) {
    const size_t open = line.find('(');
    if (open == absl::string_view::npos || absl::StartsWith(line, "+++") ||
        absl::StartsWith(line, "---")) {
      continue;
    }
    const std::string call(line.substr(0, open));
    const int ordinal = ++counts[call];
    visit(call, ordinal, line);
  }
}

// in -> a foreign custom operator with a 48 MiB constant -> out. The
// operator stays on the CPU, so the compiled model carries the constant
// and takes a while to write.
std::string LargeModel() {
  tflite::ModelBuilder b;
  const int in = b.AddInput(TensorType::INT8, {1, 4}, "in");
  const int weights =
      b.AddConstant(TensorType::UINT8, {static_cast<int32_t>(kConstantBytes)},
                    std::vector<uint8_t>(kConstantBytes, 7), "weights");
  const int out = b.AddTensor(TensorType::INT8, {1, 4}, "out");
  b.AddCustomOperator("vendor-op", {in, weights}, {out}, {});
  b.AddOutput(out);
  return b.Build();
}

class InterruptedRunTest : public ::korvex::testing::CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    // A forked compile orphaned by its parent's end becomes this process's
    // child, so the test can wait for it too.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    model_ = WriteModel("large.tflite", LargeModel());
  }

  // Waits for an event of `watch`; false only for a run that seems hung.
  static bool WaitForEvent(int watch) {
    pollfd ready = {watch, POLLIN, 0};
    int polled;
    do {
      polled = poll(&ready, 1, 10 * 60 * 1000);
    } while (polled < 0 && errno == EINTR);
    return polled == 1;
  }

  // Starts a compile of `args` and freezes its process group once the
  // first file appears in the output folder: the work folder of the
  // outputs' write (or, with IN_MOVED_TO for `event`, once the first output
  // is renamed into place). The run's process id, or -1.
  pid_t StartAndFreezeAtTheFirstFile(
      const std::vector<std::string>& args, uint32_t event = IN_CREATE,
      const ::korvex::testing::RunOptions& options = {}) {
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, out_.c_str(), event), 0);
    const pid_t pid = ::korvex::testing::StartProgram(KORVEX_COMPILER_PROGRAM,
                                                      args, dir_, options);
    const bool created = WaitForEvent(watch);
    killpg(pid, SIGSTOP);
    close(watch);
    EXPECT_TRUE(created);
    // A stop takes effect only once a process next runs: until then a
    // signal sent to it can still be taken by its handler, which then
    // stops inside it, the signal neither pending nor acted on.
    EXPECT_TRUE(WaitUntilStopped(pid));
    return pid;
  }

  // The one-letter state of the process `pid` ('T' stopped, 'Z' ended), or
  // '?' when it is gone.
  static char StateOf(pid_t pid) {
    const std::string stat = ProcFile(absl::StrCat("/proc/", pid, "/stat"));
    // The command name, in parentheses, may hold spaces of its own.
    const size_t end_of_name = stat.rfind(')');
    return end_of_name == std::string::npos || end_of_name + 2 >= stat.size()
               ? '?'
               : stat[end_of_name + 2];
  }

  // Waits until `pid` and every process under it has stopped or ended;
  // false after ten seconds.
  static bool WaitUntilStopped(pid_t pid) {
    for (int waited_ms = 0; waited_ms < 10 * 1000; ++waited_ms) {
      bool all_stopped = true;
      std::vector<pid_t> unseen = {pid};
      while (!unseen.empty() && all_stopped) {
        const pid_t next = unseen.back();
        unseen.pop_back();
        const char state = StateOf(next);
        all_stopped = state == 'T' || state == 'Z' || state == '?';
        for (const pid_t child : ChildrenOf(next)) unseen.push_back(child);
      }
      if (all_stopped) return true;
      usleep(1000);
    }
    return false;
  }

  // A file of /proc, which tells no size to read by.
  static std::string ProcFile(const std::string& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }

  // The children of the process `parent`.
  static std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const absl::string_view child :
         absl::StrSplit(ProcFile(absl::StrCat("/proc/", parent, "/task/",
                                              parent, "/children")),
                        ' ', absl::SkipWhitespace())) {
      pid_t child_pid;
      if (absl::SimpleAtoi(child, &child_pid)) children.push_back(child_pid);
    }
    return children;
  }

  // The one child of the process `parent`, or -1.
  static pid_t ChildOf(pid_t parent) {
    const std::vector<pid_t> children = ChildrenOf(parent);
    return children.size() == 1 ? children.front() : -1;
  }

  // Whether `signal_number` waits for the process `pid`, sent to it or to
  // its thread.
  static bool SignalPending(pid_t pid, int signal_number) {
    const std::string status = ProcFile(absl::StrCat("/proc/", pid, "/status"));
    for (const std::string field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
      const size_t at = status.find(field);
      uint64_t mask = 0;
      if (at != std::string::npos &&
          absl::SimpleHexAtoi(
              absl::string_view(status).substr(at + field.size(), 16), &mask) &&
          (mask >> (signal_number - 1) & 1) != 0) {
        return true;
      }
    }
    return false;
  }

  // Waits for every process left of the group `group`; true when all of
  // them ended by a signal.
  static bool ReapGroup(pid_t group) {
    bool all_signaled = true;
    int status;
    while (waitpid(-group, &status, 0) > 0) {
      all_signaled = all_signaled && WIFSIGNALED(status);
    }
    return all_signaled;
  }

  std::string model_;
};

TEST_F(InterruptedRunTest, SignalsMidWriteLeaveNothingBehind) {
  const struct {
    int signal;
    bool whole_group;
  } kCases[] = {
      {SIGTERM, true},
      {SIGINT, true},
      {SIGHUP, true},
      // The parent alone, killed outright: its forked compile must end too.
      {SIGKILL, false},
  };
  const std::set<std::string> kFinished = {"large_korvex.log",
                                           "large_korvex.tflite"};
  for (const auto& c : kCases) {
    // The run is frozen as soon as its outputs' write begins, so the signal
    // lands mid-write. On a loaded machine the write can still have put the
    // pair in place before the freeze: the run then succeeds, which proves
    // nothing here, and is made again.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      fs::remove_all(out_);
      fs::create_directories(out_);
      const pid_t pid = StartAndFreezeAtTheFirstFile({"-o", out_, model_});
      ASSERT_GT(pid, 0);
      if (c.whole_group) {
        killpg(pid, c.signal);
      } else {
        kill(pid, c.signal);
      }
      killpg(pid, SIGCONT);
      const RunResult run = ::korvex::testing::FinishProgram(pid, dir_);
      // What the folder holds once the compiler has exited, before the
      // rest of its group is waited for.
      const std::set<std::string> at_exit = OutputEntries();
      const bool all_signaled = ReapGroup(pid);
      const std::set<std::string> after = OutputEntries();
      if (c.whole_group && run.exit_status == 0) {
        EXPECT_EQ(at_exit, kFinished) << c.signal;
        EXPECT_THAT(run.standard_output, HasSubstr("compiled successfully"));
        continue;
      }
      if (!c.whole_group && after == kFinished) continue;
      interrupted = true;
      EXPECT_EQ(run.signal, c.signal) << run.standard_output;
      EXPECT_TRUE(all_signaled) << c.signal;
      EXPECT_THAT(run.standard_output, Not(HasSubstr("compiled successfully")));
      EXPECT_THAT(run.standard_output, Not(HasSubstr("Internal compiler")));
      // The compiler ends only once its compile has undone its work; killed
      // outright, it cannot wait, but its compile still undoes the work.
      if (c.whole_group) EXPECT_THAT(at_exit, IsEmpty()) << c.signal;
      EXPECT_THAT(after, IsEmpty()) << c.signal;
    }
    EXPECT_TRUE(interrupted) << c.signal;
  }
}

TEST_F(InterruptedRunTest, IgnoredSignalsMidWriteLeaveTheRunAlone) {
  // Started with the signal ignored (as nohup starts a run with SIGHUP
  // ignored), the run is signalled while it puts its outputs in place, its
  // first output just renamed: it finishes, as if nothing had come.
  for (const int signal_number : {SIGHUP, SIGINT, SIGTERM}) {
    ::korvex::testing::RunOptions options;
    options.ignored_signals = {signal_number};
    for (int attempt = 0; attempt < 3; ++attempt) {
      fs::remove_all(out_);
      fs::create_directories(out_);
      const pid_t pid = StartAndFreezeAtTheFirstFile({"-o", out_, model_},
                                                     IN_MOVED_TO, options);
      ASSERT_GT(pid, 0);
      killpg(pid, signal_number);
      killpg(pid, SIGCONT);
      const RunResult run = ::korvex::testing::FinishProgram(pid, dir_);
      ReapGroup(pid);
      EXPECT_EQ(run.exit_status, 0) << signal_number << run.standard_output;
      EXPECT_THAT(run.standard_output, HasSubstr("compiled successfully"));
      EXPECT_EQ(run.standard_error, "") << signal_number;
      EXPECT_EQ(OutputEntries(), (std::set<std::string>{"large_korvex.log",
                                                        "large_korvex.tflite"}))
          << signal_number;
    }
  }
}

TEST_F(InterruptedRunTest, TheCompilerEndsOnlyAfterItsCompile) {
  // SIGTERM to the compiler alone while its compile is frozen mid-write:
  // the compiler passes it on and waits (the compile then has it pending)
  // instead of ending at once and leaving the compile to undo its work
  // after it. A compile frozen once the pair was in place finishes instead
  // (which proves nothing here, and is made again).
  bool interrupted = false;
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    const pid_t pid = StartAndFreezeAtTheFirstFile({"-o", out_, model_});
    ASSERT_GT(pid, 0);
    const pid_t child = ChildOf(pid);
    if (child <= 0) killpg(pid, SIGKILL);
    ASSERT_GT(child, 0);
    kill(pid, SIGTERM);
    kill(pid, SIGCONT);
    // Whichever comes first: the compiler's end, or the signal pending in
    // the still frozen compile.
    const int ended = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    ASSERT_GE(ended, 0);
    // Neither within a minute is a compiler that lost the signal: the test
    // reports it instead of waiting for ever.
    bool compiler_ended = false;
    bool signal_passed_on = false;
    for (int waited_ms = 0; waited_ms < 60 * 1000; ++waited_ms) {
      if (SignalPending(child, SIGTERM)) {
        signal_passed_on = true;
        break;
      }
      pollfd ready = {ended, POLLIN, 0};
      if (poll(&ready, 1, 1) == 1) {
        compiler_ended = true;
        break;
      }
    }
    close(ended);
    EXPECT_FALSE(compiler_ended);
    if (!compiler_ended && !signal_passed_on) {
      killpg(pid, SIGKILL);
      ReapGroup(pid);
      FAIL() << "the compiler neither ended nor passed SIGTERM on to its "
                "compile within a minute";
    }
    kill(child, SIGCONT);
    const RunResult run = ::korvex::testing::FinishProgram(pid, dir_);
    const std::set<std::string> at_exit = OutputEntries();
    // Its compile ended before it: nothing is left of the group to wait
    // for.
    int status;
    EXPECT_EQ(waitpid(-pid, &status, WNOHANG), -1);
    ReapGroup(pid);
    if (run.exit_status == 0) {
      EXPECT_EQ(at_exit, (std::set<std::string>{"large_korvex.log",
                                                "large_korvex.tflite"}));
      continue;
    }
    interrupted = true;
    EXPECT_EQ(run.signal, SIGTERM);
    EXPECT_THAT(at_exit, IsEmpty());
  }
  EXPECT_TRUE(interrupted);
}

TEST_F(InterruptedRunTest, AnInterruptedSegmentedRunLeavesNoSegmentFile) {
  const std::string demo =
      WriteModel("demo.tflite", tflite::BuildDemoImageClassifier());
  const std::string kSecond = "demo_segment_1_of_2.tflite";
  bool interrupted = false;
  for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    // Frozen once the second segment's model is in place, its compile
    // about to start or under way; the first segment has compiled.
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, out_.c_str(), IN_MOVED_TO), 0);
    const pid_t pid = ::korvex::testing::StartProgram(
        KORVEX_COMPILER_PROGRAM, {"-n", "2", "-o", out_, demo}, dir_);
    bool second = false;
    while (!second && WaitForEvent(watch)) {
      alignas(inotify_event) char events[4096];
      const ssize_t size = read(watch, events, sizeof(events));
      for (ssize_t at = 0; at < size;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->len > 0 && kSecond == event->name) second = true;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    killpg(pid, SIGSTOP);
    close(watch);
    killpg(pid, SIGTERM);
    killpg(pid, SIGCONT);
    const RunResult run = ::korvex::testing::FinishProgram(pid, dir_);
    const std::set<std::string> at_exit = OutputEntries();
    ReapGroup(pid);
    ASSERT_TRUE(second) << run.standard_output << run.standard_error;
    if (run.exit_status == 0) continue;  // finished before the signal
    interrupted = true;
    EXPECT_EQ(run.signal, SIGTERM) << run.standard_output;
    // The first segment's outputs were done before the run was ended;
    // segment models are no outputs: none stays.
    EXPECT_EQ(at_exit,
              (std::set<std::string>{"demo_segment_0_of_2_korvex.log",
                                     "demo_segment_0_of_2_korvex.tflite"}));
  }
  EXPECT_TRUE(interrupted);
}

TEST_F(InterruptedRunTest, FileSizeLimitMidWriteLeavesNothingBehind) {
  ::korvex::testing::RunOptions options;
  options.file_size_limit = 1 << 20;
  const RunResult run = Compile({"-o", out_, model_}, options);
  EXPECT_EQ(run.exit_status, 1);
  // The failure alone, never a success summary before it, and its cause.
  EXPECT_THAT(run.standard_output, StartsWith("Korvex Compiler version "));
  EXPECT_EQ(
      run.standard_output.substr(run.standard_output.find('\n') + 1),
      absl::StrCat("Error writing file: ", out_, "large_korvex.tflite\n"));
  EXPECT_EQ(run.standard_error,
            absl::StrCat("Cannot write ", out_,
                         "large_korvex.tflite: File too large (while writing "
                         "its new contents).\n"));
  EXPECT_THAT(OutputEntries(), IsEmpty());
}

// The same signals and I/O errors injected into the system calls of the
// compile's writing, by strace.
class InjectedFaultTest : public ::korvex::testing::CompilerTest {
 protected:
  void SetUp() override {
    CompilerTest::SetUp();
    if (::korvex::testing::RunProgram(kStrace, {"-o", "/dev/null", "true"},
                                      dir_)
            .exit_status != 0) {
      GTEST_SKIP() << "No strace here, or it cannot trace.";
    }
    if (kAddressSanitized) {
      // LeakSanitizer cannot run under ptrace: every traced compile would
      // end in its fatal error. Each test runs in a process of its own.
      setenv("ASAN_OPTIONS", "allow_user_poisoning=0:detect_leaks=0", 1);
    }
    tflite::ModelBuilder b;
    const int in = b.AddInput(TensorType::INT8, {1, 4}, "in");
    const int out = b.AddTensor(TensorType::INT8, {1, 4}, "out");
    b.AddCustomOperator("vendor-op", {in}, {out}, {});
    b.AddOutput(out);
    model_ = WriteModel("small.tflite", b.Build());
  }

  RunResult CompileWith(const std::string& injection) {
    return CompileWith(injection, {model_});
  }
  // Compiles `models` with `injection` made in the system calls that
  // `filter` selects ("-P <path>" options, or none for all of them).
  RunResult CompileWith(const std::string& injection,
                        const std::vector<std::string>& models,
                        const std::vector<std::string>& filter = {},
                        const ::korvex::testing::RunOptions& options = {}) {
    std::vector<std::string> args = {"-f", "-o", "/dev/null", "--quiet=all"};
    args.insert(args.end(), filter.begin(), filter.end());
    args.insert(args.end(), {"-e", "inject=" + injection,
                             KORVEX_COMPILER_PROGRAM, "-o", out_});
    args.insert(args.end(), models.begin(), models.end());
    return ::korvex::testing::RunProgram(kStrace, args, dir_, options);
  }

  // One system call by which a compile of `models` puts its outputs in
  // place: its name and its ordinal among the calls of that name of the
  // process that makes it (as strace counts them for an injection), and
  // whether it is the journal's end, from which on the outputs stay.
  struct Step {
    std::string call;
    int ordinal;
    bool ends_the_journal;
  };
  std::vector<Step> StepsOf(const std::vector<std::string>& models) {
    const fs::path traces = dir_ / "traces";
    fs::remove_all(traces);
    fs::create_directories(traces);
    std::vector<std::string> args = {"-ff",
                                     "-o",
                                     (traces / "trace").string(),
                                     "-e",
                                     "trace=fsync,rename,link,unlink,rmdir",
                                     KORVEX_COMPILER_PROGRAM,
                                     "-o",
                                     out_};
    args.insert(args.end(), models.begin(), models.end());
    EXPECT_EQ(::korvex::testing::RunProgram(kStrace, args, dir_).exit_status,
              0);
    // The process that writes the journal is the one that puts the
    // outputs in place.
    std::vector<Step> steps;
    for (const auto& trace : fs::directory_iterator(traces)) {
      const std::string text = ReadWholeFile(trace.path().string()).value();
      if (!absl::StrContains(text, "names.tmp")) continue;
      ForEachTracedCall(text, [&](const std::string& call, int ordinal,
                                  absl::string_view line) {
        steps.push_back(
            {call, ordinal, absl::StrContains(line, "/names.done\")")});
      });
    }
    return steps;
  }

  // The system calls of a compile of the model that `filter` selects
  // ("-P <path>" options: those that name one of the paths, or a descriptor
  // open on one), as strace counts them for an injection: each call's name
  // and its ordinal among the calls of that name of the process that makes
  // it, once however many processes make it.
  std::vector<std::pair<std::string, int>> CallsOn(
      const std::vector<std::string>& filter) {
    const fs::path traces = dir_ / "traces";
    fs::remove_all(traces);
    fs::create_directories(traces);
    std::vector<std::string> args = {"-ff", "-o", (traces / "trace").string(),
                                     "--quiet=all"};
    args.insert(args.end(), filter.begin(), filter.end());
    args.insert(args.end(), {KORVEX_COMPILER_PROGRAM, "-o", out_, model_});
    EXPECT_EQ(::korvex::testing::RunProgram(kStrace, args, dir_).exit_status,
              0);
    std::set<std::pair<std::string, int>> calls;
    for (const auto& trace : fs::directory_iterator(traces)) {
      const std::string text = ReadWholeFile(trace.path().string()).value();
      ForEachTracedCall(
          text, [&](const std::string& call, int ordinal, absl::string_view) {
            calls.emplace(call, ordinal);
          });
    }
    return std::vector<std::pair<std::string, int>>(calls.begin(), calls.end());
  }

  // The step a failure's cause names: the text in "(while ...)", or the
  // whole cause when it has none.
  static std::string StepOf(const std::string& cause) {
    const size_t start = cause.find("(while ");
    if (start == std::string::npos) return cause;
    return cause.substr(start + 7, cause.find(')', start) - start - 7);
  }

  // The output folder holds the pair of "small" and one work folder.
  void ExpectThePairAndAWorkFolder() const {
    std::set<std::string> entries = OutputEntries();
    EXPECT_EQ(entries.erase("small_korvex.tflite") +
                  entries.erase("small_korvex.log"),
              2u);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_THAT(*entries.begin(), StartsWith(".korvex-unfinished-"));
  }

  // Names and contents of the earlier outputs of `stems`.
  static std::map<std::string, std::string> EarlierOutputs(
      const std::vector<std::string>& stems) {
    std::map<std::string, std::string> outputs;
    for (const std::string& stem : stems) {
      outputs[stem + "_korvex.tflite"] = "earlier model of " + stem;
      outputs[stem + "_korvex.log"] = "earlier log of " + stem;
    }
    return outputs;
  }

  // Injects an I/O error, then a termination signal, at every step of a
  // compile of `count` models (1 or 2) into a folder that holds their
  // earlier outputs or none, and at each rename an I/O error of every
  // rename from it on. Until the journal's end is synced, a failed step
  // leaves the earlier outputs (and no work folder); from the journal's end
  // on, a signal waits, and the run succeeds. With `signals_ignored` the
  // run starts with the termination signals ignored, as nohup starts it
  // with SIGHUP: none of them ends it.
  void InjectAtEveryStep(int count, bool earlier,
                         bool signals_ignored = false) {
    std::vector<std::string> stems = {"small"};
    std::vector<std::string> models = {model_};
    if (count == 2) {
      stems.push_back("other");
      models.push_back(
          WriteModel("other.tflite", ReadWholeFile(model_).value()));
    }
    const std::map<std::string, std::string> before =
        earlier ? EarlierOutputs(stems) : std::map<std::string, std::string>();
    const auto reset = [&] {
      fs::remove_all(out_);
      fs::create_directories(out_);
      for (const auto& [name, bytes] : before) {
        ASSERT_TRUE(WriteWholeFile(out_ + name, bytes).ok());
      }
    };
    reset();
    const std::vector<Step> steps = StepsOf(models);
    const size_t end =
        std::find_if(steps.begin(), steps.end(),
                     [](const Step& step) { return step.ends_the_journal; }) -
        steps.begin();
    ASSERT_LT(end + 1, steps.size());
    ASSERT_EQ(steps[end + 1].call, "fsync");
    const char* const kSignals[] = {"TERM", "INT", "HUP"};
    ::korvex::testing::RunOptions options;
    if (signals_ignored) options.ignored_signals = {SIGTERM, SIGINT, SIGHUP};
    enum Fault { kError, kSignal, kErrorFromHereOn };
    for (size_t at = 0; at < steps.size(); ++at) {
      const Step& step = steps[at];
      const std::string when = absl::StrCat(":when=", step.ordinal);
      for (const Fault fault : {kError, kSignal, kErrorFromHereOn}) {
        if (fault == kErrorFromHereOn && step.call != "rename") continue;
        const bool signal = fault == kSignal;
        const std::string injection =
            signal ? absl::StrCat(step.call, ":signal=", kSignals[at % 3], when)
            : fault == kError
                ? absl::StrCat(step.call, ":error=EIO", when)
                : absl::StrCat(step.call, ":error=EIO", when, "+");
        const std::string where = absl::StrCat(
            count, " models, ", earlier ? "" : "no ", "earlier outputs, ",
            signals_ignored ? "signals ignored, " : "", injection);
        reset();
        const RunResult run = CompileWith(injection, models, {}, options);
        const bool stays = signal ? at >= end || signals_ignored : at > end + 1;
        std::map<std::string, std::string> contents = OutputContents();
        if (stays) {
          EXPECT_EQ(run.exit_status, 0) << where << "\n" << run.standard_output;
          EXPECT_THAT(run.standard_output, HasSubstr("compiled successfully"))
              << where;
          // A removal that failed once went at the second try.
          EXPECT_EQ(run.standard_error, "") << where;
          for (const std::string& stem : stems) {
            for (const char* suffix : {"_korvex.tflite", "_korvex.log"}) {
              const std::string name = stem + suffix;
              EXPECT_EQ(contents.count(name), 1u) << where << ": " << name;
              EXPECT_NE(contents[name],
                        before.count(name) != 0 ? before.at(name) : "<no file>")
                  << where << ": " << name;
              contents.erase(name);
            }
          }
          EXPECT_THAT(contents, IsEmpty()) << where;
          continue;
        }
        EXPECT_NE(run.exit_status, 0) << where;
        EXPECT_THAT(run.standard_output,
                    Not(HasSubstr("compiled successfully")))
            << where;
        // A signal to the compile alone, which its caller did not see,
        // ends it as a crash would; a failed write is reported as such.
        if (signal) {
          EXPECT_THAT(run.standard_output,
                      EndsWith("\n\nInternal compiler error. Aborting! \n"))
              << where;
        } else {
          EXPECT_EQ(run.exit_status, 1) << where;
          EXPECT_THAT(run.standard_output,
                      MatchesRegex("(.|\n)*\nError writing file: " + out_ +
                                   "(small|other)_korvex\\.(tflite|log)\n"))
              << where;
          EXPECT_THAT(run.standard_error,
                      MatchesRegex("Cannot write " + out_ +
                                   "(small|other)_korvex\\.(tflite|log): "
                                   "Input/output error \\(while .+\\)\\.\n"))
              << where;
        }
        EXPECT_EQ(contents, before) << where;
      }
    }
  }

  // The output folder's entries with their contents.
  std::map<std::string, std::string> OutputContents() const {
    std::map<std::string, std::string> contents;
    for (const std::string& name : OutputEntries()) {
      contents[name] = ReadWholeFile(out_ + name).value_or("<no file>");
    }
    return contents;
  }

  static constexpr char kStrace[] = "/usr/bin/strace";
  std::string model_;
};

TEST_F(InjectedFaultTest, AFailedReRunKeepsTheEarlierPair) {
  const std::map<std::string, std::string> kEarlier = {
      {"small_korvex.tflite", "earlier model"},
      {"small_korvex.log", "earlier log"}};
  // Renames: the journal, the model, the log; syncs: the model, the log,
  // the journal, then the work folder after the journal's end.
  struct Case {
    std::string injection;
    std::string failed;  // the file the error names; empty for a signal
  };
  const Case kCases[] = {
      {"rename:error=EIO:when=2", "small_korvex.tflite"},
      {"rename:error=EIO:when=3", "small_korvex.log"},
      {"rename:signal=TERM:when=2", ""},
      {"rename:signal=HUP:when=3", ""},
      {"fsync:error=EIO:when=2", "small_korvex.log"},
      {"fsync:error=EIO:when=3", "small_korvex.tflite"},
      {"fsync:signal=INT:when=3", ""},
  };
  const std::map<std::string, std::string> kNothing;
  for (const bool earlier : {true, false}) {
    std::vector<Case> cases(std::begin(kCases), std::end(kCases));
    // An earlier model is kept by a hard link before its replacement.
    if (earlier)
      cases.push_back({"link:error=EIO:when=1", "small_korvex.tflite"});
    for (const Case& c : cases) {
      fs::remove_all(out_);
      fs::create_directories(out_);
      if (earlier) {
        for (const auto& [name, bytes] : kEarlier) {
          ASSERT_TRUE(WriteWholeFile(out_ + name, bytes).ok());
        }
      }
      const RunResult run = CompileWith(c.injection);
      EXPECT_NE(run.exit_status, 0) << c.injection;
      if (!c.failed.empty()) {
        EXPECT_THAT(run.standard_output,
                    EndsWith("\nError writing file: " + out_ + c.failed + "\n"))
            << c.injection;
      }
      EXPECT_EQ(OutputContents(), earlier ? kEarlier : kNothing) << c.injection;
    }
  }
}

TEST_F(InjectedFaultTest, FailedWritesSayWhyAndNothingElse) {
  const std::map<std::string, std::string> kEarlier = EarlierOutputs({"small"});
  const struct {
    const char* injection;
    const char* cause;
  } kCases[] = {
      // The compile's first write is the model's new contents (the
      // compiler's own first, the banner, fails too, and is reported after
      // it); its first rename puts the journal in force.
      {"write:error=ENOSPC:when=1",
       "small_korvex.tflite: No space left on device (while writing its new "
       "contents)"},
      {"rename:error=ENOSPC:when=1",
       "small_korvex.tflite: No space left on device (while putting the "
       "replacement's journal in force)"},
      {"fsync:error=EIO:when=2",
       "small_korvex.log: Input/output error (while syncing its new "
       "contents)"},
      {"link:error=EIO:when=2",
       "small_korvex.log: Input/output error (while keeping the earlier "
       "file)"},
      {"rename:error=EROFS:when=2",
       "small_korvex.tflite: Read-only file system (while renaming its new "
       "contents into place)"},
      {"fsync:error=EIO:when=4",
       "small_korvex.tflite: Input/output error (while syncing the end of "
       "its journal)"},
      // Renames that fail from the log's on, or from the journal's end on:
      // the undo, which renames too, puts the earlier pair back by links.
      {"rename:error=EIO:when=3+",
       "small_korvex.log: Input/output error (while renaming its new "
       "contents into place)"},
      {"rename:error=EIO:when=4+",
       "small_korvex.tflite: Input/output error (while ending the "
       "replacement's journal)"},
  };
  for (const auto& c : kCases) {
    // The sanitizer runtime's first write is a probe of its own, whose
    // failure it cannot take.
    if (kAddressSanitized && absl::StartsWith(c.injection, "write:")) continue;
    fs::remove_all(out_);
    fs::create_directories(out_);
    for (const auto& [name, bytes] : kEarlier) {
      ASSERT_TRUE(WriteWholeFile(out_ + name, bytes).ok());
    }
    const RunResult run = CompileWith(c.injection);
    const std::string file =
        std::string(c.cause).substr(0, std::string(c.cause).find(':'));
    EXPECT_EQ(run.exit_status, 1) << c.injection;
    // A failed write is no internal error.
    const bool banner_lost = absl::StartsWith(c.injection, "write:");
    EXPECT_THAT(
        run.standard_output,
        EndsWith(absl::StrCat(banner_lost ? "" : "\n",
                              "Error writing file: ", out_, file, "\n")))
        << c.injection;
    EXPECT_THAT(run.standard_output, Not(HasSubstr("compiled successfully")));
    EXPECT_EQ(run.standard_error,
              absl::StrCat("Cannot write ", out_, c.cause, ".\n",
                           banner_lost ? "Cannot write standard output: No "
                                         "space left on device.\n"
                                       : ""))
        << c.injection;
    EXPECT_EQ(OutputContents(), kEarlier) << c.injection;
  }
}

TEST_F(InjectedFaultTest, EveryFailedReadOpenStatAndPrintSaysWhy) {
  // An I/O error in each system call on the model, the output folder or
  // standard output. A failure the compiler can do without leaves the run
  // a success; any other ends it with status 1, its line on standard output
  // and why on standard error, and no internal error. Only a failed print,
  // after the pair is in place, leaves the new pair.
  const std::map<std::string, std::string> kEarlier = EarlierOutputs({"small"});
  const std::string folder = out_.substr(0, out_.size() - 1);
  const std::vector<std::string> filter = {
      "-P", model_, "-P", ::korvex::testing::StandardOutputFile(dir_).string(),
      "-P", out_,   "-P", folder};
  const auto reset = [&] {
    fs::remove_all(out_);
    fs::create_directories(out_);
    for (const auto& [name, bytes] : kEarlier) {
      ASSERT_TRUE(WriteWholeFile(out_ + name, bytes).ok());
    }
  };
  reset();
  const std::vector<std::pair<std::string, int>> calls = CallsOn(filter);
  const std::string kPrintFailed =
      "Cannot write standard output: Input/output error.\n";
  std::set<std::string> steps_failed;
  for (const auto& [call, ordinal] : calls) {
    const std::string injection =
        absl::StrCat(call, ":error=EIO:when=", ordinal);
    reset();
    const RunResult run = CompileWith(injection, {model_}, filter);
    std::map<std::string, std::string> contents = OutputContents();
    EXPECT_EQ(run.signal, 0) << injection;
    EXPECT_THAT(run.standard_output, Not(HasSubstr("Internal compiler")))
        << injection;
    if (run.exit_status == 0) {
      EXPECT_EQ(run.standard_error, "") << injection;
      EXPECT_THAT(run.standard_output, HasSubstr("compiled successfully"))
          << injection;
      EXPECT_NE(contents, kEarlier) << injection;
      continue;
    }
    EXPECT_EQ(run.exit_status, 1) << injection;
    if (run.standard_error == kPrintFailed) {
      steps_failed.insert("printing");
      EXPECT_EQ(contents.size(), 2u) << injection;
      EXPECT_NE(contents, kEarlier) << injection;
      continue;
    }
    const std::string step = StepOf(run.standard_error);
    steps_failed.insert(step);
    EXPECT_EQ(contents, kEarlier) << injection;
    if (absl::StartsWith(run.standard_error, "Cannot read ")) {
      EXPECT_EQ(run.standard_error,
                absl::StrCat("Cannot read ", model_,
                             ": Input/output error (while ", step, ").\n"))
          << injection;
      const bool opening = step == "looking it up" || step == "opening it";
      EXPECT_THAT(run.standard_output,
                  EndsWith(absl::StrCat("\n",
                                        opening ? "Error opening file for "
                                                  "reading: "
                                                : "Error reading file: ",
                                        model_, "\n")))
          << injection;
    } else {
      EXPECT_THAT(run.standard_error,
                  MatchesRegex("Cannot write " + out_ +
                               "small_korvex\\.(tflite|log): Input/output "
                               "error \\(while .+\\)\\.\n"))
          << injection;
      EXPECT_THAT(run.standard_output,
                  MatchesRegex("(.|\n)*\nError (opening file for writing|"
                               "writing file): " +
                               out_ + "small_korvex\\.(tflite|log)\n"))
          << injection;
    }
  }
  // The matrix met each kind of failure.
  EXPECT_THAT(steps_failed, ::testing::IsSupersetOf(
                                {"looking it up", "opening it", "reading it",
                                 "printing", "opening its folder"}));
}

TEST_F(InjectedFaultTest, AWorkFolderThatWillNotGoIsNamedAndGoesNextRun) {
  // Every removal fails once the pair is in place: the run has succeeded,
  // says what stays, and the next run into the folder removes it.
  const RunResult run = CompileWith("unlink:error=EIO:when=1+");
  EXPECT_EQ(run.exit_status, 0) << run.standard_output;
  EXPECT_THAT(run.standard_output, HasSubstr("compiled successfully"));
  EXPECT_THAT(
      run.standard_error,
      MatchesRegex("Warning: could not remove " + out_ +
                   "\\.korvex-unfinished-[A-Za-z0-9]{6}/names\\.done "
                   "\\(Input/output error\\); the next write into " +
                   out_.substr(0, out_.size() - 1) + " removes it\\.\n"));
  ExpectThePairAndAWorkFolder();
  ASSERT_EQ(Compile({"-o", out_, model_}).exit_status, 0);
  EXPECT_EQ(OutputEntries(),
            (std::set<std::string>{"small_korvex.tflite", "small_korvex.log"}));
}

TEST_F(InjectedFaultTest, EveryStepOfOneModelWithAnEarlierPair) {
  InjectAtEveryStep(1, true);
}

TEST_F(InjectedFaultTest, EveryStepOfOneModelWithoutAnEarlierPair) {
  InjectAtEveryStep(1, false);
}

TEST_F(InjectedFaultTest, EveryStepOfTwoModelsWithEarlierPairs) {
  InjectAtEveryStep(2, true);
}

TEST_F(InjectedFaultTest, EveryStepOfTwoModelsWithoutEarlierPairs) {
  InjectAtEveryStep(2, false);
}

TEST_F(InjectedFaultTest, EveryStepWithTheTerminationSignalsIgnored) {
  InjectAtEveryStep(1, true, /*signals_ignored=*/true);
}

TEST_F(InjectedFaultTest, ARunKilledBetweenTheRenamesIsUndoneByTheNext) {
  const std::map<std::string, std::string> kEarlier = {
      {"small_korvex.tflite", "earlier model"},
      {"small_korvex.log", "earlier log"}};
  for (const auto& [name, bytes] : kEarlier) {
    ASSERT_TRUE(WriteWholeFile(out_ + name, bytes).ok());
  }
  // Killed at the log's rename, the model already replaced: the run's work
  // folder is all that is left beside the two.
  CompileWith("rename:signal=KILL:when=3");
  ExpectThePairAndAWorkFolder();
  // The next run into the folder, of another model, puts the earlier pair
  // back before it writes its own.
  const std::string other =
      WriteModel("other.tflite", ReadWholeFile(model_).value());
  ASSERT_EQ(Compile({"-o", out_, other}).exit_status, 0);
  std::map<std::string, std::string> contents = OutputContents();
  EXPECT_EQ(contents.erase("other_korvex.tflite") +
                contents.erase("other_korvex.log"),
            2u);
  EXPECT_EQ(contents, kEarlier);
}

}  // namespace
}  // namespace korvex
