#include "executable/string_buffer_allocator.h"

#include <cstring>
#include <utility>

#include "support/check.h"

namespace korvex::executable {
namespace {

uint8_t* Bytes(std::string& block) {
  return reinterpret_cast<uint8_t*>(block.data());
}

}  // namespace

uint8_t* StringBufferAllocator::allocate(size_t size) {
  // A builder grows by allocating the larger block before it gives back
  // the smaller one.
  if (!block_.empty()) {
    KORVEX_CHECK(previous_.empty());
    previous_.swap(block_);
  }
  // Never held inside the string: a block must stay where it is when the
  // string is swapped.
  block_.reserve(size < sizeof(std::string) ? sizeof(std::string) : size);
  block_.resize(size);
  return Bytes(block_);
}

void StringBufferAllocator::deallocate(uint8_t* p, size_t /*size*/) {
  if (!previous_.empty() && p == Bytes(previous_)) {
    std::string().swap(previous_);
  } else if (!block_.empty() && p == Bytes(block_)) {
    std::string().swap(block_);
  }
}

std::string StringBufferAllocator::TakeFinished(
    const flatbuffers::FlatBufferBuilder& builder) {
  const uint8_t* data = builder.GetBufferPointer();
  const size_t size = builder.GetSize();
  const uint8_t* begin = Bytes(block_);
  // A builder writes from the end of its block down.
  KORVEX_CHECK(!block_.empty() && data >= begin &&
               data + size == begin + block_.size());
  std::memmove(block_.data(), data, size);
  block_.resize(size);
  std::string finished;
  finished.swap(block_);
  return finished;
}

}  // namespace korvex::executable
