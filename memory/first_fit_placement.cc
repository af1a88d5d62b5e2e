#include "memory/first_fit_placement.h"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <utility>

namespace korvex::memory {

namespace {

// The placed buffers by the steps they live at. Each is kept at the
// canonical nodes of a segment tree over the steps, so that those alive at a
// step lie on the path from its leaf to the root, and in the list of its
// first step. A new buffer then meets each placed buffer alive with it once,
// however long the two live: those alive at its first step on that path,
// the others in the lists of its later steps.
class PlacedLifetimes {
 public:
  explicit PlacedLifetimes(int32_t steps) : starting_(steps) {
    while (leaves_ < steps) leaves_ *= 2;
    nodes_.resize(2 * static_cast<size_t>(leaves_));
  }

  void Add(int32_t first, int32_t last, int32_t index) {
    starting_[first].push_back(index);
    for (int32_t low = first + leaves_, high = last + leaves_ + 1; low < high;
         low /= 2, high /= 2) {
      if (low % 2 == 1) nodes_[low++].push_back(index);
      if (high % 2 == 1) nodes_[--high].push_back(index);
    }
  }

  template <typename Visit>
  void ForEachAliveWith(int32_t first, int32_t last, Visit visit) const {
    for (int32_t node = first + leaves_; node >= 1; node /= 2) {
      for (int32_t index : nodes_[node]) visit(index);
    }
    for (int32_t t = first + 1; t <= last; ++t) {
      for (int32_t index : starting_[t]) visit(index);
    }
  }

 private:
  int32_t leaves_ = 1;
  std::vector<std::vector<int32_t>> nodes_;
  std::vector<std::vector<int32_t>> starting_;
};

// Each buffer in `order` at the lowest aligned row free of the buffers
// placed before it that are alive with it.
int32_t PlaceInOrder(const std::vector<BufferLifetime>& buffers,
                     const std::vector<size_t>& order, AllocationMap* map) {
  int32_t steps = 0;
  for (const BufferLifetime& buffer : buffers) {
    steps = std::max(steps, buffer.last_step + 1);
  }
  PlacedLifetimes alive(steps);
  std::vector<std::pair<int32_t, const BufferLifetime*>> placed;
  int32_t used = 0;
  for (size_t index : order) {
    const BufferLifetime& buffer = buffers[index];
    const int32_t first = std::max(buffer.first_step, 0);
    // Rows taken by live buffers, lowest first.
    std::vector<std::pair<int32_t, int32_t>> taken;
    if (first <= buffer.last_step) {
      alive.ForEachAliveWith(first, buffer.last_step, [&](int32_t k) {
        const auto& [base, other] = placed[k];
        taken.emplace_back(base, base + other->rows);
      });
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
    if (first <= buffer.last_step) {
      alive.Add(first, buffer.last_step, static_cast<int32_t>(placed.size()));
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
