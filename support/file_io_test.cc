/*
 * Runs the whole-file reads and all-or-nothing writes against the real file system and compares
 * contents, status codes and exact message texts. The fixture's tests work in a directory of their
 * own and count its entries after writing, so a work folder that stayed behind shows up as one
 * entry too many. Failures are provoked with ordinary means, such as missing folders, a FIFO, or a
 * directory where a file should go, so the code runs with its real system calls.
 */
#include "support/file_io.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gtest/gtest.h"
#include "support/testing/scratch_dir.h"

namespace korvex {
namespace {

// Only builds a path and creates nothing. The process id keeps runs that share a directory apart;
// within one run, each test needs a name of its own.
std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TEST_TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/korvex_" +
         std::to_string(getpid()) + "_" + name;
}

TEST(FileIoTest, WriteThenReadRoundTripsBinaryBytes) {
  const std::string path = TempPath("round_trip");
  // The length is passed because the literal holds a NUL: without it the string would end after
  // "a".
  const std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(WriteWholeFile(path, bytes).ok());
  auto read = ReadWholeFile(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, bytes);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  std::remove(path.c_str());
}

TEST(FileIoTest, MissingFileIsNotFound) {
  EXPECT_EQ(ReadWholeFile(TempPath("missing")).status().code(),
            absl::StatusCode::kNotFound);
}

// The folder is opened before a work folder is made in it, so this fails with nothing created.
TEST(FileIoTest, WriteIntoMissingFolderFailsWithoutLeavingFiles) {
  const std::string path = TempPath("no_such_dir") + "/out.bin";
  EXPECT_FALSE(WriteWholeFile(path, "x").ok());
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

namespace fs = std::filesystem;

// The entry counts below hold only if dir_ starts out empty.
class WholeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = ::korvex::testing::FreshTestDir(); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(WholeFileTest, RoundTripsBytesAndEmptyFiles) {
  const std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(WriteWholeFile(Path("m.bin"), bytes).ok());
  EXPECT_EQ(ReadWholeFile(Path("m.bin")).value(), bytes);
  ASSERT_TRUE(WriteWholeFile(Path("empty"), "").ok());
  EXPECT_EQ(ReadWholeFile(Path("empty")).value(), "");
  // Nothing but the two targets is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);
}

TEST_F(WholeFileTest, FilesWithTheLongestNameAFolderTakesAreWritten) {
  // A name of NAME_MAX bytes leaves no room for a suffix. It works because new contents are
  // written under their index ("0", "1") in the work folder.
  const std::string name(NAME_MAX, 'n');
  const FileToWrite files[] = {{Path(name), "model"},
                               {Path(name.substr(3) + "log"), "log"}};
  ASSERT_TRUE(WriteWholeFiles(files).ok());
  // This time earlier files exist, so each is first kept as "old0" or "old1".
  ASSERT_TRUE(WriteWholeFiles(files).ok());  // over the first
  EXPECT_EQ(ReadWholeFile(Path(name)).value(), "model");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 2);
}

TEST_F(WholeFileTest, ReplacesAnExistingFileWithPlainPermissions) {
  ASSERT_TRUE(WriteWholeFile(Path("m"), "old contents").ok());
  // Shorter than the old text: written over it in place without truncation, the file would read
  // "new contents".
  ASSERT_TRUE(WriteWholeFile(Path("m"), "new").ok());
  EXPECT_EQ(ReadWholeFile(Path("m")).value(), "new");
  EXPECT_NE(fs::status(Path("m")).permissions() & fs::perms::owner_read,
            fs::perms::none);
}

TEST_F(WholeFileTest, MessagesNameThePath) {
  EXPECT_EQ(ReadWholeFile(Path("missing")).status().message(),
            "Error opening file for reading: " + Path("missing"));
  EXPECT_EQ(FailureCause(ReadWholeFile(Path("missing")).status()),
            "Cannot read " + Path("missing") +
                ": No such file or directory (while looking it up).");
  // Looking up a directory succeeds, so the message speaks of reading, not of opening.
  EXPECT_EQ(ReadWholeFile(dir_.string()).status().message(),
            "Error reading file: " + dir_.string());
  EXPECT_EQ(FailureCause(ReadWholeFile(dir_.string()).status()),
            "Cannot read " + dir_.string() + ": it is a folder.");
  const std::string nowhere = Path("no/such/dir/m_korvex.tflite");
  EXPECT_EQ(WriteWholeFile(nowhere, "x").message(),
            "Error opening file for writing: " + nowhere);
  // A directory in the way of the rename: the write fails and the
  // temporary file is gone.
  fs::create_directories(Path("taken/inside"));
  EXPECT_EQ(WriteWholeFile(Path("taken"), "x").message(),
            "Error writing file: " + Path("taken"));
  // The one entry is "taken" itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
}

TEST_F(WholeFileTest, OnlyRegularFilesWithinTheBoundAreRead) {
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);  // no writer: would block
  ASSERT_TRUE(WriteWholeFile(Path("ten"), "0123456789").ok());
  // Each path exists, so the refusal comes from the check of type and size, not from the lookup.
  const struct {
    std::string path;
    uint64_t max_bytes;
    absl::StatusCode code;
  } kCases[] = {
      {Path("fifo"), kAnyFileSize, absl::StatusCode::kFailedPrecondition},
      {"/dev/zero", kAnyFileSize, absl::StatusCode::kFailedPrecondition},
      {dir_.string(), kAnyFileSize, absl::StatusCode::kFailedPrecondition},
      {Path("ten"), 9, absl::StatusCode::kOutOfRange},
  };
  for (const auto& c : kCases) {
    const absl::Status status = ReadWholeFile(c.path, c.max_bytes).status();
    EXPECT_EQ(status.code(), c.code) << c.path;
    EXPECT_EQ(status.message(), "Error reading file: " + c.path);
  }
  // The bound is inclusive: 10 bytes pass a limit of 10 and fail one of 9.
  EXPECT_EQ(ReadWholeFile(Path("ten"), 10).value(), "0123456789");
}

TEST_F(WholeFileTest, AFileSetAppearsWholeOrNotAtAll) {
  const FileToWrite m[] = {{Path("m.tflite"), "model"}, {Path("m.log"), "log"}};
  ASSERT_TRUE(WriteWholeFiles(m).ok());
  EXPECT_EQ(ReadWholeFile(Path("m.tflite")).value(), "model");
  EXPECT_EQ(ReadWholeFile(Path("m.log")).value(), "log");

  // A directory where the second file goes: the first, already renamed
  // into place, is removed again, and no temporary stays.
  fs::create_directories(Path("n.log/inside"));
  // The order matters: files are replaced in the order given, so n.tflite is in place when n.log
  // fails.
  const FileToWrite n[] = {{Path("n.tflite"), "model"}, {Path("n.log"), "log"}};
  EXPECT_EQ(WriteWholeFiles(n).message(),
            "Error writing file: " + Path("n.log"));
  EXPECT_FALSE(fs::exists(Path("n.tflite")));
  // A missing folder for the second: nothing is renamed at all.
  const FileToWrite o[] = {{Path("o.tflite"), "model"},
                           {Path("none/o.log"), "log"}};
  EXPECT_EQ(WriteWholeFiles(o).message(),
            "Error opening file for writing: " + Path("none/o.log"));
  // m.tflite, m.log and the directory n.log; what is inside n.log is not counted.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 3);
}

}  // namespace
}  // namespace korvex
