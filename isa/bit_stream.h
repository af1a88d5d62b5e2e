#ifndef KORVEX_ISA_BIT_STREAM_H_
#define KORVEX_ISA_BIT_STREAM_H_

#include <cstdint>
#include <vector>

#include "absl/base/attributes.h"

namespace korvex::isa {

// A growing stream of bits, written field by field, each field least
// significant bit first; stream bit i is bit (i mod 8) of byte i / 8. Bits
// gather in a 64-bit accumulator that is stored whole, so appending costs a
// shift and an OR per field.
class BitStream {
 public:
  BitStream() { words_.reserve(64); }

  // Appends the low `width` bits (0 to 64) of `value`. A value that does not
  // fit its width is a broken contract of the caller (fatal).
  void Append(uint64_t value, int width);
  // Appends the low `width` bits of `value`, dropping the rest (two's
  // complement fields).
  void AppendMasked(uint64_t value, int width);
  void AppendBit(bool bit);
  // Appends `count` zero bits.
  void AppendZeros(int64_t count);

  // Appends `count` bits of `source` starting at its bit `first`; the range
  // must lie inside `source`. Whole words are copied as they are when both
  // streams are at word boundaries.
  void AppendRange(const BitStream& source, int64_t first, int64_t count);

  int64_t bit_length() const {
    return static_cast<int64_t>(words_.size()) * 64 + pending_bits_;
  }

  // The stream as bytes; a last partial byte is zero-filled.
  std::vector<uint8_t> Bytes() const;
  // Appends the stream's bytes to `out`.
  void AppendBytesTo(std::vector<uint8_t>& out) const;

  void Clear() {
    words_.clear();
    accumulator_ = 0;
    pending_bits_ = 0;
  }

 private:
  friend class FieldPacker;

  // The `width` (1 to 64) bits at stream bit `position`.
  uint64_t ReadBits(int64_t position, int width) const;

  [[noreturn]] static void FailTooWide(uint64_t value, int width);

  std::vector<uint64_t> words_;
  uint64_t accumulator_ = 0;
  int pending_bits_ = 0;
};

// Appends fields to a stream, keeping the pending bits in locals until it
// is destroyed, so that the fields of one instruction are gathered in
// registers instead of going through memory one by one. Nothing else may
// write to the stream while a packer is alive. The stream's own appends
// are packers of one field.
class FieldPacker {
 public:
  explicit FieldPacker(BitStream& out)
      : out_(out),
        accumulator_(out.accumulator_),
        pending_(out.pending_bits_) {}
  FieldPacker(const FieldPacker&) = delete;
  FieldPacker& operator=(const FieldPacker&) = delete;
  ~FieldPacker() {
    out_.accumulator_ = accumulator_;
    out_.pending_bits_ = pending_;
  }

  ABSL_ATTRIBUTE_ALWAYS_INLINE void Append(uint64_t value, int width) {
    if (width < 64 && (value >> width) != 0) {
      BitStream::FailTooWide(value, width);
    }
    AppendUnchecked(value, width);
  }
  ABSL_ATTRIBUTE_ALWAYS_INLINE void AppendMasked(uint64_t value, int width) {
    if (width < 64) value &= (uint64_t{1} << width) - 1;
    AppendUnchecked(value, width);
  }
  ABSL_ATTRIBUTE_ALWAYS_INLINE void AppendBit(bool bit) {
    AppendUnchecked(bit ? 1 : 0, 1);
  }
  ABSL_ATTRIBUTE_ALWAYS_INLINE void AppendZeros(int64_t count) {
    while (count > 0) {
      const int width = count >= 64 ? 64 : static_cast<int>(count);
      AppendUnchecked(0, width);
      count -= width;
    }
  }
  // Appends the low `width` bits of `value`, which must hold no others.
  ABSL_ATTRIBUTE_ALWAYS_INLINE void AppendUnchecked(uint64_t value, int width) {
    if (width == 0) return;
    accumulator_ |= value << pending_;
    const int total = pending_ + width;
    if (total >= 64) {
      out_.words_.push_back(accumulator_);
      const int spill = total - 64;
      accumulator_ = spill == 0 ? 0 : value >> (width - spill);
      pending_ = spill;
    } else {
      pending_ = total;
    }
  }

 private:
  BitStream& out_;
  uint64_t accumulator_;
  int pending_;
};

ABSL_ATTRIBUTE_ALWAYS_INLINE inline void BitStream::Append(uint64_t value,
                                                           int width) {
  FieldPacker(*this).Append(value, width);
}
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void BitStream::AppendMasked(uint64_t value,
                                                                 int width) {
  FieldPacker(*this).AppendMasked(value, width);
}
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void BitStream::AppendBit(bool bit) {
  FieldPacker(*this).AppendBit(bit);
}
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void BitStream::AppendZeros(int64_t count) {
  FieldPacker(*this).AppendZeros(count);
}

}  // namespace korvex::isa

#endif  // KORVEX_ISA_BIT_STREAM_H_
