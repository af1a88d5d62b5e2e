#include "support/folder_replacement.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/termination_cleanup.h"
#include "support/testing/default_signals.h"
#include "support/testing/scratch_dir.h"
#include "support/write_steps.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// What a folder holds: each file's contents, each folder as "<folder>".
using Contents = std::map<std::string, std::string>;

Contents ContentsOf(const fs::path& dir) {
  Contents contents;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    contents[entry.path().filename().string()] =
        entry.is_directory() ? "<folder>"
                             : ReadWholeFile(entry.path().string()).value();
  }
  return contents;
}

const Contents kBystander = {{"notes.txt", "not ours"}};
const Contents kOldPair = {{"m_korvex.tflite", "old model"},
                           {"m_korvex.log", "old log"},
                           {"notes.txt", "not ours"}};
const Contents kNewPair = {{"m_korvex.tflite", "new model"},
                           {"m_korvex.log", "new log"},
                           {"notes.txt", "not ours"}};

class FolderReplacementTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ::korvex::testing::FreshTestDir(); }

  // Empties the folder and writes `contents` into it.
  void Reset(const Contents& contents) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    for (const auto& [name, bytes] : contents) {
      ASSERT_TRUE(WriteWholeFile(Path(name), bytes).ok());
    }
  }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }

  absl::Status WriteNewPair() {
    const FileToWrite pair[] = {{Path("m_korvex.tflite"), "new model"},
                                {Path("m_korvex.log"), "new log"}};
    return WriteWholeFiles(pair);
  }

  // The hook of a write whose folder takes no hard links, or does; it
  // records each step in `steps`, fails the step with index `failing` with
  // EIO and kills the process at the step with index `killing`.
  static std::function<int(WriteStep)> Hook(bool hard_links,
                                            std::vector<WriteStep>* steps,
                                            size_t failing, size_t killing) {
    return [=](WriteStep step) {
      steps->push_back(step);
      const size_t index = steps->size() - 1;
      if (index == killing) raise(SIGKILL);
      if (index == failing) return EIO;
      return !hard_links && step == WriteStep::kLink ? EPERM : 0;
    };
  }

  // Writes the new pair in a child with `hook`, SIGTERM raised before
  // the step with index `terminating`; its wait status.
  int WriteInChild(bool hard_links, size_t failing, size_t killing,
                   size_t terminating = SIZE_MAX) {
    const pid_t pid = fork();
    if (pid == 0) {
      ::korvex::testing::DefaultTerminationSignals();
      InstallTerminationCleanup();
      std::vector<WriteStep> steps;
      auto hook = Hook(hard_links, &steps, failing, killing);
      SetWriteStepHookForTesting([&](WriteStep step) {
        if (steps.size() == terminating) raise(SIGTERM);
        return hook(step);
      });
      _exit(WriteNewPair().ok() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  // The folder's contents once the next write into it, of another file,
  // has undone what a killed one left.
  Contents ContentsAfterTheNextWrite() {
    EXPECT_TRUE(WriteWholeFile(Path("next"), "").ok());
    Contents contents = ContentsOf(dir_);
    contents.erase("next");
    return contents;
  }

  fs::path dir_;
};

TEST_F(FolderReplacementTest,
       APairIsReplacedWholeOrNotAtAllWhicheverStepFails) {
  for (const bool earlier : {true, false}) {
    for (const bool hard_links : {true, false}) {
      const Contents& before = earlier ? kOldPair : kBystander;
      const std::string which =
          absl::StrCat(earlier ? "earlier pair" : "no earlier pair",
                       hard_links ? "" : ", no hard links");
      // Undisturbed, the write lists its steps.
      Reset(before);
      std::vector<WriteStep> steps;
      SetWriteStepHookForTesting(Hook(hard_links, &steps, SIZE_MAX, SIZE_MAX));
      ASSERT_TRUE(WriteNewPair().ok()) << which;
      SetWriteStepHookForTesting(nullptr);
      EXPECT_EQ(ContentsOf(dir_), kNewPair) << which;
      ASSERT_GE(steps.size(), 8u) << which;
      // The journal's end, then its sync, then the removal of the work
      // folder's entries: once the end is synced, the new pair stays
      // whatever happens.
      const size_t end =
          std::find(steps.begin(), steps.end(), WriteStep::kEnd) -
          steps.begin();
      ASSERT_LT(end + 1, steps.size()) << which;
      EXPECT_EQ(steps[end + 1], WriteStep::kSyncFolder) << which;
      for (size_t at = end + 2; at < steps.size(); ++at) {
        EXPECT_EQ(steps[at], WriteStep::kRemove) << which << ", step " << at;
      }
      // The two files and the journal are synced before any name changes;
      // the changes of names are synced once, by that sync of the end.
      const size_t first_rename =
          std::find(steps.begin(), steps.end(), WriteStep::kRename) -
          steps.begin();
      EXPECT_EQ(std::count(steps.begin(), steps.begin() + first_rename,
                           WriteStep::kSyncFile),
                3)
          << which;
      EXPECT_EQ(
          std::count(steps.begin(), steps.end(), WriteStep::kSyncFile) +
              std::count(steps.begin(), steps.end(), WriteStep::kSyncFolder),
          4)
          << which;

      for (size_t at = 0; at < steps.size(); ++at) {
        const std::string where = absl::StrCat(which, ", step ", at);
        // A failed step undoes the write, up to the sync of the journal's
        // end; a removal that fails after it leaves the work folder, which
        // the next write removes.
        const bool removal = at > end + 1;
        Reset(before);
        int status = WriteInChild(hard_links, at, SIZE_MAX);
        EXPECT_TRUE(WIFEXITED(status) &&
                    WEXITSTATUS(status) == (removal ? 0 : 1))
            << where;
        EXPECT_EQ(ContentsAfterTheNextWrite(), removal ? kNewPair : before)
            << where;

        // Held back until the journal's end, when the new pair stays.
        Reset(before);
        status = WriteInChild(hard_links, SIZE_MAX, SIZE_MAX, at);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM)
            << where;
        EXPECT_EQ(ContentsOf(dir_), at >= end ? kNewPair : before) << where;

        // Killed, the write leaves only its work folder beside the files;
        // the next write into the folder undoes it.
        const Contents& after = at > end ? kNewPair : before;
        Reset(before);
        status = WriteInChild(hard_links, SIZE_MAX, at);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << where;
        for (const auto& [name, bytes] : ContentsOf(dir_)) {
          if (kNewPair.count(name) != 0) continue;
          EXPECT_TRUE(absl::StartsWith(name, ".korvex-unfinished-"))
              << where << ": " << name;
        }
        EXPECT_EQ(ContentsAfterTheNextWrite(), after) << where;

        // Killed in the middle of undoing a failure: the next write
        // finishes the undo. (Killed after its end failed to sync but
        // before the journal is back in force, the write stays done.)
        for (size_t kill = at + 1; !removal; ++kill) {
          Reset(before);
          status = WriteInChild(hard_links, at, kill);
          const bool done = at == end + 1 && kill == end + 2;
          EXPECT_EQ(ContentsAfterTheNextWrite(), done ? kNewPair : before)
              << where << ", killed at " << kill;
          if (!WIFSIGNALED(status)) break;
        }
      }
    }
  }
}

TEST_F(FolderReplacementTest, RenamesThatFailFromOneOnAreUndoneByLinks) {
  // A failing device may refuse every rename from some point on: the undo
  // then puts the earlier pair back by links, and removes its work folder.
  for (const Contents& before : {kOldPair, kBystander}) {
    for (int failing = 1;; ++failing) {
      Reset(before);
      int renames = 0;
      SetWriteStepHookForTesting([&](WriteStep step) {
        const bool renaming =
            step == WriteStep::kRename || step == WriteStep::kEnd;
        return renaming && ++renames >= failing ? EIO : 0;
      });
      const absl::Status status = WriteNewPair();
      SetWriteStepHookForTesting(nullptr);
      // Past the journal's end, no rename is left to fail.
      if (status.ok()) {
        EXPECT_EQ(ContentsOf(dir_), kNewPair) << failing;
        break;
      }
      EXPECT_EQ(FailureCause(status).find("could not"), std::string::npos)
          << failing << ": " << FailureCause(status);
      EXPECT_EQ(ContentsOf(dir_), before) << failing;
    }
  }
  // The model in place, linked back into the work folder but not yet
  // unlinked from its place when the undo stops: the next write finishes
  // the undo.
  Reset(kOldPair);
  int renames = 0;
  int removals = 0;
  SetWriteStepHookForTesting([&](WriteStep step) {
    if (step == WriteStep::kRename && ++renames >= 3) return EIO;
    return step == WriteStep::kRemove && ++removals == 1 ? EIO : 0;
  });
  const absl::Status status = WriteNewPair();
  SetWriteStepHookForTesting(nullptr);
  EXPECT_NE(FailureCause(status).find("could not all be put back"),
            std::string::npos)
      << FailureCause(status);
  EXPECT_EQ(ContentsAfterTheNextWrite(), kOldPair);
}

TEST_F(FolderReplacementTest, AFailedSyncNamesTheFileItFailedOn) {
  // The new files are synced together with the journal, whose failure
  // names the first file.
  const struct {
    int failing_sync;
    const char* named;
  } cases[] = {
      {0, "m_korvex.tflite"}, {1, "m_korvex.log"}, {2, "m_korvex.tflite"}};
  for (const auto& c : cases) {
    Reset(kOldPair);
    int syncs = 0;
    SetWriteStepHookForTesting([&](WriteStep step) {
      return step == WriteStep::kSyncFile && syncs++ == c.failing_sync ? EIO
                                                                       : 0;
    });
    const absl::Status status = WriteNewPair();
    SetWriteStepHookForTesting(nullptr);
    EXPECT_EQ(status.message(),
              absl::StrCat("Error writing file: ", Path(c.named)))
        << c.failing_sync;
    EXPECT_EQ(ContentsOf(dir_), kOldPair) << c.failing_sync;
  }
}

TEST_F(FolderReplacementTest, AWriteInProgressIsNotUndoneByAnother) {
  Reset(kOldPair);
  const pid_t pid = fork();
  if (pid == 0) {
    // Stops with the journal in force, the model replaced and the log not.
    int renames = 0;
    SetWriteStepHookForTesting([&](WriteStep step) {
      if (step == WriteStep::kRename && ++renames == 3) raise(SIGSTOP);
      return 0;
    });
    _exit(WriteNewPair().ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  EXPECT_EQ(ReadWholeFile(Path("m_korvex.tflite")).value(), "new model");
  ASSERT_TRUE(WriteWholeFile(Path("other"), "x").ok());
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Contents expected = kNewPair;
  expected["other"] = "x";
  EXPECT_EQ(ContentsOf(dir_), expected);
}

TEST_F(FolderReplacementTest, AFileReplacedSinceAWriteWasKilledStays) {
  Reset(kOldPair);
  const pid_t pid = fork();
  if (pid == 0) {
    // Killed with the model replaced and the log not.
    int renames = 0;
    SetWriteStepHookForTesting([&](WriteStep step) {
      if (step == WriteStep::kRename && ++renames == 3) raise(SIGKILL);
      return 0;
    });
    _exit(WriteNewPair().ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Someone else puts a model of their own in its place: a new file.
  ASSERT_EQ(unlink(Path("m_korvex.tflite").c_str()), 0);
  {
    std::ofstream model(Path("m_korvex.tflite"));
    model << "their model";
  }
  ASSERT_TRUE(WriteWholeFile(Path("other"), "x").ok());
  Contents expected = kOldPair;
  expected["m_korvex.tflite"] = "their model";
  expected["other"] = "x";
  EXPECT_EQ(ContentsOf(dir_), expected);
}

}  // namespace
}  // namespace korvex
