#include "driver/whole_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/testing/scratch_dir.h"

namespace korvex::driver {
namespace {

namespace fs = std::filesystem;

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

TEST_F(WholeFileTest, ReplacesAnExistingFileWithPlainPermissions) {
  ASSERT_TRUE(WriteWholeFile(Path("m"), "old contents").ok());
  ASSERT_TRUE(WriteWholeFile(Path("m"), "new").ok());
  EXPECT_EQ(ReadWholeFile(Path("m")).value(), "new");
  EXPECT_NE(fs::status(Path("m")).permissions() & fs::perms::owner_read,
            fs::perms::none);
}

TEST_F(WholeFileTest, MessagesNameThePath) {
  EXPECT_EQ(ReadWholeFile(Path("missing")).status().message(),
            "Error opening file for reading: " + Path("missing"));
  EXPECT_EQ(ReadWholeFile(dir_.string()).status().message(),
            "Error reading file: " + dir_.string());
  const std::string nowhere = Path("no/such/dir/m_korvex.tflite");
  EXPECT_EQ(WriteWholeFile(nowhere, "x").message(),
            "Error opening file for writing: " + nowhere);
  // A directory in the way of the rename: the write fails and the
  // temporary file is gone.
  fs::create_directories(Path("taken/inside"));
  EXPECT_EQ(WriteWholeFile(Path("taken"), "x").message(),
            "Error writing file: " + Path("taken"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), {}), 1);
}

TEST_F(WholeFileTest, OrExitVariantsPrintAndEndWithStatusOne) {
  const std::string missing = Path("missing");
  EXPECT_EXIT(ReadWholeFileOrExit(missing), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(
      {
        // The message goes to standard output; show it to the death test.
        dup2(fileno(stderr), fileno(stdout));
        ReadWholeFileOrExit(missing);
      },
      ::testing::ExitedWithCode(1),
      ::testing::HasSubstr("Error opening file for reading: " + missing));
}

}  // namespace
}  // namespace korvex::driver
