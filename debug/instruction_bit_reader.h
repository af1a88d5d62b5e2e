#ifndef KORVEX_DEBUG_INSTRUCTION_BIT_READER_H_
#define KORVEX_DEBUG_INSTRUCTION_BIT_READER_H_

#include <cstdint>
#include <cstring>

#include "absl/base/attributes.h"

namespace korvex::debug {

// Reads the fields of one encoded instruction in the order the encoder
// wrote them: each field least significant bit first, stream bit i being
// bit (i mod 8) of byte i / 8. The bytes must be followed by at least 8
// readable bytes (the decoder's piece buffer keeps a zeroed tail), so that
// every read is one unaligned 64-bit load.
class InstructionBitReader {
 public:
  InstructionBitReader(const uint8_t* data, int64_t size)
      : data_(data), end_bit_(size * 8) {}

  // The next `n` bits (0 to 32) as an unsigned value; reading past the
  // instruction is a fault of its encoding (debug/decode_fault.h), after
  // which every read gives 0.
  ABSL_ATTRIBUTE_ALWAYS_INLINE uint32_t ReadBits(int n) {
    if (n > 32 || position_ + n > end_bit_) {
      FailRead(n);
      return 0;
    }
    if (n == 0) return 0;
    uint64_t word;
    std::memcpy(&word, data_ + (position_ >> 3), sizeof(word));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    const uint32_t value = static_cast<uint32_t>((word >> (position_ & 7)) &
                                                 ((uint64_t{1} << n) - 1));
    position_ += n;
    return value;
  }
  // The next `n` bits (0 to 32), left unread.
  ABSL_ATTRIBUTE_ALWAYS_INLINE uint32_t PeekBits(int n) {
    const int64_t position = position_;
    const uint32_t value = ReadBits(n);
    position_ = position;
    return value;
  }
  // The next `n` bits (0 to 64).
  uint64_t ReadWide(int n) {
    if (n <= 32) return ReadBits(n);
    const uint64_t low = ReadBits(32);
    return low | (uint64_t{ReadBits(n - 32)} << 32);
  }
  ABSL_ATTRIBUTE_ALWAYS_INLINE bool ReadBit() { return ReadBits(1) != 0; }
  // The next `n` bits (0 to 32) as a two's complement value.
  int32_t ReadSigned(int n) { return SignExtend(ReadBits(n), n); }
  // `value` read as an `n`-bit two's complement number.
  static int32_t SignExtend(uint32_t value, int n) {
    if (n == 0 || n >= 32) return static_cast<int32_t>(value);
    const uint32_t sign = uint32_t{1} << (n - 1);
    return static_cast<int32_t>((value ^ sign) - sign);
  }
  // Drops `n` bits.
  void Skip(int64_t n) {
    if (n < 0 || position_ + n > end_bit_) {
      FailRead(n);
      return;
    }
    position_ += n;
  }

  // Whether any bit in [first, end) of the instruction is set.
  bool AnySet(int64_t first, int64_t end) const;

  int64_t consumed() const { return position_; }
  int64_t remaining() const { return end_bit_ - position_; }

 private:
  // Reports the fault and leaves nothing more to read.
  void FailRead(int64_t n);

  const uint8_t* data_;
  int64_t end_bit_;
  int64_t position_ = 0;
};

}  // namespace korvex::debug

#endif  // KORVEX_DEBUG_INSTRUCTION_BIT_READER_H_
