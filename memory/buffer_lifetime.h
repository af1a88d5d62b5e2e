#ifndef KORVEX_MEMORY_BUFFER_LIFETIME_H_
#define KORVEX_MEMORY_BUFFER_LIFETIME_H_

#include <cstdint>
#include <optional>
#include <string>

#include "absl/container/flat_hash_map.h"

namespace korvex {
class Layer;
}  // namespace korvex

namespace korvex::memory {

// One buffer to place in a row-addressed memory: alive over the closed range
// of time steps [first_step, last_step], `rows` rows long, its base a
// multiple of `alignment`. Every allocator of the compiler takes this record.
struct BufferLifetime {
  // The layer the buffer belongs to; carried along, never read.
  const Layer* layer = nullptr;
  // Unique among the buffers of one allocator; keys the result.
  std::string id;
  int32_t first_step = 0;
  int32_t last_step = 0;
  int32_t rows = 0;
  int32_t alignment = 1;
  // Set by the producer of the record and passed through.
  int32_t reserved = 0;
  // Present when the buffer must sit at exactly this base row.
  std::optional<int32_t> fixed_base;
};

// Buffer id to base row.
using AllocationMap = absl::flat_hash_map<std::string, int32_t>;

// Whether two closed lifetimes share a step: [0, 3] and [3, 5] do.
bool LifetimesOverlap(const BufferLifetime& a, const BufferLifetime& b);

// "time[first:last]".
std::string LifetimeText(const BufferLifetime& buffer);

}  // namespace korvex::memory

#endif  // KORVEX_MEMORY_BUFFER_LIFETIME_H_
