#ifndef KORVEX_MODEL_TYPED_ARRAY_H_
#define KORVEX_MODEL_TYPED_ARRAY_H_

// Host-side parameter arrays: a multi-dimensional array of one element type
// in a shared byte buffer, and the row bitmap of a sparse weight array.
//
// This is the least the layer graph needs: the element layout, the shared
// buffer and the flattening to two dimensions. The buffer starts zeroed so
// that no stray heap bytes can reach an output file through elements that
// a builder leaves unwritten.

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace korvex {

// Bytes per element of a data type: 2 for 1, 3 and 4; 4 for 2 and 5; 1 for
// any other value.
int32_t TypedArrayElementSize(int32_t type);

class TypedArray {
 public:
  TypedArray() : TypedArray(0, {}) {}
  TypedArray(int32_t type, std::vector<int32_t> dims);

  // Copies share the element buffer.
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

 private:
  std::shared_ptr<uint8_t[]> data_;
  int32_t size_ = 1;
  int32_t element_size_ = 1;
  int32_t type_ = 0;
  std::vector<int32_t> dims_;
};

// [product of all extents but the last, last extent], elements in order
// (new buffer). An array without dimensions is fatal.
TypedArray FlattenTypedArrayTo2D(const TypedArray& array);

// The block-sparsity encoding of a sparse fully connected layer's weights.
// Only its source layout is kept here; the encoding itself comes with the
// sparse layer kind.
class RowBitmap {
 public:
  RowBitmap(const TypedArray& array, int32_t block, int32_t min_length);

  int32_t type() const { return type_; }
  int32_t block() const { return block_; }
  int32_t min_length() const { return min_length_; }
  const std::vector<int32_t>& dims() const { return dims_; }
  // Elements of the source array.
  int64_t size() const;

 private:
  int32_t type_;
  int32_t block_;
  int32_t min_length_;
  std::vector<int32_t> dims_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_TYPED_ARRAY_H_
