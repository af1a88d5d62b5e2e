#ifndef KORVEX_MODEL_GRAPH_BIT_SET_H_
#define KORVEX_MODEL_GRAPH_BIT_SET_H_

// A fixed-size set of small integers packed 64 to a word, so that the set
// operations of data-flow analyses (intersection, comparison) run word by
// word.

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

class BitSet {
 public:
  BitSet() = default;
  // `size` bits, all set or all clear.
  BitSet(int32_t size, bool all_set);

  int32_t size() const { return size_; }
  // Index outside [0, size) is fatal.
  bool Test(int32_t index) const;
  void Set(int32_t index);
  void Clear(int32_t index);
  // Changes the size to `size` bits: the bits below both sizes stay, new
  // bits take `fill`.
  void Resize(int32_t size, bool fill);
  // The first set bit at *position or above and below `limit`: stores it in
  // *position and returns true; false when there is none or *position is at
  // or above `limit`. A limit above the size is fatal.
  bool FindFirstSet(int32_t* position, int32_t limit) const;
  // Keeps the bits set in both; sizes must agree (fatal check).
  void IntersectWith(const BitSet& other);
  // Adds the bits of `other`; sizes must agree (fatal check).
  void UnionWith(const BitSet& other);
  // Clears the bits set in `other`; sizes must agree (fatal check).
  void Subtract(const BitSet& other);
  bool Any() const;
  // The number of set bits with index in [first, end); fatal unless
  // 0 <= first <= end <= size.
  int32_t CountRange(int32_t first, int32_t end) const;
  // The set bits in increasing order.
  std::vector<int32_t> SetBits() const;

  friend bool operator==(const BitSet& a, const BitSet& b) {
    return a.size_ == b.size_ && a.words_ == b.words_;
  }
  friend bool operator!=(const BitSet& a, const BitSet& b) { return !(a == b); }

 private:
  void CheckIndex(int32_t index) const;

  int32_t size_ = 0;
  std::vector<uint64_t> words_;
};

// One '0' or '1' per bit, bit 0 first; with `group` above 0 the characters
// come in runs of `group` joined by '_'.
std::string BitSetToString(const BitSet& bits, int32_t group);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_BIT_SET_H_
