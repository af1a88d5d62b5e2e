/*
 * Implements typed element arrays and the block bitmap that encodes sparse rows. Elements travel
 * as raw bits through GetBits, SetBits and CopyElement, which check their indices; flatten,
 * transpose and slice each fill a new array. RowBitmap flattens its source to rows, marks the
 * blocks holding a non-zero element in a first pass, and packs those blocks in a second one, which
 * needs the padded length found by the first. SplitRowBitmap reads the elements back from a
 * bitmap's transposed copy and encodes each chunk of columns as a RowBitmap of its own.
 */
#include "model/shapes/typed_array.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "absl/base/casts.h"
#include "support/check.h"

namespace korvex {

using model::HalfParts;
using model::QuantizationParams;
namespace {

// A 16-bit float with `exponent_bits` of exponent, widened to float32.
float WidenHalfLike(const HalfParts& parts, uint32_t all_ones,
                    int32_t exponent_bias_shift, int fraction_shift,
                    uint16_t fraction_mask) {
  const uint32_t sign = static_cast<uint32_t>(parts.sign & 1) << 31;
  // Exponent 0 covers zeros and subnormals alike; both become a zero that keeps its sign.
  if (parts.exponent == 0) return absl::bit_cast<float>(sign);
  if (parts.exponent == all_ones) {
    if ((parts.significand & fraction_mask) == 0) {
      return absl::bit_cast<float>(sign | 0x7F800000);
    }
    // Every NaN widens to the same quiet NaN apart from its sign; the payload is not carried over.
    return absl::bit_cast<float>(sign | 0x7F800000 | 0x400000);
  }
  // Moves the exponent to float32's bias of 127: a half 1.0 has exponent 15, and 15 + 112 = 127.
  const uint32_t exponent = parts.exponent + exponent_bias_shift;
  // The mask removes the implicit bit that DecomposeSixteen sets; left in, it would land on bit 23
  // and corrupt the exponent. A half 1.5 has significand 0x600, which masks to 0x200 and shifts to
  // 0x400000.
  return absl::bit_cast<float>(
      sign | exponent << 23 |
      static_cast<uint32_t>(parts.significand & fraction_mask)
          << fraction_shift);
}

HalfParts DecomposeSixteen(uint16_t bits, int fraction_bits) {
  const uint8_t sign = bits >> 15;
  const uint16_t fraction_mask = (1u << fraction_bits) - 1;
  // The bits left after sign and fraction are the exponent: 10 fraction bits leave 5, so the mask
  // is 31; 7 leave 8, so it is 255.
  const uint8_t all_ones = (1u << (15 - fraction_bits)) - 1;
  const uint8_t exponent = (bits >> fraction_bits) & all_ones;
  const uint16_t fraction = bits & fraction_mask;
  const uint16_t implicit = 1u << fraction_bits;
  // Subnormals lose their fraction here, which is why IsZeroElement counts them as zeros.
  if (exponent == 0) return {sign, 0, 0};
  if (exponent == all_ones) {
    if (fraction == 0) return {sign, all_ones, 0};
    // The top fraction bit is what tells a quiet NaN from a signalling one.
    KORVEX_CHECK((fraction & (implicit >> 1)) != 0);  // Signalling NaN.
    return {sign, all_ones, static_cast<uint16_t>(implicit | fraction)};
  }
  // A half 1.0, 0x3C00, gives {0, 15, 0x400}.
  return {sign, exponent, static_cast<uint16_t>(implicit | fraction)};
}

// Copies bits without conversion, so the two arrays need the same element size but not the same
// type.
void CopyElement(const TypedArray& from, int64_t i, TypedArray& to, int64_t j) {
  KORVEX_CHECK(i >= 0 && i < from.size() && j >= 0 && j < to.size());
  KORVEX_CHECK(from.element_size() == to.element_size());
  std::memcpy(to.data() + j * to.element_size(),
              from.data() + i * from.element_size(), from.element_size());
}

// An empty range gives 1, which lets callers flatten a single dimension or slice the first or last
// one without a special case.
int64_t Product(const std::vector<int32_t>& dims, size_t begin, size_t end) {
  int64_t product = 1;
  for (size_t i = begin; i < end; ++i) product *= dims[i];
  return product;
}

bool IsZeroElement(const TypedArray& array, int64_t n, int16_t zero_value) {
  const uint32_t raw = array.GetBits(n);
  if (array.type() == 3 || array.type() == 4) {
    const HalfParts parts =
        array.type() == 3 ? DecomposeBfloat16(raw) : DecomposeHalf(raw);
    // The sign is ignored, so negative zero counts as zero.
    return parts.exponent == 0 && parts.significand == 0;
  }
  // Here zero means the zero value: with a zero point of 5, an element of 5 is a zero and an
  // element of 0 is not.
  return raw == static_cast<uint32_t>(static_cast<uint16_t>(zero_value));
}

}  // namespace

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
  int64_t size = 1;
  for (int32_t dim : dims_) {
    KORVEX_CHECK(dim >= 0);
    size *= dim;
    // Checking after each factor keeps the 64-bit product from overflowing, as both operands stay
    // below 2^31. No dimensions at all give one element.
    KORVEX_CHECK(size <= INT32_MAX);
  }
  // Must be set before the allocation below, because byte_size() reads it.
  size_ = static_cast<int32_t>(size);
  // One spare byte keeps an empty array's buffer non-null.
  data_ = std::shared_ptr<uint8_t[]>(new uint8_t[byte_size() + 1]());
}

