/*
 * Compares and prints buffer lifetimes.
 */
#include "memory/buffer_lifetime.h"

#include "absl/strings/str_format.h"

namespace korvex::memory {

bool LifetimesOverlap(const BufferLifetime& a, const BufferLifetime& b) {
  // Both ends count: [0, 3] and [4, 5] stay apart because 4 <= 3 fails.
  return a.first_step <= b.last_step && b.first_step <= a.last_step;
}

std::string LifetimeText(const BufferLifetime& buffer) {
  return absl::StrFormat("time[%d:%d]", buffer.first_step, buffer.last_step);
}

}  // namespace korvex::memory
