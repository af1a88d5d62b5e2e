/*
 * Packs tensor attributes and role values into a block that is rebuilt to fit on each insert or
 * erase. A rebuild allocates with the new counts, copies the entries that stay and hands the
 * result to Replace, which frees the old block. An empty set is a null block, so its counts read 0
 * and the bounds checks fail before the pointer is used. References from Tensor last only until
 * the block is replaced, while SetValue writes in place.
 */
#include "loops/nests/slot_values.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

#include "support/check.h"

namespace korvex::tiles {
namespace {

// Free releases the memory without running destructors, which relies on the entries being trivial.
static_assert(std::is_trivially_copyable_v<TensorAttribute>);
// Equal alignment lets the values start right behind the last tensor without padding.
static_assert(alignof(TensorAttribute) == alignof(int32_t));

// The entries start after the header, aligned for both kinds.
constexpr size_t kEntriesOffset = alignof(TensorAttribute);

}  // namespace

TensorAttribute* SlotValues::TensorsOf(Header* block) {
  return reinterpret_cast<TensorAttribute*>(reinterpret_cast<char*>(block) +
                                            kEntriesOffset);
}

int32_t* SlotValues::ValuesOf(Header* block) {
  // Reads the tensor count from the header, so the block must not be null and its count must
  // already be set.
  return reinterpret_cast<int32_t*>(TensorsOf(block) + block->tensors);
}

SlotValues::Header* SlotValues::Allocate(int tensors, int values) {
  // Each count is stored in a uint8_t, where 256 would wrap to 0.
  KORVEX_CHECK(tensors >= 0 && tensors <= 255 && values >= 0 && values <= 255);
  if (tensors == 0 && values == 0) return nullptr;
  static_assert(sizeof(Header) <= kEntriesOffset);
  // With a 20-byte TensorAttribute aligned to 4, 2 tensors and 3 values take 4 + 40 + 12 = 56
  // bytes.
  const size_t bytes = kEntriesOffset + sizeof(TensorAttribute) * tensors +
                       sizeof(int32_t) * values;
  void* memory = ::operator new(bytes);
  Header* block = new (memory) Header;
  block->tensors = static_cast<uint8_t>(tensors);
  block->values = static_cast<uint8_t>(values);
  // Gives the tensors their defaults; the values stay unset until the caller writes them.
  std::uninitialized_default_construct_n(TensorsOf(block), tensors);
  return block;
}

void SlotValues::Free(Header* block) {
  if (block != nullptr) ::operator delete(block);
}

void SlotValues::Replace(Header* block) {
  // Whatever is needed from the old block must be copied out before this.
  Free(block_);
  block_ = block;
}

SlotValues::SlotValues(const SlotValues& other) {
  if (other.block_ == nullptr) return;
  block_ = Allocate(other.tensor_count(), other.value_count());
  std::copy_n(TensorsOf(other.block_), other.tensor_count(), TensorsOf(block_));
  std::copy_n(ValuesOf(other.block_), other.value_count(), ValuesOf(block_));
}

SlotValues& SlotValues::operator=(const SlotValues& other) {
  // The copy is complete before the old block is freed, so a throwing allocation leaves this set
  // as it was.
  if (this != &other) *this = SlotValues(other);
  return *this;
}

SlotValues& SlotValues::operator=(SlotValues&& other) noexcept {
  // The source is left empty, so a block never has two owners.
  if (this != &other) Replace(std::exchange(other.block_, nullptr));
  return *this;
}

SlotValues::~SlotValues() { Free(block_); }

const TensorAttribute& SlotValues::Tensor(int index) const {
  KORVEX_CHECK(index >= 0 && index < tensor_count());
  return TensorsOf(block_)[index];
}

TensorAttribute& SlotValues::Tensor(int index) {
  KORVEX_CHECK(index >= 0 && index < tensor_count());
  return TensorsOf(block_)[index];
}

int32_t SlotValues::Value(int index) const {
  KORVEX_CHECK(index >= 0 && index < value_count());
  return ValuesOf(block_)[index];
}

void SlotValues::SetValue(int index, int32_t value) {
  KORVEX_CHECK(index >= 0 && index < value_count());
  ValuesOf(block_)[index] = value;
}

void SlotValues::InsertTensor(int index, const TensorAttribute& attribute) {
  const int tensors = tensor_count();
  const int values = value_count();
  KORVEX_CHECK(index >= 0 && index <= tensors);
  Header* block = Allocate(tensors + 1, values);
  TensorAttribute* to = TensorsOf(block);
  if (block_ != nullptr) {
    const TensorAttribute* from = TensorsOf(block_);
    // With two tensors and index 1, entry 0 stays, entry 1 moves to 2 and the new one goes
    // between. Index 2 would append.
    std::copy_n(from, index, to);
    std::copy(from + index, from + tensors, to + index + 1);
    std::copy_n(ValuesOf(block_), values, ValuesOf(block));
  }
  // Written before Replace, since `attribute` may refer to an entry of the old block.
  to[index] = attribute;
  Replace(block);
}

void SlotValues::InsertValue(int index, int32_t value) {
  const int tensors = tensor_count();
  const int values = value_count();
  KORVEX_CHECK(index >= 0 && index <= values);
  Header* block = Allocate(tensors, values + 1);
  int32_t* to = ValuesOf(block);
  if (block_ != nullptr) {
    std::copy_n(TensorsOf(block_), tensors, TensorsOf(block));
    const int32_t* from = ValuesOf(block_);
    std::copy_n(from, index, to);
    std::copy(from + index, from + values, to + index + 1);
  }
  to[index] = value;
  Replace(block);
}

void SlotValues::EraseTensor(int index) {
  const int tensors = tensor_count();
  const int values = value_count();
  KORVEX_CHECK(index >= 0 && index < tensors);
  // Null when this was the only entry left; Replace then just frees the old block.
  Header* block = Allocate(tensors - 1, values);
  if (block != nullptr) {
    const TensorAttribute* from = TensorsOf(block_);
    TensorAttribute* to = TensorsOf(block);
    std::copy_n(from, index, to);
    // Erasing index 1 of 3 moves entry 2 down to 1.
    std::copy(from + index + 1, from + tensors, to + index);
    std::copy_n(ValuesOf(block_), values, ValuesOf(block));
  }
  Replace(block);
}

void SlotValues::EraseValue(int index) {
  const int tensors = tensor_count();
  const int values = value_count();
  KORVEX_CHECK(index >= 0 && index < values);
  Header* block = Allocate(tensors, values - 1);
  if (block != nullptr) {
    std::copy_n(TensorsOf(block_), tensors, TensorsOf(block));
    const int32_t* from = ValuesOf(block_);
    int32_t* to = ValuesOf(block);
    std::copy_n(from, index, to);
    // Closes the gap: 5, 7, 9 without index 1 becomes 5, 9.
    std::copy(from + index + 1, from + values, to + index);
  }
  Replace(block);
}

void SlotValues::Clear() { Replace(nullptr); }

void SlotValues::ClearTensors() {
  const int values = value_count();
  // With no tensors the block is kept as it is, and an empty set stays null.
  if (tensor_count() == 0) return;
  Header* block = Allocate(0, values);
  if (block != nullptr) {
    std::copy_n(ValuesOf(block_), values, ValuesOf(block));
  }
  Replace(block);
}

void SlotValues::CopyTensorsFrom(const SlotValues& other) {
  if (this == &other) return;
  const int tensors = other.tensor_count();
  const int values = value_count();
  Header* block = Allocate(tensors, values);
  if (block != nullptr) {
    // Either set may have a null block while the other does not, so each is read only when it has
    // entries to give.
    if (tensors > 0) {
      std::copy_n(TensorsOf(other.block_), tensors, TensorsOf(block));
    }
    if (values > 0) std::copy_n(ValuesOf(block_), values, ValuesOf(block));
  }
  Replace(block);
}

}  // namespace korvex::tiles
