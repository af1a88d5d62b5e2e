// Interrupts korvex_compiler while it writes a large compiled model: by a
// termination signal to its process group, by killing the parent alone, or
// by the file-size limit. No temporary stays, no part of the output appears,
// and nothing is written after the run has ended. A re-run that fails at
// any step of putting its model and log in place keeps the earlier pair.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "tests/compiler_test.h"
#include "tflite/model_builder.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;
using ::korvex::testing::RunResult;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tflite::schema::TensorType;

constexpr size_t kConstantBytes = size_t{48} << 20;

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

  // Waits for the first file to be created in the output folder.
  static bool WaitForFirstFile(int watch) {
    pollfd ready = {watch, POLLIN, 0};
    return poll(&ready, 1, 60000) == 1;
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
    // The run is frozen as soon as its first file appears, so the signal
    // lands mid-write. On a loaded machine the write can still finish before
    // the freeze; such an attempt proves nothing and is made again.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
      std::filesystem::remove_all(out_);
      std::filesystem::create_directories(out_);
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, out_.c_str(), IN_CREATE), 0);
      const pid_t pid = ::korvex::testing::StartProgram(
          KORVEX_COMPILER_PROGRAM, {"-o", out_, model_}, dir_);
      // The first file is the compiled model's temporary: the write is on.
      const bool writing = WaitForFirstFile(watch);
      killpg(pid, SIGSTOP);
      close(watch);
      const bool finished_first = OutputEntries() == kFinished;
      if (c.whole_group) {
        killpg(pid, c.signal);
      } else {
        kill(pid, c.signal);
      }
      killpg(pid, SIGCONT);
      const RunResult run = ::korvex::testing::FinishProgram(pid, dir_);
      const bool all_signaled = ReapGroup(pid);
      ASSERT_TRUE(writing) << c.signal;
      if (finished_first) continue;
      interrupted = true;
      EXPECT_EQ(run.signal, c.signal) << run.standard_output;
      EXPECT_TRUE(all_signaled) << c.signal;
      // Every process of the run has ended: whatever is there now stays.
      EXPECT_THAT(OutputEntries(), IsEmpty()) << c.signal;
    }
    EXPECT_TRUE(interrupted) << c.signal;
  }
}

TEST_F(InterruptedRunTest, FileSizeLimitMidWriteLeavesNothingBehind) {
  ::korvex::testing::RunOptions options;
  options.file_size_limit = 1 << 20;
  const RunResult run = Compile({"-o", out_, model_}, options);
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_THAT(run.standard_output,
              HasSubstr(absl::StrCat("\nError writing file: ", out_,
                                     "large_korvex.tflite\n\nInternal compiler "
                                     "error. Aborting! \n")));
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
    tflite::ModelBuilder b;
    const int in = b.AddInput(TensorType::INT8, {1, 4}, "in");
    const int out = b.AddTensor(TensorType::INT8, {1, 4}, "out");
    b.AddCustomOperator("vendor-op", {in}, {out}, {});
    b.AddOutput(out);
    model_ = WriteModel("small.tflite", b.Build());
  }

  RunResult CompileWith(const std::string& injection) {
    return ::korvex::testing::RunProgram(
        kStrace,
        {"-f", "-o", "/dev/null", "-e", "inject=" + injection,
         KORVEX_COMPILER_PROGRAM, "-o", out_, model_},
        dir_);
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
  // the journal, the work folder, the output folder.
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
      {"fsync:error=EIO:when=5", "small_korvex.tflite"},
      {"fsync:signal=INT:when=5", ""},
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
                    HasSubstr("\nError writing file: " + out_ + c.failed +
                              "\n\nInternal compiler error."))
            << c.injection;
      }
      EXPECT_EQ(OutputContents(), earlier ? kEarlier : kNothing) << c.injection;
    }
  }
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
  std::set<std::string> entries = OutputEntries();
  EXPECT_EQ(
      entries.erase("small_korvex.tflite") + entries.erase("small_korvex.log"),
      2u);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_THAT(*entries.begin(), ::testing::StartsWith(".korvex-unfinished-"));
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
