#include "tiles/wide_memory/block_allocator.h"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tiles/wide_memory/testing/blocks.h"

namespace korvex::tiles {
namespace {

using memory::AllocationMap;
using memory::BufferLifetime;
using testing::Block;

absl::StatusOr<int32_t> AllocateAll(int32_t capacity,
                                    const std::vector<BufferLifetime>& blocks,
                                    AllocationMap* map, bool from_top = false) {
  BlockAllocator allocator(capacity);
  for (const BufferLifetime& block : blocks) allocator.AddBlock(block);
  return allocator.Allocate(map, from_top);
}

TEST(BlockAllocatorTest, Placements) {
  struct Case {
    const char* name;
    int32_t capacity;
    std::vector<BufferLifetime> blocks;
    bool from_top;
    int32_t used;
    AllocationMap addresses;
  };
  const std::vector<Case> cases = {
      {"no blocks", 8, {}, false, 0, {}},
      {"disjoint lifetimes share row 0",
       8,
       {Block("a", 0, 1, 2), Block("b", 2, 3, 2)},
       false,
       2,
       {{"a", 0}, {"b", 0}}},
      // Equal pressure 5; B's size key 48 beats A's 32, so B goes first and
      // A, which no longer fits the run at level 0, lands on top of it.
      {"skyline raised under a waiting block",
       5,
       {Block("A", 0, 3, 2), Block("B", 2, 5, 3)},
       false,
       5,
       {{"A", 3}, {"B", 0}}},
      {"fixed block first, aligned block above a raise",
       8,
       {Block("fixed", 0, 0, 2, 1, 0), Block("aligned", 0, 0, 1, 4)},
       false,
       5,
       {{"fixed", 0}, {"aligned", 4}}},
      {"same fixed row, disjoint lifetimes",
       8,
       {Block("a", 0, 1, 2, 1, 0), Block("b", 2, 3, 2, 1, 0)},
       false,
       2,
       {{"a", 0}, {"b", 0}}},
      // Equal pressure 7: A's size key 4 * 4 * 2 = 32 beats B's 2 * 2 * 5 =
      // 20 (a key linear in the lifetime would put B first).
      {"size key squares the lifetime",
       7,
       {Block("A", 0, 3, 2), Block("B", 0, 1, 5)},
       false,
       7,
       {{"A", 0}, {"B", 2}}},
      // C starts where usage is 2 but lives through usage 5: its pressure
      // is 5, and its longer lifetime puts it before B at level 0.
      {"pressure is the peak over the lifetime",
       5,
       {Block("A", 0, 1, 1), Block("B", 2, 3, 4), Block("C", 0, 3, 1)},
       false,
       5,
       {{"A", 1}, {"B", 1}, {"C", 0}}},
      {"from the top", 10, {Block("a", 0, 0, 3)}, true, 3, {{"a", 7}}},
      {"fixed blocks are never mirrored",
       10,
       {Block("a", 0, 0, 3, 1, 0)},
       true,
       3,
       {{"a", 0}}},
  };
  for (const Case& c : cases) {
    AllocationMap map = {{"kept", 99}};
    absl::StatusOr<int32_t> used =
        AllocateAll(c.capacity, c.blocks, &map, c.from_top);
    ASSERT_TRUE(used.ok()) << c.name << ": " << used.status();
    EXPECT_EQ(*used, c.used) << c.name;
    AllocationMap expected = c.addresses;
    expected["kept"] = 99;
    EXPECT_EQ(map, expected) << c.name;
  }
}

// Random sets of blocks: short and long lifetimes, sizes from 0 rows,
// alignments of 1, 2 and 4, a few blocks fixed at a row, often ties of
// pressure and size. Placing a level's blocks from one ranking of its
// candidates must give what searching the candidates for each block gives.
TEST(BlockAllocatorTest, LevelAtOncePlacesAsOneSearchPerBlock) {
  std::mt19937 random(11);
  int placed = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t steps = 1 + static_cast<int32_t>(random() % 40);
    const int count = static_cast<int>(random() % 50);
    std::vector<BufferLifetime> blocks;
    for (int i = 0; i < count; ++i) {
      const int32_t first = static_cast<int32_t>(random() % steps);
      const int32_t last =
          random() % 4 == 0
              ? first + static_cast<int32_t>(random() % (steps - first))
              : std::min(steps - 1, first + static_cast<int32_t>(random() % 3));
      std::optional<int32_t> fixed;
      if (random() % 10 == 0) fixed = static_cast<int32_t>(random() % 2) * 4;
      blocks.push_back(Block("b" + std::to_string(i), first, last,
                             static_cast<int32_t>(random() % 5),
                             1 << (random() % 3), fixed));
    }
    const int32_t capacity = 16 + static_cast<int32_t>(random() % 60);
    AllocationMap at_once;
    AllocationMap one_by_one;
    BlockAllocator fast(capacity);
    BlockAllocator plain(capacity, /*level_at_once=*/false);
    for (const BufferLifetime& block : blocks) {
      fast.AddBlock(block);
      plain.AddBlock(block);
    }
    // Callers mirror only blocks of alignment 1.
    const bool from_top =
        random() % 2 == 0 &&
        std::all_of(blocks.begin(), blocks.end(),
                    [](const BufferLifetime& b) { return b.alignment == 1; });
    const absl::StatusOr<int32_t> fast_used = fast.Allocate(&at_once, from_top);
    const absl::StatusOr<int32_t> plain_used =
        plain.Allocate(&one_by_one, from_top);
    ASSERT_EQ(fast_used.status(), plain_used.status()) << "trial " << trial;
    if (!plain_used.ok()) continue;
    ++placed;
    EXPECT_EQ(*fast_used, *plain_used) << "trial " << trial;
    EXPECT_EQ(at_once, one_by_one) << "trial " << trial;
  }
  // Most sets fit.
  EXPECT_GT(placed, 200) << placed;
}

TEST(BlockAllocatorTest, Failures) {
  struct Case {
    int32_t capacity;
    std::vector<BufferLifetime> blocks;
    std::string message;
  };
  const std::vector<Case> cases = {
      {4,
       {Block("a", 0, 1, 3), Block("b", 1, 2, 3)},
       "Not enough memory (actual: 4 rows, needed: 6 rows)"},
      {8,
       {Block("a", 0, 1, 2, 1, 3), Block("b", 1, 2, 2, 1, 3)},
       "We cannot have two memory blocks assigned to the same base address!"},
      // Peak 4 fits, but alignment 4 puts the second block at rows 4..5.
      {5,
       {Block("a", 0, 0, 2, 1, 0), Block("b", 0, 0, 2, 4)},
       "Some blocks are allocated outside available memory"},
      // Fixed beyond the end of memory.
      {4, {Block("a", 0, 0, 2, 1, 3)}, "Can't allocate 1 blocks"},
  };
  for (const Case& c : cases) {
    AllocationMap map;
    absl::StatusOr<int32_t> used = AllocateAll(c.capacity, c.blocks, &map);
    ASSERT_FALSE(used.ok());
    EXPECT_EQ(used.status().code(), absl::StatusCode::kResourceExhausted);
    EXPECT_EQ(used.status().message(), c.message);
    EXPECT_TRUE(map.empty());
  }
  BlockAllocator allocator(4);
  EXPECT_EXIT(allocator.AddBlock(Block("late", 3, 2, 1)),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
