#ifndef KORVEX_LOOPS_NESTS_SLOT_VALUES_H_
#define KORVEX_LOOPS_NESTS_SLOT_VALUES_H_

#include <cstdint>
#include <utility>

// The values a traversal loop keeps for its attribute slots, in one heap
// block behind one pointer: a compile holds hundreds of loops a layer and
// most of them keep no value at all, so an empty set costs the pointer
// alone and a full one a single allocation.
//
// The block holds first the tensor attributes, then the int32 role values,
// each in the order of its slots; the loop maps slots to positions. Bad
// positions are fatal checks.

namespace korvex::tiles {

// The tensor index walked in `dimension` (0 z, 1 x, 2 y, 3 batch) is
// (loop value * multiplier + offset) / divisor. `increment` false keeps the
// tensor's address still while the loop runs; it takes no part in equality.
struct TensorAttribute {
  int32_t dimension = 0;
  int32_t multiplier = 1;
  int32_t offset = 0;
  int32_t divisor = 1;
  bool increment = true;
};

class SlotValues {
 public:
  SlotValues() = default;
  SlotValues(const SlotValues& other);
  SlotValues& operator=(const SlotValues& other);
  SlotValues(SlotValues&& other) noexcept
      : block_(std::exchange(other.block_, nullptr)) {}
  SlotValues& operator=(SlotValues&& other) noexcept;
  ~SlotValues();

  int tensor_count() const { return block_ == nullptr ? 0 : block_->tensors; }
  int value_count() const { return block_ == nullptr ? 0 : block_->values; }

  // Fatal outside 0..count - 1.
  const TensorAttribute& Tensor(int index) const;
  TensorAttribute& Tensor(int index);
  int32_t Value(int index) const;
  void SetValue(int index, int32_t value);

  // Fatal outside 0..count.
  void InsertTensor(int index, const TensorAttribute& attribute);
  void InsertValue(int index, int32_t value);
  // Fatal outside 0..count - 1.
  void EraseTensor(int index);
  void EraseValue(int index);

  void Clear();
  void ClearTensors();
  // The tensor attributes of `other` in place of these; the values stay.
  void CopyTensorsFrom(const SlotValues& other);

 private:
  struct Header {
    uint8_t tensors = 0;
    uint8_t values = 0;
  };

  static TensorAttribute* TensorsOf(Header* block);
  static int32_t* ValuesOf(Header* block);
  // A block of these counts, its entries left for the caller to write;
  // none for two zeros.
  static Header* Allocate(int tensors, int values);
  static void Free(Header* block);
  // Takes `block` in place of the one held.
  void Replace(Header* block);

  Header* block_ = nullptr;
};

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_SLOT_VALUES_H_
