#include "memory/first_fit_placement.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

namespace korvex::memory {

namespace {

// Each buffer in `order` at the lowest aligned row free of the buffers
// placed before it that are alive with it.
int32_t PlaceInOrder(const std::vector<BufferLifetime>& buffers,
                     const std::vector<size_t>& order, AllocationMap* map) {
  std::vector<std::pair<int32_t, const BufferLifetime*>> placed;
  int32_t used = 0;
  for (size_t index : order) {
    const BufferLifetime& buffer = buffers[index];
    // Rows taken by live buffers, lowest first.
    std::vector<std::pair<int32_t, int32_t>> taken;
    for (const auto& [base, other] : placed) {
      if (LifetimesOverlap(buffer, *other)) {
        taken.emplace_back(base, base + other->rows);
      }
    }
    std::sort(taken.begin(), taken.end());
    int32_t base = 0;
    for (const auto& [begin, end] : taken) {
      if (base + buffer.rows <= begin) break;
      if (end > base) {
        base =
            (end + buffer.alignment - 1) / buffer.alignment * buffer.alignment;
      }
    }
    placed.emplace_back(base, &buffer);
    (*map)[buffer.id] = base;
    used = std::max(used, base + buffer.rows);
  }
  return used;
}

}  // namespace

int32_t FirstFitPlacement(const std::vector<BufferLifetime>& buffers,
                          AllocationMap* map) {
  std::vector<size_t> order(buffers.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return std::make_pair(buffers[a].first_step, a) <
           std::make_pair(buffers[b].first_step, b);
  });
  return PlaceInOrder(buffers, order, map);
}

int32_t LargestFirstPlacement(const std::vector<BufferLifetime>& buffers,
                              AllocationMap* map) {
  std::vector<size_t> order(buffers.size());
  std::iota(order.begin(), order.end(), 0);
  const auto key = [&](size_t i) {
    const BufferLifetime& b = buffers[i];
    return std::make_tuple(-b.rows, b.first_step - b.last_step, b.first_step,
                           i);
  };
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return key(a) < key(b); });
  return PlaceInOrder(buffers, order, map);
}

}  // namespace korvex::memory
