/*
 * Stores bit i at position i % 64 of word i / 64. The constructor and Resize keep just enough
 * words for the size and leave the spare high bits of the last word zero. Any, SetBits and the
 * comparison read whole words unmasked and depend on that.
 */
#include "model/graph/bit_set.h"

#include <cstdint>
#include <string>

#include "absl/numeric/bits.h"
#include "support/check.h"

namespace korvex {

BitSet::BitSet(int32_t size, bool all_set) : size_(size) {
  KORVEX_CHECK(size >= 0);
  // Rounds up, so 70 bits take 133 / 64 = 2 words. Widening before the addition avoids int32_t
  // overflow near the maximum size.
  words_.assign((static_cast<size_t>(size) + 63) / 64,
                all_set ? ~uint64_t{0} : uint64_t{0});
  // Bits beyond the size stay clear so that equal sets compare equal.
  if (all_set && size % 64 != 0) {
    // For 70 bits the last word keeps 70 % 64 = 6 bits, mask 63. A multiple of 64 must skip this,
    // as its mask would be 0.
    words_.back() = (uint64_t{1} << (size % 64)) - 1;
  }
}

void BitSet::CheckIndex(int32_t index) const {
  KORVEX_CHECK(index >= 0 && index < size_);
}

bool BitSet::Test(int32_t index) const {
  CheckIndex(index);
  return (words_[index / 64] >> (index % 64)) & 1;
}

void BitSet::Set(int32_t index) {
  CheckIndex(index);
  words_[index / 64] |= uint64_t{1} << (index % 64);
}

void BitSet::Clear(int32_t index) {
  CheckIndex(index);
  words_[index / 64] &= ~(uint64_t{1} << (index % 64));
}

void BitSet::Resize(int32_t size, bool fill) {
  KORVEX_CHECK(size >= 0);
  const int32_t old_size = size_;
  words_.resize((static_cast<size_t>(size) + 63) / 64, 0);
  size_ = size;
  if (size < old_size) {
    // Bits beyond the size stay clear so that equal sets compare equal.
    if (size % 64 != 0) words_.back() &= (uint64_t{1} << (size % 64)) - 1;
    return;
  }
  // New bits are already zero, both in added words and in the old last word's spare part.
  if (!fill) return;
  // Completes the old last word; whole words follow. Growing from 130 to 200 sets 130 to 191 here,
  // then fills word 3 and trims it to 8 bits.
  for (int32_t i = old_size; i < size && i % 64 != 0; ++i) Set(i);
  for (size_t w = (static_cast<size_t>(old_size) + 63) / 64; w < words_.size();
       ++w) {
    words_[w] = ~uint64_t{0};
  }
  if (size % 64 != 0) words_.back() &= (uint64_t{1} << (size % 64)) - 1;
}

bool BitSet::FindFirstSet(int32_t* position, int32_t limit) const {
  KORVEX_CHECK(limit <= size_);
  // Past this line `limit` is at least 1, so `limit - 1` below cannot go negative.
  if (*position < 0 || *position >= limit) return false;
  size_t w = static_cast<size_t>(*position) / 64;
  uint64_t word = words_[w] & (~uint64_t{0} << (*position % 64));
  const size_t last = static_cast<size_t>(limit - 1) / 64;
  while (true) {
    if (w == last && limit % 64 != 0) {
      word &= (uint64_t{1} << (limit % 64)) - 1;
    }
    if (word != 0) {
      *position = static_cast<int32_t>(w * 64) + absl::countr_zero(word);
      return true;
    }
    if (w == last) return false;
    word = words_[++w];
  }
}

void BitSet::IntersectWith(const BitSet& other) {
  KORVEX_CHECK(other.size_ == size_);
  for (size_t i = 0; i < words_.size(); ++i) words_[i] &= other.words_[i];
}

void BitSet::UnionWith(const BitSet& other) {
  KORVEX_CHECK(other.size_ == size_);
  for (size_t i = 0; i < words_.size(); ++i) words_[i] |= other.words_[i];
}

void BitSet::Subtract(const BitSet& other) {
  KORVEX_CHECK(other.size_ == size_);
  // The complement sets the spare bits of `other`, but they stay clear here because ours are zero.
  for (size_t i = 0; i < words_.size(); ++i) words_[i] &= ~other.words_[i];
}

bool BitSet::Any() const {
  for (uint64_t word : words_) {
    if (word != 0) return true;
  }
  return false;
}

int32_t BitSet::CountRange(int32_t first, int32_t end) const {
  KORVEX_CHECK(first >= 0 && first <= end && end <= size_);
  // An empty set has no word 0 to read, so the empty range must return first.
  if (first == end) return 0;
  const int32_t first_word = first / 64;
  const int32_t last_word = (end - 1) / 64;
  int32_t count = 0;
  for (int32_t w = first_word; w <= last_word; ++w) {
    uint64_t word = words_[w];
    if (w == first_word) word &= ~uint64_t{0} << (first % 64);
    // Shifting right by 63 - (end - 1) % 64 also works when `end` is a multiple of 64: the shift
    // is then 0 and the whole word stays.
    if (w == last_word) word &= ~uint64_t{0} >> (63 - (end - 1) % 64);
    count += absl::popcount(word);
  }
  return count;
}

std::vector<int32_t> BitSet::SetBits() const {
  std::vector<int32_t> bits;
  for (size_t w = 0; w < words_.size(); ++w) {
    // `word & (word - 1)` drops the lowest set bit, so the loop runs once per member.
    for (uint64_t word = words_[w]; word != 0; word &= word - 1) {
      bits.push_back(static_cast<int32_t>(w * 64) + absl::countr_zero(word));
    }
  }
  return bits;
}

std::string BitSetToString(const BitSet& bits, int32_t group) {
  std::string text;
  for (int32_t i = 0; i < bits.size(); ++i) {
    if (group > 0 && i > 0 && i % group == 0) text.push_back('_');
    text.push_back(bits.Test(i) ? '1' : '0');
  }
  return text;
}

}  // namespace korvex
