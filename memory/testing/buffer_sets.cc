/*
 * Builds repeatable sets of buffer lifetimes and judges the placements an allocator gives them.
 * Lifetimes include both their first and last step, and sizes, bases and capacity are all counted
 * in rows. PeakRows is a floor for the capacity that a valid placement needs, while PlacementFault
 * checks a finished map against the same buffers.
 */
#include "memory/testing/buffer_sets.h"

#include <algorithm>
#include <random>
#include <utility>

#include "absl/strings/str_cat.h"

namespace korvex::memory::testing {

BufferLifetime MakeBuffer(std::string id, int32_t first_step, int32_t last_step,
                          int32_t rows, int32_t alignment) {
  BufferLifetime buffer;
  buffer.id = std::move(id);
  buffer.first_step = first_step;
  buffer.last_step = last_step;
  buffer.rows = rows;
  buffer.alignment = alignment;
  return buffer;
}

std::vector<BufferLifetime> PlannerLikeBuffers(int count, uint32_t seed) {
  // mt19937 is specified bit for bit; the distributions are not, so the
  // draws below use plain modulo arithmetic.
  std::mt19937 random(seed);
  // Every call advances the one generator, so adding or removing a draw shifts all later ones for
  // a given seed.
  auto draw = [&random](uint32_t below) { return random() % below; };
  std::vector<BufferLifetime> buffers;
  // Activation sizes drift along the chain as in a real network.
  int32_t level = 8 + static_cast<int32_t>(draw(40));
  for (int32_t step = 0; static_cast<int>(buffers.size()) < count; ++step) {
    // The cast precedes the subtraction, so a draw of 1 moves the level by -3 instead of wrapping
    // around as unsigned. From 63, a draw of 8 gives 67, which is held at 64.
    level = std::clamp(level + static_cast<int32_t>(draw(9)) - 4, 2, 64);
    const int32_t reach =
        draw(100) < 12 ? 2 + static_cast<int32_t>(draw(7)) : 1;
    buffers.push_back(
        MakeBuffer(absl::StrCat("layer", step), step, step + reach, level));
    // The size is tested again because the output just added may have completed the set.
    if (static_cast<int>(buffers.size()) < count && draw(3) == 0) {
      buffers.push_back(
          MakeBuffer(absl::StrCat("layer", step, "_scratch"), step, step,
                     1 + static_cast<int32_t>(draw(16)), draw(4) == 0 ? 4 : 1));
    }
  }
  return buffers;
}

int32_t PeakRows(const std::vector<BufferLifetime>& buffers) {
  // Starting at -1 gives an empty set a zero-length table, and so a peak of 0.
  int32_t last = -1;
  for (const BufferLifetime& buffer : buffers) {
    last = std::max(last, buffer.last_step);
  }
  std::vector<int32_t> alive(static_cast<size_t>(last + 1), 0);
  for (const BufferLifetime& buffer : buffers) {
    for (int32_t step = buffer.first_step; step <= buffer.last_step; ++step) {
      alive[step] += buffer.rows;
    }
  }
  return alive.empty() ? 0 : *std::max_element(alive.begin(), alive.end());
}

int64_t OverlappingPairCount(const std::vector<BufferLifetime>& buffers) {
  int64_t pairs = 0;
  for (size_t i = 0; i < buffers.size(); ++i) {
    for (size_t j = i + 1; j < buffers.size(); ++j) {
      if (LifetimesOverlap(buffers[i], buffers[j])) ++pairs;
    }
  }
  return pairs;
}

std::string PlacementFault(const std::vector<BufferLifetime>& buffers,
                           const AllocationMap& map, int32_t capacity) {
  // This pass must finish first: the pair check below looks up every id with map.at.
  for (const BufferLifetime& buffer : buffers) {
    auto it = map.find(buffer.id);
    if (it == map.end()) return absl::StrCat(buffer.id, " is not placed");
    if (it->second < 0 || it->second + buffer.rows > capacity) {
      return absl::StrCat(buffer.id, " at ", it->second, " leaves the memory");
    }
    if (it->second % buffer.alignment != 0) {
      return absl::StrCat(buffer.id, " at ", it->second, " is not aligned");
    }
  }
  for (size_t i = 0; i < buffers.size(); ++i) {
    for (size_t j = i + 1; j < buffers.size(); ++j) {
      const BufferLifetime& a = buffers[i];
      const BufferLifetime& b = buffers[j];
      if (!LifetimesOverlap(a, b)) continue;
      const int32_t base_a = map.at(a.id);
      const int32_t base_b = map.at(b.id);
      // Row ranges are half-open, so neighbours may touch: 4 rows at base 0 and a buffer at base 4
      // do not collide.
      if (base_a < base_b + b.rows && base_b < base_a + a.rows) {
        return absl::StrCat(a.id, " and ", b.id, " share rows");
      }
    }
  }
  return "";
}

}  // namespace korvex::memory::testing
