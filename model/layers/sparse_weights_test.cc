#include "model/layers/sparse_weights.h"

#include "gtest/gtest.h"

namespace korvex {
namespace {

TEST(ScaledCeilSplitTest, SpreadsChunksEvenlyOverFewestGroups) {
  struct Case {
    int count, element_size, chunk_bytes, max_chunks, expected;
  };
  const Case cases[] = {
      {1000, 1, 64, 4, 256},  // 16 chunks in 4 groups of 4.
      {1000, 2, 64, 4, 128},  // 32 chunks in 8 groups of 4: 256 bytes.
      {100, 1, 64, 4, 128},   // 2 chunks fit one group.
      {600, 1, 64, 4, 256},   // 10 chunks in 3 groups of at most 4.
      {1, 4, 64, 1, 16},      // One chunk, 64 bytes of 4-byte elements.
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        ScaledCeilSplit(c.count, c.element_size, c.chunk_bytes, c.max_chunks),
        c.expected)
        << c.count << " x " << c.element_size;
  }
}

TEST(ScaledCeilSplitDeathTest, GroupMustHoldWholeElements) {
  // 30 bytes make one group of 64 bytes, not a multiple of 3.
  EXPECT_EXIT(ScaledCeilSplit(10, 3, 64, 4), testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
