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
  // Per step, the placed buffers alive then (indices into `bases`), so that
  // a buffer meets only the placed buffers it overlaps.
  int32_t steps = 0;
  for (const BufferLifetime& buffer : buffers) {
    steps = std::max(steps, buffer.last_step + 1);
  }
  std::vector<std::vector<int32_t>> alive(static_cast<size_t>(steps));
  std::vector<std::pair<int32_t, const BufferLifetime*>> placed;
  // The last buffer placement that met each placed buffer.
  std::vector<size_t> met;
  int32_t used = 0;
  for (size_t index : order) {
    const BufferLifetime& buffer = buffers[index];
    const size_t now = placed.size();
    // Rows taken by live buffers, lowest first.
    std::vector<std::pair<int32_t, int32_t>> taken;
    for (int32_t t = std::max(buffer.first_step, 0); t <= buffer.last_step;
         ++t) {
      for (int32_t k : alive[t]) {
        if (met[k] == now) continue;
        met[k] = now;
        const auto& [base, other] = placed[k];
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
    for (int32_t t = std::max(buffer.first_step, 0); t <= buffer.last_step;
         ++t) {
      alive[t].push_back(static_cast<int32_t>(now));
    }
    placed.emplace_back(base, &buffer);
    met.push_back(now);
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
