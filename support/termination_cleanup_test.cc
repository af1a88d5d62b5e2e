/*
 * Raises real signals in child processes and then looks at what is left on disk. Each EXPECT_EXIT
 * body installs the handlers, registers paths and ends by a signal or a numbered exit, while the
 * surrounding test creates the files beforehand and checks them afterwards. Installing the
 * handlers inside the body keeps them out of the test runner itself.
 */
#include "support/termination_cleanup.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/default_signals.h"
#include "support/testing/scratch_dir.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

class TerminationCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ::korvex::testing::FreshTestDir(); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(TerminationCleanupTest, TerminationSignalsRemoveRegisteredPathsOnly) {
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    // Written anew for each signal, since the round before removed some of them.
    ASSERT_TRUE(WriteWholeFile(Path("registered"), "x").ok());
    ASSERT_TRUE(WriteWholeFile(Path("forgotten"), "x").ok());
    ASSERT_TRUE(WriteWholeFile(Path("other"), "x").ok());
    // A folder goes once its files have: it is registered before them.
    fs::create_directories(Path("folder"));
    ASSERT_TRUE(WriteWholeFile(Path("folder/file"), "x").ok());
    // The body runs in a child, so the signal ends that child and the loop goes on.
    EXPECT_EXIT(
        {
          ::korvex::testing::DefaultTerminationSignals();
          InstallTerminationCleanup();
          RemovedOnTermination folder(Path("folder"));
          RemovedOnTermination file(Path("folder/file"));
          RemovedOnTermination registered(Path("registered"));
          { RemovedOnTermination forgotten(Path("forgotten")); }
          raise(signal_number);
        },
        ::testing::KilledBySignal(signal_number), "");
    EXPECT_FALSE(fs::exists(Path("registered"))) << signal_number;
    // rmdir takes only an empty folder, so this also shows that the file inside went first,
    // although the folder was registered before it.
    EXPECT_FALSE(fs::exists(Path("folder"))) << signal_number;
    // Its registration ended with the inner block, which freed the slot but left the file alone.
    EXPECT_TRUE(fs::exists(Path("forgotten"))) << signal_number;
    EXPECT_TRUE(fs::exists(Path("other"))) << signal_number;
  }
}

TEST_F(TerminationCleanupTest, IgnoredSignalsStayIgnored) {
  ASSERT_TRUE(WriteWholeFile(Path("kept"), "x").ok());
  // Exit status 3 means that every check held; 4, 5 and 6 tell which one failed. Had SIGHUP still
  // been handled, the child would have died by the signal instead.
  EXPECT_EXIT(
      {
        ::korvex::testing::DefaultTerminationSignals();
        signal(SIGHUP, SIG_IGN);
        InstallTerminationCleanup();
        RemovedOnTermination kept(Path("kept"));
        raise(SIGHUP);
        {
          // Never blocked, so never waiting to end the process.
          TerminationSignalsBlocked blocked;
          sigset_t mask;
          pthread_sigmask(SIG_BLOCK, nullptr, &mask);
          if (sigismember(&mask, SIGHUP) || !sigismember(&mask, SIGTERM)) {
            _exit(4);
          }
          raise(SIGHUP);
          if (blocked.SignalWaits()) _exit(5);
        }
        if (HandledTerminationSignal() != SIGTERM) _exit(6);
        _exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_TRUE(fs::exists(Path("kept")));
}

// Writes a model and its log under a file-size limit the log exceeds;
// exits with 3 when the write failed naming the log.
void WriteModelAndLogUnderALimit(const std::string& model,
                                 const std::string& log) {
  // This makes the process ignore SIGXFSZ. Without it, the write past the limit would end the
  // process by that signal and there would be no status to look at.
  InstallTerminationCleanup();
  rlimit limit;
  // The 5 bytes of the model fit under 4096, the 8192 of the log do not, so the failure falls on
  // the log.
  limit.rlim_cur = limit.rlim_max = 4096;
  setrlimit(RLIMIT_FSIZE, &limit);
  const std::string big(8192, 'x');
  const FileToWrite files[] = {{model, "small"}, {log, big}};
  const absl::Status status = WriteWholeFiles(files);
  _exit(status.message() == "Error writing file: " + log ? 3 : 4);
}

TEST_F(TerminationCleanupTest, WritesPastTheFileSizeLimitFailAndLeaveNothing) {
  EXPECT_EXIT(WriteModelAndLogUnderALimit(Path("m_korvex.tflite"),
                                          Path("m_korvex.log")),
              ::testing::ExitedWithCode(3), "");
  // The model fitted under the limit, yet it must be gone as well: the two files are kept together
  // or not at all.
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TerminationCleanupTest, AnyNumberOfPathsButNoOverlongOneIsRegistered) {
  // PATH_MAX characters leave no room for the closing null in a slot, so the longest path accepted
  // is one shorter.
  EXPECT_FALSE(RemovedOnTermination(std::string(PATH_MAX, 'a')).registered());
  // Far more than a run holds at once, the last registered after others
  // were forgotten.
  std::vector<std::string> paths;
  // At 32 slots a chunk, 100 paths fill three chunks and reach into a fourth, so the handler has
  // to follow the links between them.
  for (int i = 0; i < 100; ++i) {
    paths.push_back(Path(std::to_string(i)));
    ASSERT_TRUE(WriteWholeFile(paths.back(), "x").ok());
  }
  EXPECT_EXIT(
      {
        ::korvex::testing::DefaultTerminationSignals();
        InstallTerminationCleanup();
        std::vector<RemovedOnTermination> many;
        { RemovedOnTermination forgotten(Path("forgotten")); }
        for (const std::string& path : paths) {
          // Growing the vector moves its elements. The move hands over the slot and clears the
          // source, so destroying the old element does not free a slot still in use.
          many.emplace_back(path);
          if (!many.back().registered()) _exit(3);
        }
        raise(SIGTERM);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TerminationCleanupTest, AForwardingParentOutlivesItsChild) {
  ASSERT_TRUE(WriteWholeFile(Path("registered"), "x").ok());
  // The parent passes SIGTERM on, learns that the child ended by it, and
  // only then removes its own registered path and ends.
  EXPECT_EXIT(
      {
        ::korvex::testing::DefaultTerminationSignals();
        InstallTerminationCleanup();
        RemovedOnTermination registered(Path("registered"));
        // Held back across the fork, as the child starts by forgetting
        // its parent's paths.
        TerminationSignalsBlocked blocked;
        const pid_t child = fork();
        if (child == 0) {
          // The child inherits both the parent's table and its blocked mask. A SIGTERM sent before
          // this call stays pending and is handled once the slots are cleared, so the child cannot
          // remove the parent's file.
          StartTerminationCleanupInChild();
          pause();
          // Reached if a handled signal did not end the child; the parent would then see a normal
          // exit and leave with 3.
          _exit(0);
        }
        int status = 0;
        {
          TerminationForwarded forwarded(child);
          raise(SIGTERM);
          waitpid(child, &status, 0);
        }
        if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGTERM) _exit(3);
        if (!fs::exists(Path("registered"))) _exit(4);
        EndByTerminationSignal(ForwardedTerminationSignal());
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_FALSE(fs::exists(Path("registered")));
}

}  // namespace
}  // namespace korvex
