#ifndef KORVEX_SUPPORT_BIT_VECTOR_H_
#define KORVEX_SUPPORT_BIT_VECTOR_H_

// A dynamic bit vector packed into 32-bit words (bit i in word i / 32, at
// position i mod 32), for the data-flow passes over layers and nodes: their
// meets and differences run word by word.

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

class BitVector {
 public:
  BitVector() = default;
  // `size` bits, all set to `value`.
  explicit BitVector(int32_t size, bool value = false);

  int32_t size() const { return size_; }
  bool Test(int32_t bit) const;
  void Set(int32_t bit);
  void Clear(int32_t bit);

  // Word-wise operations. Bits beyond the shorter operand's length count as
  // clear, so the result keeps this vector's length.
  BitVector& operator&=(const BitVector& other);
  BitVector& operator|=(const BitVector& other);
  // Clears every bit set in `other`.
  BitVector& Subtract(const BitVector& other);

  bool Any() const;
  int32_t Count() const;
  // The set bits in increasing order.
  std::vector<int32_t> SetBits() const;

  // Equal length and equal bits.
  friend bool operator==(const BitVector& a, const BitVector& b);
  friend bool operator!=(const BitVector& a, const BitVector& b) {
    return !(a == b);
  }

 private:
  void ClearTail();

  int32_t size_ = 0;
  std::vector<uint32_t> words_;
};

// Moves `position` to the first set bit in [position, end) and returns true;
// false when there is none (also when the position is at or past the end).
// An end beyond the vector's length is fatal.
bool FindFirstSet(const BitVector& bits, int32_t& position, int32_t end);

// One character per bit, bit 0 first, "1" set and "0" clear; a group of 1 or
// more cuts the text into pieces of that many characters joined by "_".
std::string BitSetToString(const BitVector& bits, int32_t group);

}  // namespace korvex

#endif  // KORVEX_SUPPORT_BIT_VECTOR_H_
