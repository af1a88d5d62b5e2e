#include "model/layers/sparse_weights.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "model/typed_array.h"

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

// A [rows, columns] array of `type` holding `values` row by row.
TypedArray ArrayOf(int32_t type, int32_t rows, int32_t columns,
                   const std::vector<uint32_t>& values) {
  TypedArray array(type, {rows, columns});
  for (size_t i = 0; i < values.size(); ++i) array.SetBits(i, values[i]);
  return array;
}

std::vector<uint32_t> Elements(const TypedArray& array) {
  std::vector<uint32_t> values;
  for (int32_t i = 0; i < array.size(); ++i) values.push_back(array.GetBits(i));
  return values;
}

TEST(ExpandBlockSparseColumnsTest, AbsentBlocksHoldTheZeroPoint) {
  // One column of two 4-row blocks; only the first is stored.
  const TypedArray stored = ArrayOf(0, 4, 1, {1, 2, 3, 4});
  const TypedArray map = ArrayOf(0, 1, 1, {0b01});
  const TypedArray dense = ExpandBlockSparseColumns(stored, map, 8, 4, 0x180);
  EXPECT_EQ(dense.dims(), (std::vector<int32_t>{8, 1}));
  // The zero point's low byte fills 8-bit elements.
  EXPECT_EQ(Elements(dense),
            (std::vector<uint32_t>{1, 2, 3, 4, 0x80, 0x80, 0x80, 0x80}));
}

TEST(ExpandBlockSparseColumnsTest, EachColumnReadsItsOwnBlocks) {
  // Two columns of three 2-row blocks (the last one cut to 1 row): column 0
  // keeps blocks 1 and 2, column 1 keeps block 0. 16-bit elements.
  const TypedArray stored = ArrayOf(1, 3, 2, {10, 20, 11, 0, 12, 0});
  const TypedArray map = ArrayOf(0, 1, 2, {0b110, 0b001});
  const TypedArray dense = ExpandBlockSparseColumns(stored, map, 5, 2, 0x180);
  EXPECT_EQ(Elements(dense), (std::vector<uint32_t>{0x180, 20,  //
                                                    0x180, 0,   //
                                                    10, 0x180,  //
                                                    11, 0x180,  //
                                                    12, 0x180}));
}

TEST(ExpandBlockSparseColumnsDeathTest, BrokenEncodingsAreFatal) {
  const TypedArray stored = ArrayOf(0, 4, 1, {1, 2, 3, 4});
  // Both blocks marked present, but only one is stored.
  EXPECT_EXIT(
      ExpandBlockSparseColumns(stored, ArrayOf(0, 1, 1, {0b11}), 8, 4, 0),
      testing::ExitedWithCode(1), "");
  // The map must describe the same columns.
  EXPECT_EXIT(
      ExpandBlockSparseColumns(stored, ArrayOf(0, 1, 2, {1, 1}), 8, 4, 0),
      testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
