#include "tiles/wide_memory/block_allocator.h"

#include <optional>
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
