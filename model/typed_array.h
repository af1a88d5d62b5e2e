#ifndef KORVEX_MODEL_TYPED_ARRAY_H_
#define KORVEX_MODEL_TYPED_ARRAY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "model/float_bits.h"
#include "model/scaling_factors.h"

// Host-side parameter arrays and the block-sparsity encoding of sparse
// fully connected weights.

namespace korvex::model {

// Bytes per element of a data type: 1, 2 or 4 for the types 0 .. 5, and 1
// for any other value.
int32_t ElementSizeOfType(int32_t type);

// A multi-dimensional array of one element type, row-major, in a buffer
// that copies share.
class TypedArray {
 public:
  TypedArray() = default;
  // Allocates size * element_size bytes, zeroed.
  TypedArray(int32_t type, std::vector<int32_t> dims);

  // Element n as a float: types 0, 1 (unsigned), 3 (bfloat16), 4 (half),
  // 5 (float; subnormals read as zeros). Type 2, other types, an index out
  // of range and a signalling NaN are fatal checks.
  float GetAsFloat(int64_t n) const;

  // The raw bits of element n (element_size bytes, host order).
  uint32_t Raw(int64_t n) const;
  void SetRaw(int64_t n, uint32_t bits);

  uint8_t* bytes() { return data->data(); }
  const uint8_t* bytes() const { return data->data(); }

  std::shared_ptr<std::vector<uint8_t>> data;
  int32_t size = 1;
  int32_t element_size = 1;
  int32_t type = 0;
  std::vector<int32_t> dims;
};

// Two dimensions: all but the last flattened (last_axis), or all but the
// first.
TypedArray FlattenTypedArrayTo2D(const TypedArray& array, bool last_axis);
// [R, C] -> [C, R].
TypedArray TransposeTypedArray(const TypedArray& array);
// The elements whose index along `dimension` is in start .. start+length-1.
TypedArray SliceTypedArray(const TypedArray& array, int dimension,
                           int32_t start, int32_t length);

// Zero and subnormal values give {sign, 0, 0}; a quiet NaN keeps its
// payload with the implicit bit; a signalling NaN is a fatal check.
HalfParts DecomposeBfloat16(uint16_t bits);
HalfParts DecomposeHalf(uint16_t bits);

// For a weight array seen as R rows of C elements: which blocks of `block`
// elements of each row hold a non-zero element, and the non-zero blocks
// packed column by column.
class RowBitmap {
 public:
  RowBitmap(const TypedArray& array, int32_t block,
            const std::vector<QuantizationParams>& quantization,
            int32_t min_length);

  // Bit b of row r.
  int Test(int32_t b, int32_t r) const;

  int32_t type;
  int32_t block;
  int32_t element_size;
  std::vector<int32_t> dims;
  int32_t bytes_per_row = 0;
  int32_t row_length = 0;
  int32_t rows = 0;
  TypedArray transposed;  // [C, R]
  int32_t padded_length = 0;
  int32_t packed_rows = 0;
  TypedArray packed;  // [padded_length, R]
  int32_t bits_per_row = 0;
  int32_t bit_rows = 0;
  std::vector<uint8_t> bits;
  QuantizationParams quantization;
  int16_t zero_value = 0;
  int32_t min_length = 0;
  float zero_fraction = 0;
};

// The rows cut into chunks of `chunk` columns, each encoded by itself;
// with `uniform` every chunk is `chunk` wide and all share one
// padded_length.
std::vector<std::unique_ptr<RowBitmap>> SplitRowBitmap(const RowBitmap& bitmap,
                                                       int32_t chunk,
                                                       bool uniform);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_TYPED_ARRAY_H_
