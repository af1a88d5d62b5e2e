/*
 * Keeps a multi-dimensional array as one flat byte buffer: the type code gives the element width,
 * the extents give the count, and elements are read and written by flat index as raw bits.
 * Negative or too large extents and indices out of range go to Fatal. Flattening builds a second
 * array through the same constructor and copies the bytes.
 */
#include "model/typed_array.h"

#include <utility>

#include "support/check.h"

namespace korvex {

int32_t TypedArrayElementSize(int32_t type) {
  switch (type) {
    case 1:
    case 3:
    case 4:
      return 2;
    case 2:
    case 5:
      return 4;
    default:
      return 1;
  }
}

TypedArray::TypedArray(int32_t type, std::vector<int32_t> dims)
    : element_size_(TypedArrayElementSize(type)),
      type_(type),
      dims_(std::move(dims)) {
  // An array without dimensions has one element. Checking after each factor keeps the 64-bit
  // product from overflowing, and makes {65536, 65536, 0} fatal at the second extent although the
  // whole product is 0.
  int64_t size = 1;
  for (int32_t dim : dims_) {
    if (dim < 0) Fatal("TypedArray: negative extent");
    size *= dim;
    if (size > INT32_MAX) Fatal("TypedArray: too many elements");
  }
  // Must be set before the allocation, whose byte_size() reads it.
  size_ = static_cast<int32_t>(size);
  // Value-initialised: every byte starts at zero.
  data_ = std::shared_ptr<uint8_t[]>(new uint8_t[byte_size() + 1]());
}

uint32_t TypedArray::GetBits(int64_t n) const {
  if (n < 0 || n >= size_) Fatal("TypedArray: element index out of range");
  const uint8_t* element = data_.get() + n * element_size_;
  switch (element_size_) {
    case 1:
      return *element;
    case 2: {
      uint16_t value;
      std::memcpy(&value, element, 2);
      return value;
    }
    default: {
      uint32_t value;
      std::memcpy(&value, element, 4);
      return value;
    }
  }
}

// Keeps only the low bits that fit: 0x12345 in a 2-byte element reads back as 0x2345. Copies of
// this array share the buffer and see the write.
void TypedArray::SetBits(int64_t n, uint32_t bits) {
  if (n < 0 || n >= size_) Fatal("TypedArray: element index out of range");
  uint8_t* element = data_.get() + n * element_size_;
  switch (element_size_) {
    case 1:
      *element = static_cast<uint8_t>(bits);
      break;
    case 2: {
      const uint16_t value = static_cast<uint16_t>(bits);
      std::memcpy(element, &value, 2);
      break;
    }
    default:
      std::memcpy(element, &bits, 4);
  }
}

TypedArray FlattenTypedArrayTo2D(const TypedArray& array) {
  if (array.dims().empty()) Fatal("FlattenTypedArrayTo2D: no dimensions");
  int32_t rows = 1;
  // {2, 3, 4} gives 6 rows of 4, and {5} gives one row of 5. The constructor has already held each
  // of these partial products to INT32_MAX.
  for (size_t i = 0; i + 1 < array.dims().size(); ++i) rows *= array.dims()[i];
  TypedArray result(array.type(), {rows, array.dims().back()});
  std::memcpy(result.data(), array.data(), array.byte_size());
  return result;
}

// Takes the type and extents only, and holds no reference to the element buffer.
RowBitmap::RowBitmap(const TypedArray& array, int32_t block, int32_t min_length)
    : type_(array.type()),
      block_(block),
      min_length_(min_length),
      dims_(array.dims()) {
  if (dims_.size() < 2) Fatal("RowBitmap: fewer than two dimensions");
}

int64_t RowBitmap::size() const {
  int64_t size = 1;
  for (int32_t dim : dims_) size *= dim;
  return size;
}

}  // namespace korvex
