#ifndef KORVEX_MODEL_SHAPES_TYPED_ARRAY_H_
#define KORVEX_MODEL_SHAPES_TYPED_ARRAY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "model/numeric/float_bits.h"
#include "model/numeric/scaling_factors.h"

// Host-side parameter arrays and the block-sparsity encoding of sparse
// fully connected weights. Elements are stored row-major in host byte
// order.

namespace korvex {

// Bytes per element of a data type: 2 for 1, 3 and 4; 4 for 2 and 5; 1 for
// any other value.
int32_t TypedArrayElementSize(int32_t type);

// A multi-dimensional array of one element type in a buffer that copies
// share; the buffer is freed with the last copy.
class TypedArray {
 public:
  TypedArray() : TypedArray(0, {}) {}
  // Allocates the elements, zeroed so that no stray heap bytes can reach an
  // output. A negative extent or more than 2^31 - 1 elements is fatal.
  TypedArray(int32_t type, std::vector<int32_t> dims);

  TypedArray(const TypedArray&) = default;
  TypedArray& operator=(const TypedArray&) = default;

  int32_t type() const { return type_; }
  int32_t size() const { return size_; }
  int32_t element_size() const { return element_size_; }
  const std::vector<int32_t>& dims() const { return dims_; }
  int64_t byte_size() const { return int64_t{size_} * element_size_; }

  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }

  // Element n as an unsigned value of the element width (1, 2 or 4 bytes).
  uint32_t GetBits(int64_t n) const;
  void SetBits(int64_t n, uint32_t bits);

  // Element n as a float: types 0, 1 (unsigned), 3 (bfloat16), 4 (half),
  // 5 (float; subnormals read as zeros). Type 2, other types, an index out
  // of range and a signalling NaN are fatal checks.
  float GetAsFloat(int64_t n) const;

 private:
  std::shared_ptr<uint8_t[]> data_;
  int32_t size_ = 1;
  int32_t element_size_ = 1;
  int32_t type_ = 0;
  std::vector<int32_t> dims_;
};

// Two dimensions, elements in order (new buffer): [product of all extents
// but the last, last extent] with `last_axis`, else [first extent, product
// of the others]. An array without dimensions is fatal.
TypedArray FlattenTypedArrayTo2D(const TypedArray& array,
                                 bool last_axis = true);
// [R, C] -> [C, R].
TypedArray TransposeTypedArray(const TypedArray& array);
// The elements whose index along `dimension` is in start .. start+length-1.
TypedArray SliceTypedArray(const TypedArray& array, int dimension,
                           int32_t start, int32_t length);

// Zero and subnormal values give {sign, 0, 0}; a quiet NaN keeps its
// payload with the implicit bit; a signalling NaN is a fatal check.
model::HalfParts DecomposeBfloat16(uint16_t bits);
model::HalfParts DecomposeHalf(uint16_t bits);

// For a weight array seen as R rows of C elements: which blocks of `block`
// elements of each row hold a non-zero element, and the non-zero blocks
// packed column by column.
class RowBitmap {
 public:
  // `quantization` must hold one entry, exactly one for the integer types
  // 0 .. 2; the array at least two dimensions of 1- or 2-byte elements.
  RowBitmap(const TypedArray& array, int32_t block,
            const std::vector<model::QuantizationParams>& quantization,
            int32_t min_length);

  // Bit b of row r.
  int Test(int32_t b, int32_t r) const;

  int32_t type() const { return type_; }
  int32_t block() const { return block_; }
  int32_t element_size() const { return element_size_; }
  const std::vector<int32_t>& dims() const { return dims_; }
  // Elements of the source array.
  int64_t size() const { return int64_t{rows_} * row_length_; }
  int32_t bytes_per_row() const { return bytes_per_row_; }
  int32_t row_length() const { return row_length_; }
  int32_t rows() const { return rows_; }
  const TypedArray& transposed() const { return transposed_; }  // [C, R]
  int32_t padded_length() const { return padded_length_; }
  int32_t packed_rows() const { return packed_rows_; }
  const TypedArray& packed() const { return packed_; }  // [padded, R]
  int32_t bits_per_row() const { return bits_per_row_; }
  int32_t bit_rows() const { return bit_rows_; }
  const std::vector<uint8_t>& bits() const { return bits_; }
  const model::QuantizationParams& quantization() const {
    return quantization_;
  }
  int16_t zero_value() const { return zero_value_; }
  int32_t min_length() const { return min_length_; }
  float zero_fraction() const { return zero_fraction_; }

 private:
  int32_t type_;
  int32_t block_;
  int32_t element_size_;
  std::vector<int32_t> dims_;
  int32_t bytes_per_row_ = 0;
  int32_t row_length_ = 0;
  int32_t rows_ = 0;
  TypedArray transposed_;
  int32_t padded_length_ = 0;
  int32_t packed_rows_ = 0;
  TypedArray packed_;
  int32_t bits_per_row_ = 0;
  int32_t bit_rows_ = 0;
  std::vector<uint8_t> bits_;
  model::QuantizationParams quantization_;
  int16_t zero_value_ = 0;
  int32_t min_length_ = 0;
  float zero_fraction_ = 0;
};

// The rows cut into chunks of `chunk` columns, each encoded by itself;
// with `uniform` every chunk is `chunk` wide and all share one
// padded_length.
std::vector<std::unique_ptr<RowBitmap>> SplitRowBitmap(const RowBitmap& bitmap,
                                                       int32_t chunk,
                                                       bool uniform);

}  // namespace korvex

#endif  // KORVEX_MODEL_SHAPES_TYPED_ARRAY_H_
