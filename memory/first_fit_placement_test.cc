/*
 * Checks both quick placements against a slow model that rescans every earlier buffer, on random
 * plans of growing size. The test builds two index orders, by first step and by size, runs each
 * through PlaceLookingAtAll, and expects the same rows used and the same base for every id.
 * Because whole maps are compared, the way ties are broken matters as much as the main sort key.
 */
#include "memory/first_fit_placement.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "memory/testing/buffer_sets.h"

namespace korvex::memory {
namespace {

using ::korvex::memory::testing::MakeBuffer;
using ::korvex::memory::testing::PlacementFault;
using ::korvex::memory::testing::PlannerLikeBuffers;

// The lowest aligned row free of every buffer placed before and alive with
// it, found by looking at all of them.
int32_t PlaceLookingAtAll(const std::vector<BufferLifetime>& buffers,
                          const std::vector<size_t>& order,
                          AllocationMap* map) {
  int32_t used = 0;
  std::vector<size_t> placed;
  for (size_t index : order) {
    const BufferLifetime& buffer = buffers[index];
    // Rows held by earlier buffers alive with this one, as half-open ranges. They may overlap or
    // nest, since two of those buffers need not be alive with each other.
    std::vector<std::pair<int32_t, int32_t>> taken;
    for (size_t other : placed) {
      if (LifetimesOverlap(buffer, buffers[other])) {
        const int32_t base = map->at(buffers[other].id);
        taken.emplace_back(base, base + buffers[other].rows);
      }
    }
    std::sort(taken.begin(), taken.end());
    int32_t base = 0;
    // With the ranges sorted by begin, the first gap that is large enough is the lowest. For [0,
    // 3) and [5, 9), a 2-row buffer aligned to 1 stops at row 3, as 3 + 2 <= 5; aligned to 4 it
    // tries row 4, does not fit and ends at 12.
    for (const auto& [begin, end] : taken) {
      if (base + buffer.rows <= begin) break;
      // A range nested in an earlier one must not pull base back down.
      if (end > base) {
        base =
            (end + buffer.alignment - 1) / buffer.alignment * buffer.alignment;
      }
    }
    (*map)[buffer.id] = base;
    placed.push_back(index);
    used = std::max(used, base + buffer.rows);
  }
  return used;
}

TEST(FirstFitPlacementTest, BothOrdersPlaceAsLookingAtEveryPlacedBuffer) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<BufferLifetime> buffers =
        PlannerLikeBuffers(20 + trial * 5, static_cast<uint32_t>(trial));
    // Some long-lived buffers and some that share a first step.
    for (int i = 0; i < 4; ++i) {
      const int32_t first = static_cast<int32_t>(random() % 20);
      buffers.push_back(MakeBuffer("long" + std::to_string(i), first,
                                   first + static_cast<int32_t>(random() % 40),
                                   1 + static_cast<int32_t>(random() % 6),
                                   random() % 2 == 0 ? 1 : 4));
    }
    std::vector<size_t> by_step(buffers.size());
    for (size_t i = 0; i < by_step.size(); ++i) by_step[i] = i;
    // Stable, so buffers with the same first step keep their input order.
    std::stable_sort(by_step.begin(), by_step.end(), [&](size_t a, size_t b) {
      return buffers[a].first_step < buffers[b].first_step;
    });
    std::vector<size_t> by_size = by_step;
    // The index as the last key leaves no ties, so the unstable std::sort still has only one
    // possible result.
    std::sort(by_size.begin(), by_size.end(), [&](size_t a, size_t b) {
      const BufferLifetime& x = buffers[a];
      const BufferLifetime& y = buffers[b];
      return std::make_tuple(-x.rows, x.first_step - x.last_step, x.first_step,
                             a) < std::make_tuple(-y.rows,
                                                  y.first_step - y.last_step,
                                                  y.first_step, b);
    });
    AllocationMap step_map;
    AllocationMap size_map;
    AllocationMap step_expected;
    AllocationMap size_expected;
    EXPECT_EQ(FirstFitPlacement(buffers, &step_map),
              PlaceLookingAtAll(buffers, by_step, &step_expected));
    EXPECT_EQ(LargestFirstPlacement(buffers, &size_map),
              PlaceLookingAtAll(buffers, by_size, &size_expected));
    EXPECT_EQ(step_map, step_expected) << "trial " << trial;
    EXPECT_EQ(size_map, size_expected) << "trial " << trial;
    EXPECT_EQ(PlacementFault(buffers, step_map, 1 << 20), "");
  }
}

}  // namespace
}  // namespace korvex::memory
