/*
 * Places buffers greedily: for each one it gathers the row intervals of the placed buffers that
 * are alive with it, then scans them upwards for the first gap wide enough.
 */
#include "bench/first_fit_placement.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace korvex::bench {

int32_t FirstFitPlacement(const std::vector<memory::BufferLifetime>& buffers,
                          memory::AllocationMap* map) {
  std::vector<size_t> order(buffers.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // The index breaks ties between equal first steps, so the placement is deterministic although
    // std::sort is not stable.
    return std::make_pair(buffers[a].first_step, a) <
           std::make_pair(buffers[b].first_step, b);
  });
  std::vector<std::pair<int32_t, const memory::BufferLifetime*>> placed;
  int32_t used = 0;
  for (size_t index : order) {
    const memory::BufferLifetime& buffer = buffers[index];
    // Rows taken by live buffers, lowest first.
    std::vector<std::pair<int32_t, int32_t>> taken;
    for (const auto& [base, other] : placed) {
      if (memory::LifetimesOverlap(buffer, *other)) {
        taken.emplace_back(base, base + other->rows);
      }
    }
    std::sort(taken.begin(), taken.end());
    int32_t base = 0;
    for (const auto& [begin, end] : taken) {
      if (base + buffer.rows <= begin) break;
      // An interval that ends at or below base is already cleared. Otherwise base moves to the
      // next aligned row: end 10 with alignment 4 gives 12.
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

}  // namespace korvex::bench
