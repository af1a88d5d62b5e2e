/*
 * Packs bits into 32-bit words and runs the set operations a word at a time. Counting, listing,
 * equality and Any read whole words, so they rely on the unused bits of the last word being zero.
 * The constructor and |= restore that through ClearTail, while the other writers cannot break it.
 * FindFirstSet and BitSetToString work from outside, through Test and size().
 */
#include "support/bit_vector.h"

#include <algorithm>

#include "absl/numeric/bits.h"
#include "support/check.h"

namespace korvex {
namespace {

constexpr int32_t kWordBits = 32;

// Rounds up: 33 bits give (33 + 31) / 32 = 2 words, and 0 bits give none.
int32_t WordCount(int32_t bits) { return (bits + kWordBits - 1) / kWordBits; }

}  // namespace

BitVector::BitVector(int32_t size, bool value)
    : size_(size), words_(WordCount(size), value ? ~uint32_t{0} : 0) {
  KORVEX_CHECK(size >= 0);
  ClearTail();
}

bool BitVector::Test(int32_t bit) const {
  KORVEX_CHECK(bit >= 0 && bit < size_);
  return (words_[bit / kWordBits] >> (bit % kWordBits)) & 1u;
}

void BitVector::Set(int32_t bit) {
  KORVEX_CHECK(bit >= 0 && bit < size_);
  words_[bit / kWordBits] |= uint32_t{1} << (bit % kWordBits);
}

void BitVector::Clear(int32_t bit) {
  KORVEX_CHECK(bit >= 0 && bit < size_);
  words_[bit / kWordBits] &= ~(uint32_t{1} << (bit % kWordBits));
}

BitVector& BitVector::operator&=(const BitVector& other) {
  for (size_t i = 0; i < words_.size(); ++i) {
    // The loop covers words that `other` lacks, since stopping at the shorter length would leave
    // their bits set.
    words_[i] &= i < other.words_.size() ? other.words_[i] : 0;
  }
  return *this;
}

BitVector& BitVector::operator|=(const BitVector& other) {
  const size_t n = std::min(words_.size(), other.words_.size());
  for (size_t i = 0; i < n; ++i) words_[i] |= other.words_[i];
  // A longer `other` can set bits past size_ in the last word: 5 bits joined with 10 would gain
  // bits 5 to 9.
  ClearTail();
  return *this;
}

BitVector& BitVector::Subtract(const BitVector& other) {
  const size_t n = std::min(words_.size(), other.words_.size());
  for (size_t i = 0; i < n; ++i) words_[i] &= ~other.words_[i];
  return *this;
}

bool BitVector::Any() const {
  return std::any_of(words_.begin(), words_.end(),
                     [](uint32_t word) { return word != 0; });
}

int32_t BitVector::Count() const {
  int32_t count = 0;
  for (uint32_t word : words_) count += absl::popcount(word);
  return count;
}

std::vector<int32_t> BitVector::SetBits() const {
  std::vector<int32_t> bits;
  for (size_t w = 0; w < words_.size(); ++w) {
    uint32_t word = words_[w];
    while (word != 0) {
      bits.push_back(static_cast<int32_t>(w) * kWordBits +
                     absl::countr_zero(word));
      // Drops the lowest set bit, so the loop runs once per set bit: 0110 & 0101 = 0100.
      word &= word - 1;
    }
  }
  return bits;
}

bool operator==(const BitVector& a, const BitVector& b) {
  return a.size_ == b.size_ && a.words_ == b.words_;
}

void BitVector::ClearTail() {
  const int32_t tail = size_ % kWordBits;
  // For 40 bits the tail is 8 and the mask 0xFF. A tail of 0 means a full last word or no words at
  // all, where back() would be invalid.
  if (tail != 0) words_.back() &= (uint32_t{1} << tail) - 1;
}

bool FindFirstSet(const BitVector& bits, int32_t& position, int32_t end) {
  KORVEX_CHECK(end <= bits.size());
  // A negative start counts as 0, and `position` is written only on a hit.
  for (int32_t bit = std::max(position, 0); bit < end; ++bit) {
    if (bits.Test(bit)) {
      position = bit;
      return true;
    }
  }
  return false;
}

std::string BitSetToString(const BitVector& bits, int32_t group) {
  std::string text(bits.size(), '0');
  // The increment steps past the bit just found; without it the search would return the same one
  // forever.
  for (int32_t position = 0; FindFirstSet(bits, position, bits.size());
       ++position) {
    text[position] = '1';
  }
  if (group < 1 || text.empty()) return text;
  std::string grouped;
  for (size_t i = 0; i < text.size(); i += group) {
    if (i > 0) grouped.push_back('_');
    // append stops at the end of the text, so 10 bits in groups of 4 give pieces of 4, 4 and 2.
    grouped.append(text, i, group);
  }
  return grouped;
}

}  // namespace korvex
