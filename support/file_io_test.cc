#include "support/file_io.h"

#include <unistd.h>

#include "gtest/gtest.h"

namespace korvex {
namespace {

std::string TempPath(const std::string& name) {
  const char* dir = std::getenv("TEST_TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/korvex_" +
         std::to_string(getpid()) + "_" + name;
}

TEST(FileIoTest, WriteThenReadRoundTripsBinaryBytes) {
  const std::string path = TempPath("round_trip");
  const std::string bytes("a\0b\xff", 4);
  ASSERT_TRUE(WriteStringToFile(path, bytes).ok());
  auto read = ReadFileToString(path);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, bytes);
  EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
  std::remove(path.c_str());
}

TEST(FileIoTest, MissingFileIsNotFound) {
  EXPECT_EQ(ReadFileToString(TempPath("missing")).status().code(),
            absl::StatusCode::kNotFound);
}

TEST(FileIoTest, WriteIntoMissingFolderFailsWithoutLeavingFiles) {
  const std::string path = TempPath("no_such_dir") + "/out.bin";
  EXPECT_FALSE(WriteStringToFile(path, "x").ok());
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

}  // namespace
}  // namespace korvex
