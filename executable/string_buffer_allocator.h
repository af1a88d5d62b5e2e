#ifndef KORVEX_EXECUTABLE_STRING_BUFFER_ALLOCATOR_H_
#define KORVEX_EXECUTABLE_STRING_BUFFER_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "flatbuffers/flatbuffers.h"

// A flatbuffer builder's memory held in a std::string, so that the finished
// buffer becomes the string in place instead of being copied out: a large
// model's executable and package are hundreds of megabytes each, and the
// copy would hold them twice.
//
// The allocator must outlive the builder that uses it.

namespace korvex::executable {

class StringBufferAllocator : public flatbuffers::Allocator {
 public:
  uint8_t* allocate(size_t size) override;
  // Blocks already taken are left alone.
  void deallocate(uint8_t* p, size_t size) override;

  // The finished bytes of `builder`, which must allocate here, moved to the
  // front of their block; the builder must not be used afterwards. Fatal
  // for a builder of another allocator.
  std::string TakeFinished(const flatbuffers::FlatBufferBuilder& builder);

 private:
  // The block in use, and the one a growing builder still copies from.
  std::string block_;
  std::string previous_;
};

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_STRING_BUFFER_ALLOCATOR_H_
