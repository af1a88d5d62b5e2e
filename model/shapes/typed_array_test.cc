/*
 * Exercises typed arrays as raw bit patterns: values go in through SetBits and are read back as
 * bits or floats, then through the reshaping helpers and the block-sparse RowBitmap. Element types
 * are given as plain numbers, and each one fixes the element width and how the bits decode. Inputs
 * that must be refused are wrapped in EXPECT_EXIT, which runs the statement in a child process and
 * expects exit code 1, so the remaining checks still run.
 */
#include "model/shapes/typed_array.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "gtest/gtest.h"
#include "model/testing/float_bits.h"

namespace korvex {

using ::korvex::testing::BitsOf;
using model::QuantizationParams;
namespace {

using ::testing::ExitedWithCode;

TypedArray Filled(int32_t type, std::vector<int32_t> dims,
                  const std::vector<uint32_t>& raw) {
  TypedArray array(type, std::move(dims));
  for (size_t i = 0; i < raw.size(); ++i) array.SetBits(i, raw[i]);
  return array;
}

TEST(TypedArrayTest, ElementsAsFloats) {
  EXPECT_EQ(TypedArray(7, {3}).element_size(), 1);
  EXPECT_EQ(TypedArray(2, {3}).element_size(), 4);
  // In half precision 0x0001 and 0x8001 are the smallest subnormals. Both are expected to flush to
  // zero with the sign kept, which is why the bits are compared: 0.0f == -0.0f would hide a lost
  // sign.
  const TypedArray half = Filled(4, {4}, {0x3C00, 0x0001, 0x8001, 0xFC00});
  EXPECT_EQ(half.GetAsFloat(0), 1.0f);
  EXPECT_EQ(BitsOf(half.GetAsFloat(1)), 0u);
  EXPECT_EQ(BitsOf(half.GetAsFloat(2)), 0x80000000u);
  EXPECT_EQ(half.GetAsFloat(3), -INFINITY);
  // 0x7FC1 is a NaN with a payload, expected back as the plain quiet NaN. NaN is unequal to
  // itself, so this too needs a bit comparison. 0xC040 is the upper half of 0xC0400000, which is
  // -3.0f.
  const TypedArray bfloat = Filled(3, {2}, {0x7FC1, 0xC040});
  EXPECT_EQ(BitsOf(bfloat.GetAsFloat(0)), 0x7FC00000u);
  EXPECT_EQ(bfloat.GetAsFloat(1), -3.0f);
  // 40000 does not fit a signed 16-bit integer; a signed reading would give -25536.
  EXPECT_EQ(Filled(1, {1}, {40000}).GetAsFloat(0), 40000.0f);
  EXPECT_EQ(BitsOf(Filled(5, {1}, {0x00000005}).GetAsFloat(0)), 0u);
  EXPECT_EXIT(Filled(2, {1}, {1}).GetAsFloat(0), ExitedWithCode(1), "");
  EXPECT_EXIT(TypedArray(0, {-1}), ExitedWithCode(1), "");
  // The array has four elements, so index 4 is the first one out of range.
  EXPECT_EXIT(half.GetAsFloat(4), ExitedWithCode(1), "");
  EXPECT_EXIT(Filled(4, {1}, {0x7C01}).GetAsFloat(0), ExitedWithCode(1), "");
}

TEST(TypedArrayTest, SizesAndSharedStorage) {
  struct Case {
    int32_t type;
    std::vector<int32_t> dims;
    int32_t size;
    int64_t bytes;
  };
  // No dimensions means one element, the empty product, while a zero anywhere in the list means
  // none.
  for (const Case& c : {Case{5, {2, 3}, 6, 24}, Case{0, {}, 1, 1},
                        Case{1, {3, 0, 7}, 0, 0}, Case{9, {2}, 2, 2}}) {
    const TypedArray array(c.type, c.dims);
    EXPECT_EQ(array.size(), c.size) << c.type;
    EXPECT_EQ(array.byte_size(), c.bytes) << c.type;
  }
  // Copies share the bytes, which outlive the array they came from.
  auto original = std::make_unique<TypedArray>(0, std::vector<int32_t>{4});
  TypedArray copy = *original;
  // Written after the copy was made, so the 9 read back below can reach it only through shared
  // bytes.
  original->SetBits(2, 9);
  EXPECT_EQ(copy.data(), original->data());
  original.reset();
  EXPECT_EQ(copy.GetBits(2), 9u);
}

TEST(TypedArrayTest, Reshaping) {
  TypedArray cube(0, {2, 3, 4});
  for (int i = 0; i < cube.size(); ++i) cube.SetBits(i, i);
  // With true the last dimension is kept and the others merge, 2 * 3 = 6 rows; with false the
  // first is kept, 3 * 4 = 12 columns. A one-dimensional array becomes a single row or a single
  // column.
  EXPECT_EQ(FlattenTypedArrayTo2D(cube, true).dims(),
            (std::vector<int32_t>{6, 4}));
  EXPECT_EQ(FlattenTypedArrayTo2D(cube, false).dims(),
            (std::vector<int32_t>{2, 12}));
  EXPECT_EQ(FlattenTypedArrayTo2D(TypedArray(0, {5}), true).dims(),
            (std::vector<int32_t>{1, 5}));
  EXPECT_EQ(FlattenTypedArrayTo2D(TypedArray(0, {5}), false).dims(),
            (std::vector<int32_t>{5, 1}));

  TypedArray matrix(1, {2, 6});
  for (int i = 0; i < matrix.size(); ++i) matrix.SetBits(i, i);
  // Arguments are axis, start and length: columns 2 to 4 of each row. Row 1 starts at flat index
  // 6, hence 8, 9, 10.
  const TypedArray columns = SliceTypedArray(matrix, 1, 2, 3);
  EXPECT_EQ(columns.dims(), (std::vector<int32_t>{2, 3}));
  const uint32_t expected[] = {2, 3, 4, 8, 9, 10};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(columns.GetBits(i), expected[i]);
  EXPECT_EQ(SliceTypedArray(matrix, 1, 2, 0).size(), 0);
  // 4 + 3 = 7 runs past the six columns.
  EXPECT_EXIT(SliceTypedArray(matrix, 1, 4, 3), ExitedWithCode(1), "");

  const TypedArray transposed = TransposeTypedArray(matrix);
  EXPECT_EQ(transposed.dims(), (std::vector<int32_t>{6, 2}));
  EXPECT_EQ(transposed.GetBits(1), 6u);  // [0][1] = matrix[1][0].
  EXPECT_EXIT(TransposeTypedArray(cube), ExitedWithCode(1), "");
}

TEST(RowBitmapTest, BlocksPackingAndFillers) {
  for (int32_t type : {0, 4}) {
    // Two rows of ten; row 1 holds only column 9.
    TypedArray weights(type, {2, 10});
    const uint32_t one = type == 4 ? 0x3C00 : 7;
    weights.SetBits(0, one);
    weights.SetBits(19, one);
    const RowBitmap bitmap(weights, 4, {QuantizationParams{}}, 0);
    // Ten columns in blocks of four need three bits, the last block being partly beyond the row.
    EXPECT_EQ(bitmap.bits_per_row(), 3);
    EXPECT_EQ(bitmap.Test(0, 0), 1);
    // Test takes the block first, then the row: column 9 lies in block 2.
    EXPECT_EQ(bitmap.Test(2, 1), 1);
    EXPECT_EQ(bitmap.Test(0, 1), 0);
    EXPECT_EQ(bitmap.padded_length(), 4);
    // Row 1's packed block: columns 8 and 9, then two fillers.
    const uint32_t filler = type == 4 ? 0x8000 : 0;
    // Packed values are interleaved by row, at position * 2 + row. Column 8 is a stored zero from
    // the source, so it stays 0 even where the filler is 0x8000, the half-precision negative zero.
    EXPECT_EQ(bitmap.packed().GetBits(0 * 2 + 1), 0u);
    EXPECT_EQ(bitmap.packed().GetBits(1 * 2 + 1), one);
    EXPECT_EQ(bitmap.packed().GetBits(2 * 2 + 1), filler);
    EXPECT_EQ(bitmap.packed().GetBits(3 * 2 + 1), filler);
    EXPECT_FLOAT_EQ(bitmap.zero_fraction(), 18.0f / 20.0f);
  }

  // Zero points count as zero for integer types; all-zero rows still pad
  // to a block.
  TypedArray centred(0, {1, 6});
  for (int i = 0; i < 6; ++i) centred.SetBits(i, 128);
  const RowBitmap empty(centred, 2, {QuantizationParams{128, 1.0f, 256}}, 0);
  EXPECT_EQ(empty.padded_length(), 2);
  EXPECT_EQ(empty.packed().GetBits(0), 128u);
  // The last argument raises the row to 16 columns, so 16 / 2 = 8 bits instead of the 3 that six
  // columns need.
  const RowBitmap wide(centred, 2, {QuantizationParams{128, 1.0f, 256}}, 16);
  EXPECT_EQ(wide.bits_per_row(), 8);
  EXPECT_EQ(wide.padded_length(), 16);
  EXPECT_EQ(wide.Test(0, 0), 0);

  EXPECT_EXIT(RowBitmap(TypedArray(5, {2, 2}), 2, {QuantizationParams{}}, 0),
              ExitedWithCode(1), "");
  EXPECT_EXIT(RowBitmap(TypedArray(0, {4}), 2, {QuantizationParams{}}, 0),
              ExitedWithCode(1), "");
  EXPECT_EXIT(RowBitmap(TypedArray(0, {2, 2}), 2, {}, 0), ExitedWithCode(1),
              "");
}

TEST(RowBitmapTest, SplitIntoChunks) {
  TypedArray weights(0, {2, 10});
  // Ten is not a multiple of three, so the zeros fall in different columns in the two rows.
  for (int i = 0; i < weights.size(); ++i)
    weights.SetBits(i, i % 3 == 0 ? 0 : 1);
  const RowBitmap bitmap(weights, 2, {QuantizationParams{}}, 0);
  const auto plain = SplitRowBitmap(bitmap, 4, false);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[0]->row_length(), 4);
  EXPECT_EQ(plain[2]->row_length(), 2);
  const auto uniform = SplitRowBitmap(bitmap, 4, true);
  ASSERT_EQ(uniform.size(), 3u);
  // The first two chunks have values in two blocks per row and the last in one, so equal padded
  // lengths do not follow from the data alone.
  for (const auto& chunk : uniform) {
    EXPECT_EQ(chunk->row_length(), 4);
    EXPECT_EQ(chunk->padded_length(), uniform[0]->padded_length());
  }
  // Row 1 of the last chunk holds source columns 8 and 9, then zeros.
  EXPECT_EQ(uniform[2]->transposed().GetBits(0 * 2 + 1), weights.GetBits(18));
  EXPECT_EQ(uniform[2]->transposed().GetBits(3 * 2 + 1), 0u);
}

}  // namespace
}  // namespace korvex
