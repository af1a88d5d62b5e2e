#include "executable/string_buffer_allocator.h"

#include <string>
#include <vector>

#include "flatbuffers/flatbuffers.h"
#include "gtest/gtest.h"

namespace korvex::executable {
namespace {

// A buffer of strings and byte vectors of many sizes, finished.
void Fill(flatbuffers::FlatBufferBuilder& builder) {
  std::vector<flatbuffers::Offset<flatbuffers::String>> names;
  for (int i = 0; i < 40; ++i) {
    builder.CreateVector(std::vector<uint8_t>(i * 97, static_cast<uint8_t>(i)));
    names.push_back(builder.CreateString(std::string(i, 'a' + i % 26)));
  }
  builder.Finish(builder.CreateVector(names));
}

// The bytes are the builder's whether it allocates once or grows from a
// few bytes through many blocks.
TEST(StringBufferAllocatorTest, TakesTheBytesTheBuilderFinished) {
  flatbuffers::FlatBufferBuilder plain(16);
  Fill(plain);
  const std::string expected(
      reinterpret_cast<const char*>(plain.GetBufferPointer()), plain.GetSize());
  for (size_t initial : {size_t{16}, size_t{1} << 20}) {
    StringBufferAllocator allocator;
    flatbuffers::FlatBufferBuilder builder(initial, &allocator);
    Fill(builder);
    EXPECT_EQ(allocator.TakeFinished(builder), expected) << initial;
  }
}

TEST(StringBufferAllocatorDeathTest, TakesOnlyItsOwnBuilders) {
  StringBufferAllocator allocator;
  flatbuffers::FlatBufferBuilder other(16);
  Fill(other);
  EXPECT_EXIT(allocator.TakeFinished(other), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::executable
