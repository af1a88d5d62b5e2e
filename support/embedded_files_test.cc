/*
 * Checks lookup and digest text against a test table instead of the program's own.
 */
#include "support/embedded_files.h"

#include "gtest/gtest.h"

namespace korvex {

// Declared outside the unnamed namespace, where it would be local to this file and could not link
// to a definition elsewhere.
const EmbeddedFile* TestEmbeddedFiles();

namespace {

TEST(EmbeddedFilesTest, FindsAFileWithItsBytesAndDigest) {
  const EmbeddedFile* file = FindEmbeddedFile(TestEmbeddedFiles(), "hello.txt");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->contents(), "Korvex test data.\n");
  // md5sum support/testdata/hello.txt
  EXPECT_EQ(Md5Hex(*file), "af96f83075e40d1355dba046bd8433db");
}

TEST(EmbeddedFilesTest, EmptyFileHasSizeZeroAndTheEmptyDigest) {
  const EmbeddedFile* file = FindEmbeddedFile(TestEmbeddedFiles(), "empty.bin");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->size, 0u);
  EXPECT_EQ(Md5Hex(*file), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(EmbeddedFilesTest, UnknownNameIsNotFound) {
  // Names must match whole, so a prefix of "hello.txt" finds nothing.
  EXPECT_EQ(FindEmbeddedFile(TestEmbeddedFiles(), "hello"), nullptr);
  EXPECT_EQ(FindEmbeddedFile(TestEmbeddedFiles(), ""), nullptr);
}

}  // namespace
}  // namespace korvex
