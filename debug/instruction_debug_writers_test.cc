/*
 * Checks the raw chunk dump byte for byte and that the text dump is refused without leaving a
 * file.
 */
#include "debug/instruction_debug_writers.h"

#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/file_io.h"

namespace korvex::debug {
namespace {

TEST(InstructionDebugWritersTest, ChunksAreJoinedIntoOneFile) {
  const std::string path = ::testing::TempDir() + "/chunks.bin";
  const std::vector<uint8_t> first = {1, 2, 3};
  const std::vector<uint8_t> second = {0, 255};
  // The empty chunk in the middle must leave no trace in the file.
  const std::vector<InstructionChunk> chunks = {first, {}, second};
  WriteInstructionChunks(path, chunks);
  // The length is given because the expected bytes contain a zero, which would end a plain
  // literal.
  EXPECT_EQ(ReadWholeFile(path).value(),
            std::string("\x01\x02\x03\x00\xff", 5));
}

TEST(InstructionDebugWritersTest, TextDumpsAreRefused) {
  const std::string path = ::testing::TempDir() + "/program.txt";
  // A file left by an earlier run would fail the exists() check below.
  std::filesystem::remove(path);
  isa::InstructionProto nop;
  nop.mutable_nop();
  const absl::Status status = WriteTextProto(path, {nop, nop});
  EXPECT_EQ(status.code(), absl::StatusCode::kUnimplemented);
  EXPECT_EQ(status.message(),
            "Text-format messages are not supported by the lite runtime");
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace korvex::debug