uint32_t TypedArray::GetBits(int64_t n) const {
  KORVEX_CHECK(n >= 0 && n < size_);
  const uint8_t* element = data_.get() + n * element_size_;
  switch (element_size_) {
    case 1:
      return *element;
    case 2: {
      uint16_t value;
      // memcpy reads the element without any demand on the buffer's alignment.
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

// Only the low bits that fit the element are stored. Copies of an array share the buffer, so they
// see the change too.
void TypedArray::SetBits(int64_t n, uint32_t bits) {
  KORVEX_CHECK(n >= 0 && n < size_);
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

float TypedArray::GetAsFloat(int64_t n) const {
  const uint32_t raw = GetBits(n);
  switch (type_) {
    case 0:
    case 1:
      // GetBits does not extend a sign, so a byte of 200 reads as 200.0, not -56.
      return static_cast<float>(raw);
    case 3:
      return WidenHalfLike(DecomposeBfloat16(raw), 0xFF, 0, 16, 0x7F);
    case 4:
      return WidenHalfLike(DecomposeHalf(raw), 0x1F, 112, 13, 0x3FF);
    case 5:
      return model::FloatFromPartsRecord(model::DecomposeFloat32(raw));
    default:
      Fatal("Element type without a float conversion");
  }
}

HalfParts DecomposeBfloat16(uint16_t bits) { return DecomposeSixteen(bits, 7); }
HalfParts DecomposeHalf(uint16_t bits) { return DecomposeSixteen(bits, 10); }

TypedArray FlattenTypedArrayTo2D(const TypedArray& array, bool last_axis) {
  const std::vector<int32_t>& source = array.dims();
  const size_t rank = source.size();
  KORVEX_CHECK(rank >= 1);
  // Dimensions [2, 3, 4] give [6, 4] with last_axis and [2, 12] without; a single dimension [n]
  // gives [1, n] or [n, 1].
  const int32_t first = last_axis
                            ? static_cast<int32_t>(Product(source, 0, rank - 1))
                            : source.front();
  const int32_t second = last_axis
                             ? source.back()
                             : static_cast<int32_t>(Product(source, 1, rank));
  TypedArray flat(array.type(), {first, second});
  // Row-major order is the same for both shapes, so one block copy is enough.
  std::memcpy(flat.data(), array.data(), array.byte_size());
  return flat;
}

TypedArray TransposeTypedArray(const TypedArray& array) {
  KORVEX_CHECK(array.dims().size() == 2);
  const int32_t rows = array.dims()[0], columns = array.dims()[1];
  TypedArray result(array.type(), {columns, rows});
  for (int64_t r = 0; r < rows; ++r) {
    for (int64_t c = 0; c < columns; ++c) {
      // In a [2, 3] array, row 1, column 2 moves from index 5 to index 2 * 2 + 1 = 5, and row 0,
      // column 1 from index 1 to 2.
      CopyElement(array, r * columns + c, result, c * rows + r);
    }
  }
  return result;
}

TypedArray SliceTypedArray(const TypedArray& array, int dimension,
                           int32_t start, int32_t length) {
  const std::vector<int32_t>& source = array.dims();
  KORVEX_CHECK(dimension >= 0 && dimension < static_cast<int>(source.size()));
  KORVEX_CHECK(array.type() >= 0 && array.type() <= 5);
  // The sum is taken in 64 bits so that a large start and length cannot wrap past the check.
  KORVEX_CHECK(start >= 0 && length >= 0 &&
               int64_t{start} + length <= source[dimension]);
  std::vector<int32_t> dims = source;
  dims[dimension] = length;
  TypedArray result(array.type(), dims);
  // `outer` counts the index combinations before the sliced dimension and `inner` the elements
  // after it. For [2, 5, 3] sliced on dimension 1 with start 1 and length 2, o = 1 and j = 0 copy
  // from (5 + 1) * 3 = 18 to 2 * 3 = 6.
  const int64_t outer = Product(source, 0, dimension);
  const int64_t inner = Product(source, dimension + 1, source.size());
  for (int64_t o = 0; o < outer; ++o) {
    for (int64_t j = 0; j < length; ++j) {
      const int64_t from = (o * source[dimension] + start + j) * inner;
      const int64_t to = (o * length + j) * inner;
      for (int64_t k = 0; k < inner; ++k) {
        CopyElement(array, from + k, result, to + k);
      }
    }
  }
  return result;
}

RowBitmap::RowBitmap(const TypedArray& array, int32_t block,
                     const std::vector<QuantizationParams>& quantization_list,
                     int32_t min_length)
    : type_(array.type()),
      block_(block),
      element_size_(array.element_size()),
      dims_(array.dims()),
      min_length_(min_length) {
  KORVEX_CHECK(!quantization_list.empty() && block > 0);
  quantization_ = quantization_list.front();
  if (type_ >= 0 && type_ <= 2) {
    KORVEX_CHECK(quantization_list.size() == 1);
    // The other types keep a zero value of 0.
    zero_value_ = static_cast<int16_t>(quantization_.zero_point);
  }
  KORVEX_CHECK(dims_.size() >= 2);
  KORVEX_CHECK(element_size_ == 1 || element_size_ == 2);
  const TypedArray flat = FlattenTypedArrayTo2D(array, false);
  transposed_ = TransposeTypedArray(flat);
  rows_ = flat.dims()[0];
  row_length_ = flat.dims()[1];
  // The bitmap covers min_length even when the rows are shorter. With rows of 10 and blocks of 4,
  // the last bit is 9 / 4 = 2, giving 3 bits in 1 byte; a min_length of 40 gives 10 bits in 2
  // bytes, the extra bits staying 0.
  const int32_t last_bit = (std::max(row_length_, min_length) - 1) / block;
  bits_per_row_ = last_bit + 1;
  bytes_per_row_ = last_bit / 8 + 1;
  bit_rows_ = rows_;
  bits_.assign(static_cast<size_t>(rows_) * bytes_per_row_, 0);

  int64_t zeros = 0;
  // Starting at 1 gives even an all-zero array room for one packed block per row.
  int32_t most = 1;
  for (int32_t r = 0; r < rows_; ++r) {
    int32_t count = 0;
    for (int32_t k = 0; k * block < row_length_; ++k) {
      bool non_zero = false;
      // The last block may be cut short: rows of 10 with blocks of 4 leave it 2 elements.
      for (int32_t i = 0; i < block && k * block + i < row_length_; ++i) {
        if (IsZeroElement(flat, int64_t{r} * row_length_ + k * block + i,
                          zero_value_)) {
          // Counts single elements, also those inside blocks that are kept, so zero_fraction_ is
          // not the share of dropped blocks.
          ++zeros;
        } else {
          non_zero = true;
        }
      }
      if (non_zero) {
        // Lowest bit first, as Test reads it: block 10 is bit 2 of the row's second byte.
        bits_[static_cast<size_t>(r) * bytes_per_row_ + k / 8] |= 1u << (k % 8);
        ++count;
      }
    }
    most = std::max(most, count);
  }
  // The row with the most non-zero blocks sets the length: two blocks of 4 need 8, which a
  // min_length of 12 raises to 12.
  padded_length_ = std::max(min_length, most * block);
  packed_rows_ = rows_;
  zero_fraction_ = static_cast<float>(zeros) /
                   static_cast<float>(int64_t{rows_} * row_length_);

  packed_ = TypedArray(type_, {padded_length_, rows_});
  // Fills the part of a kept block that lies past the row's end. For the two 16-bit float types
  // this is negative zero, which IsZeroElement still treats as zero.
  const uint32_t filler = (type_ == 3 || type_ == 4) ? 0x8000 : 0;
  for (int32_t r = 0; r < rows_; ++r) {
    int32_t p = 0;
    for (int32_t k = 0; k < bits_per_row_; ++k) {
      if (!Test(k, r)) continue;
      for (int32_t i = 0; i < block; ++i) {
        const int64_t column = int64_t{k} * block + i;
        // Row r of the source becomes column r of the packed array, so consecutive elements of a
        // row lie rows_ apart.
        const int64_t at = int64_t{p + i} * rows_ + r;
        if (column < row_length_) {
          packed_.SetBits(at, flat.GetBits(int64_t{r} * row_length_ + column));
        } else {
          packed_.SetBits(at, filler);
        }
      }
      p += block;
    }
    // Rows with fewer kept blocks are filled up to the common length with the zero value.
    for (; p < padded_length_; ++p) {
      packed_.SetBits(int64_t{p} * rows_ + r,
                      static_cast<uint16_t>(zero_value_));
    }
  }
}

// Neither index is checked here; b must be below bits_per_row() and r below rows().
int RowBitmap::Test(int32_t b, int32_t r) const {
  return (bits_[b / 8 + static_cast<size_t>(r) * bytes_per_row_] >> (b % 8)) &
         1;
}

namespace {

std::vector<std::unique_ptr<RowBitmap>> SplitChunks(const RowBitmap& bitmap,
                                                    int32_t chunk, bool uniform,
                                                    int32_t min_length) {
  KORVEX_CHECK(chunk > 0);
  const int32_t columns = bitmap.row_length(), rows = bitmap.rows();
  std::vector<std::unique_ptr<RowBitmap>> chunks;
  for (int32_t q = 0; q * chunk < columns; ++q) {
    const int32_t remaining = columns - q * chunk;
    // Ten columns in chunks of 4 give widths 4, 4 and 2, or 4, 4 and 4 when uniform.
    const int32_t width = uniform ? chunk : std::min(chunk, remaining);
    TypedArray part(bitmap.type(), {rows, width});
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t j = 0; j < width; ++j) {
        const int64_t column = int64_t{q} * chunk + j;
        // The source elements are kept only in transposed form, so row r, column c is read at c *
        // rows + r. Columns past the end get the zero value and therefore set no bits.
        part.SetBits(int64_t{r} * width + j,
                     column < columns
                         ? bitmap.transposed().GetBits(column * rows + r)
                         : static_cast<uint16_t>(bitmap.zero_value()));
      }
    }
    chunks.push_back(std::make_unique<RowBitmap>(
        part, bitmap.block(),
        std::vector<QuantizationParams>{bitmap.quantization()}, min_length));
  }
  return chunks;
}

}  // namespace

std::vector<std::unique_ptr<RowBitmap>> SplitRowBitmap(const RowBitmap& bitmap,
                                                       int32_t chunk,
                                                       bool uniform) {
  // The first pass has no minimum, so each chunk reports the length it needs by itself.
  std::vector<std::unique_ptr<RowBitmap>> chunks =
      SplitChunks(bitmap, chunk, uniform, 0);
  if (!uniform) return chunks;
  int32_t longest = 0;
  for (const auto& part : chunks) {
    longest = std::max(longest, part->padded_length());
  }
  // Encodes again with the longest length as the minimum. Chunks that needed 8, 4 and 12 then all
  // have a padded_length of 12, as none needs more than the longest.
  return SplitChunks(bitmap, chunk, uniform, longest);
}

}  // namespace korvex
