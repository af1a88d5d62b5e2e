/*
 * Runs the knapsack allocator on small sets whose best choice can be worked out by hand and on
 * generated sets that get two thirds of their peak rows. Equally good placements may differ in
 * their bases, so the tests recompute the span from the returned map and let PlacementFault judge
 * the placement. Each solve gets a fresh allocator, since Solve adds its variables and constraints
 * anew on every call.
 */
#include "memory/knapsack_memory_allocator.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "absl/status/status.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/buffer_lifetime.h"
#include "memory/testing/buffer_sets.h"

namespace korvex::memory {
namespace {

using ::korvex::memory::testing::MakeBuffer;
using ::korvex::memory::testing::PeakRows;
using ::korvex::memory::testing::PlacementFault;
using ::korvex::memory::testing::PlannerLikeBuffers;
using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The span the allocator must report for the buffers `map` places.
int32_t Span(const std::vector<BufferLifetime>& buffers,
             const AllocationMap& map) {
  // Needs at least one placed buffer: with none, the result would be 0 - INT32_MAX, not 0.
  int32_t lowest = INT32_MAX;
  int32_t end = 0;
  for (const BufferLifetime& buffer : buffers) {
    auto it = map.find(buffer.id);
    if (it == map.end()) continue;
    lowest = std::min(lowest, it->second);
    // `end` is one past the last row, so no 1 is added below: base 3 with 2 rows gives end 5 and
    // span 2, the same as the allocator's highest row 4 - 3 + 1.
    end = std::max(end, it->second + buffer.rows);
  }
  return end - lowest;
}

// The placed buffers of `buffers`, for PlacementFault.
std::vector<BufferLifetime> Placed(const std::vector<BufferLifetime>& buffers,
                                   const AllocationMap& map) {
  std::vector<BufferLifetime> placed;
  for (const BufferLifetime& buffer : buffers) {
    // A buffer left out has no base in the map, so there is no placement of it to judge.
    if (map.contains(buffer.id)) placed.push_back(buffer);
  }
  return placed;
}

TEST(KnapsackMemoryAllocatorTest, ChoosesTheMostRowsThatFit) {
  // 5, 4 and 3 rows alive together in 8: only 5 + 3 fill it.
  const std::vector<BufferLifetime> buffers = {MakeBuffer("five", 0, 1, 5),
                                               MakeBuffer("four", 1, 2, 4),
                                               MakeBuffer("three", 0, 2, 3)};
  // 5 + 4 = 9 exceeds the capacity of 8, and 4 + 3 = 7 is worse than 5 + 3 = 8.
  KnapsackMemoryAllocator allocator(8, 1, 0);
  for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
  // An id that belongs to no buffer shows that Solve adds to the map without clearing it.
  AllocationMap map = {{"kept", 7}};
  absl::StatusOr<int32_t> span = allocator.Solve(&map);
  ASSERT_TRUE(span.ok()) << span.status();
  EXPECT_EQ(*span, 8);
  // The bases are left open, as two placements fill the 8 rows: "five" at 0 with "three" at 5, or
  // "three" at 0 with "five" at 3.
  EXPECT_THAT(
      map, UnorderedElementsAre(Pair("five", ::testing::_),
                                Pair("three", ::testing::_), Pair("kept", 7)));
  EXPECT_EQ(PlacementFault(Placed(buffers, map), map, 8), "");
}

TEST(KnapsackMemoryAllocatorTest, SpanRunsFromTheLowestBaseToTheHighestRow) {
  // Apart in time, each buffer fits alone and may sit anywhere: the result
  // is the span they cover, not the sum of their rows.
  BufferLifetime fixed = MakeBuffer("fixed", 4, 5, 2);
  fixed.fixed_base = 9;  // Ignored here.
  const std::vector<BufferLifetime> buffers = {
      MakeBuffer("early", 0, 1, 2), fixed, MakeBuffer("late", 7, 7, 12)};
  KnapsackMemoryAllocator allocator(12, 1, 0);
  for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
  AllocationMap map;
  absl::StatusOr<int32_t> span = allocator.Solve(&map);
  ASSERT_TRUE(span.ok()) << span.status();
  // The lifetimes 0-1, 4-5 and 7-7 never meet, so no pair needs an order variable.
  EXPECT_TRUE(allocator.binaries().empty());
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(*span, Span(buffers, map));
  // 12 rows in a capacity of 12 leave base 0 as the only choice. The span is therefore 12 wherever
  // the other two sit, not 2 + 2 + 12 = 16.
  EXPECT_EQ(map.at("late"), 0);
  EXPECT_EQ(PlacementFault(buffers, map, 12), "");
}

TEST(KnapsackMemoryAllocatorTest, SpanStartsAtTheLowestChosenBase) {
  // At two thirds of its peak, this set leaves row 0 free: the span is
  // measured from the lowest chosen base, not from row 0.
  const std::vector<BufferLifetime> buffers = PlannerLikeBuffers(6, 1);
  // Multiplying first loses less to integer division: a peak of 11 gives 22 / 3 = 7, while 11 / 3
  // * 2 would give 6.
  const int32_t capacity = 2 * PeakRows(buffers) / 3;
  KnapsackMemoryAllocator allocator(capacity, 1, 0);
  for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
  AllocationMap map;
  absl::StatusOr<int32_t> span = allocator.Solve(&map);
  ASSERT_TRUE(span.ok()) << span.status();
  EXPECT_EQ(*span, Span(buffers, map));
  EXPECT_EQ(PlacementFault(Placed(buffers, map), map, capacity), "");
}

TEST(KnapsackMemoryAllocatorTest, NoBuffersBuildNothingAndLeaveTheMapAlone) {
  KnapsackMemoryAllocator allocator(8, 1, 0);
  AllocationMap map = {{"kept", 7}};
  absl::StatusOr<int32_t> span = allocator.Solve(&map);
  ASSERT_TRUE(span.ok()) << span.status();
  EXPECT_EQ(*span, 0);
  EXPECT_THAT(map, ElementsAre(Pair("kept", 7)));
  // Solve returns for an empty buffer list before it adds the selection variables.
  EXPECT_EQ(allocator.solver().NumVariables(), 0);
}

TEST(KnapsackMemoryAllocatorTest, ModelNamesFollowTheBufferOrder) {
  KnapsackMemoryAllocator allocator(10, 1, 0);
  allocator.AddBuffer(MakeBuffer("a", 0, 3, 3));
  allocator.AddBuffer(MakeBuffer("b", 3, 5, 4, 2));
  AllocationMap map;
  ASSERT_TRUE(allocator.Solve(&map).ok());
  std::vector<std::string> rows;
  for (const solver::Constraint* row : allocator.constraints()) {
    rows.push_back(absl::StrCat(row->name(), " [", row->lower_bound(), ", ",
                                row->upper_bound(), "]"));
  }
  // Solve adds the overlap rows before the address rows, and the indexes used below depend on that
  // order. Capacity 10 gives the bounds 0 to 2 * 10 and -10 to 10.
  EXPECT_THAT(
      rows,
      ElementsAre("Condition0(a, b) [0, 20]", "Condition1(a, b) [-10, 10]",
                  "BaseAddrCond(a) [0, 10]", "BaseAddrCond(b) [0, 10]"));
  // Both buffers are alive at time 3, so the one pair needs one order variable.
  ASSERT_EQ(allocator.binaries().size(), 1u);
  EXPECT_EQ(allocator.binaries()[0]->name(), "Binary(a, b)");
  const solver::Variable* selected_b = nullptr;
  // selection_ is private, so the variable of "b" is found by name among the objective's terms.
  for (const auto& [variable, coefficient] :
       allocator.solver().objective().coefficients().terms()) {
    if (variable->name() == "Selection(b)") selected_b = variable;
  }
  ASSERT_NE(selected_b, nullptr);
  EXPECT_EQ(allocator.solver().objective().GetCoefficient(selected_b), 4);
  EXPECT_EQ(allocator.constraints()[1]->GetCoefficient(selected_b), -4);
  EXPECT_EQ(allocator.constraints()[3]->GetCoefficient(selected_b), 4);
}

TEST(KnapsackMemoryAllocatorTest,
     SameBuffersGiveTheSameMapWithOneOrFourWorkers) {
  // Two thirds of the peak, so that some buffers stay out: this set takes a
  // tree search, where threads outside the deterministic mode may diverge.
  const std::vector<BufferLifetime> buffers = PlannerLikeBuffers(36, 1);
  const int32_t capacity = 2 * PeakRows(buffers) / 3;
  for (int32_t workers : {1, 4}) {
    SCOPED_TRACE(workers);
    AllocationMap first;
    AllocationMap second;
    // Each worker count solves the same set twice with new allocators, and the two maps must be
    // equal.
    for (AllocationMap* map : {&first, &second}) {
      KnapsackMemoryAllocator allocator(capacity, workers, 0);
      for (const BufferLifetime& buffer : buffers) allocator.AddBuffer(buffer);
      ASSERT_TRUE(allocator.Solve(map).ok());
    }
    EXPECT_EQ(first, second);
    // Confirms that the capacity really forces a choice; if everything fitted, the comparison
    // would prove little.
    EXPECT_LT(first.size(), buffers.size());
    EXPECT_EQ(PlacementFault(Placed(buffers, first), first, capacity), "");
  }
}

}  // namespace
}  // namespace korvex::memory
