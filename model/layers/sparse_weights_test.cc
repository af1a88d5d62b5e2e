#include "model/layers/sparse_weights.h"

#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "model/shapes/typed_array.h"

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
      {512, 1, 64, 4, 256},   // 8 chunks fill exactly 2 groups of 4.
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

TEST(ExpandBlockSparseColumnsTest, EightBlocksTakeOneMapBytePerColumn) {
  // Two columns of eight 1-row blocks: column 0 keeps all, column 1 only
  // block 0, each described by a single map byte.
  std::vector<uint32_t> values(16, 0);
  for (int r = 0; r < 8; ++r) values[2 * r] = r + 1;
  values[1] = 9;
  const TypedArray stored = ArrayOf(0, 8, 2, values);
  const TypedArray map = ArrayOf(0, 1, 2, {0xFF, 0x01});
  const TypedArray dense = ExpandBlockSparseColumns(stored, map, 8, 1, 0x180);
  std::vector<uint32_t> expected;
  for (uint32_t r = 0; r < 8; ++r) {
    expected.push_back(r + 1);
    expected.push_back(r == 0 ? 9 : 0x80);
  }
  EXPECT_EQ(Elements(dense), expected);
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

TEST(ExpandBlockSparseToRowBitmapTest, OneBitmapRowPerColumn) {
  const TypedArray stored = ArrayOf(0, 2, 2, {1, 3, 2, 4});
  const TypedArray map = ArrayOf(0, 1, 2, {0b01, 0b10});
  const std::unique_ptr<RowBitmap> bitmap =
      ExpandBlockSparseToRowBitmap(stored, map, 4, 2, {7, 0.5f, 256});
  EXPECT_EQ(bitmap->rows(), 2);
  EXPECT_EQ(bitmap->row_length(), 4);
  EXPECT_EQ(bitmap->zero_value(), 7);
  // Column 0 keeps its first block, column 1 its second; the bitmap's
  // transposed view is the dense [rows, columns] array.
  EXPECT_EQ(Elements(bitmap->transposed()),
            (std::vector<uint32_t>{1, 7, 2, 7, 7, 3, 7, 4}));
  EXPECT_EQ(bitmap->Test(0, 0), 1);
  EXPECT_EQ(bitmap->Test(1, 0), 0);
  EXPECT_EQ(bitmap->Test(0, 1), 0);
  EXPECT_EQ(bitmap->Test(1, 1), 1);
}

// A bitmap of R rows whose row r holds the values 10 r + c, c < columns.
std::unique_ptr<RowBitmap> NumberedBitmap(int32_t rows, int32_t columns) {
  std::vector<uint32_t> values;
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) values.push_back(10 * r + c + 1);
  }
  return std::make_unique<RowBitmap>(
      ArrayOf(0, rows, columns, values), 1,
      std::vector<model::QuantizationParams>{{0, 1.0f, 256}}, 0);
}

TEST(DistributeRowBitmapColumnsTest, RunsOfColumnsRepeatEveryPeriod) {
  const auto bitmap = NumberedBitmap(2, 8);
  // Runs of 2 columns, repeating every 4: 0 1 | 2 3 | 4 5 | 6 7 go to
  // pieces 0, 1, 0, 1.
  const auto pieces = DistributeRowBitmapColumns(*bitmap, 2, 4);
  ASSERT_EQ(pieces.size(), 2u);
  // transposed() lists each column's rows: [column][row].
  EXPECT_EQ(Elements(pieces[0]->transposed()),
            (std::vector<uint32_t>{1, 11, 2, 12, 5, 15, 6, 16}));
  EXPECT_EQ(Elements(pieces[1]->transposed()),
            (std::vector<uint32_t>{3, 13, 4, 14, 7, 17, 8, 18}));
  EXPECT_EQ(pieces[1]->rows(), 2);
  EXPECT_EQ(pieces[1]->row_length(), 4);
}

TEST(DistributeRowBitmapColumnsDeathTest, PiecesMustFillEvenly) {
  const auto bitmap = NumberedBitmap(2, 8);
  // 8 columns do not split into 3 pieces.
  EXPECT_EXIT(DistributeRowBitmapColumns(*bitmap, 3, 3),
              testing::ExitedWithCode(1), "");
  // A period as long as one run sends every column to piece 0.
  EXPECT_EXIT(DistributeRowBitmapColumns(*bitmap, 2, 2),
              testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
