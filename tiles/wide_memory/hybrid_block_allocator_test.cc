#include "tiles/wide_memory/hybrid_block_allocator.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tiles/wide_memory/testing/blocks.h"
#include "tiles/wide_memory/testing/fake_solver_allocator.h"

namespace korvex::tiles {
namespace {

using memory::AllocationMap;
using memory::BufferLifetime;
using testing::Block;
using testing::FakeSolverAllocators;
using testing::FakeSolverScript;

TEST(HybridBlockAllocatorTest, QuietMemoryIsPlacedGreedily) {
  FakeSolverScript script;
  HybridBlockAllocator allocator(100, FakeSolverAllocators(&script));
  allocator.AddBlock(Block("small", 0, 1, 10));
  allocator.AddBlock(Block("large", 1, 2, 30));
  AllocationMap map;
  absl::StatusOr<int32_t> used = allocator.Allocate(&map);
  ASSERT_TRUE(used.ok()) << used.status();
  // Largest area first: "large" takes row 0, "small" the gap above it.
  EXPECT_EQ(map, (AllocationMap{{"large", 0}, {"small", 30}}));
  EXPECT_EQ(*used, 40);
  EXPECT_TRUE(script.buffers.empty());
}

TEST(HybridBlockAllocatorTest, SolverFirstThenBestGaps) {
  // Step 0 is crowded (15 of 15 rows): its blocks go to the solver, whose
  // first fit puts them at 0, 8, 10 and 14. "q" and "s" stay live at step 1,
  // so there rows 8, 9 and 14 are taken: the 4-row block fills the gap
  // 10..13 exactly (ratio 1.0) rather than half of 0..7. At step 2 the
  // aligned block skips rows 0..2 that "t" takes and starts at row 4.
  FakeSolverScript script;
  HybridBlockAllocator allocator(15, FakeSolverAllocators(&script));
  allocator.AddBlock(Block("p", 0, 0, 8));
  allocator.AddBlock(Block("q", 0, 1, 2));
  allocator.AddBlock(Block("r", 0, 0, 4));
  allocator.AddBlock(Block("s", 0, 1, 1));
  allocator.AddBlock(Block("four", 1, 1, 4));
  allocator.AddBlock(Block("t", 2, 2, 3));
  allocator.AddBlock(Block("aligned", 2, 2, 1, 4));
  AllocationMap map;
  absl::StatusOr<int32_t> used = allocator.Allocate(&map);
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(map, (AllocationMap{{"p", 0},
                                {"q", 8},
                                {"r", 10},
                                {"s", 14},
                                {"four", 10},
                                {"t", 0},
                                {"aligned", 4}}));
  EXPECT_EQ(*used, 15);
  EXPECT_EQ(script.buffers,
            (std::vector<std::vector<std::string>>{{"0", "1", "2", "3"}}));
  EXPECT_EQ(script.modes, std::vector<int32_t>{1});
}

TEST(HybridBlockAllocatorTest, CrowdingThresholdAndGreedyOrder) {
  struct Case {
    const char* what;
    int32_t capacity;
    std::vector<BufferLifetime> blocks;
    std::vector<AllocationMap> answers;
    AllocationMap want;
    size_t want_solves;
  };
  const std::vector<Case> cases = {
      // 95 of 100 rows is not above 95 %: no block goes to the solver.
      {"at the threshold",
       100,
       {Block("a", 0, 0, 60), Block("b", 0, 0, 35)},
       {},
       {{"a", 0}, {"b", 60}},
       0},
      {"above the threshold",
       100,
       {Block("a", 0, 0, 60), Block("b", 0, 0, 36)},
       {},
       {{"a", 0}, {"b", 60}},
       1},
      // Areas count every step of a lifetime: 20 rows for one step before
      // 6 rows for three.
      {"areas",
       100,
       {Block("long", 0, 2, 6), Block("tall", 0, 0, 20)},
       {},
       {{"tall", 0}, {"long", 20}},
       0},
      {"equal areas in adding order",
       100,
       {Block("first", 0, 0, 10), Block("second", 0, 0, 10)},
       {},
       {{"first", 0}, {"second", 10}},
       0},
      // The solver leaves rows 0..3 and 6..9 free at step 1: of two gaps
      // the block fills equally, the lower one.
      {"equal gaps",
       10,
       {Block("mid", 0, 1, 2), Block("f1", 0, 0, 4), Block("f2", 0, 0, 4),
        Block("two", 1, 1, 2)},
       {{{"0", 4}, {"1", 0}, {"2", 6}}},
       {{"mid", 4}, {"f1", 0}, {"f2", 6}, {"two", 0}},
       1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    FakeSolverScript script;
    script.answers = test.answers;
    HybridBlockAllocator allocator(test.capacity,
                                   FakeSolverAllocators(&script));
    for (const BufferLifetime& block : test.blocks) allocator.AddBlock(block);
    AllocationMap map;
    ASSERT_TRUE(allocator.Allocate(&map).ok());
    EXPECT_EQ(map, test.want);
    EXPECT_EQ(script.buffers.size(), test.want_solves);
  }
}

TEST(HybridBlockAllocatorTest, UnplacedBlocksJoinTheSolverInTheNextTrial) {
  // Step 1 is crowded; the solver leaves only rows 0..4 and 10..19 free at
  // step 2, where "c" (11 rows, step 2 itself not crowded) fits no gap. The
  // second trial hands "c" to the solver too.
  FakeSolverScript script;
  script.answers = {{{"0", 0}, {"1", 5}, {"2", 10}},
                    {{"0", 0}, {"1", 15}, {"2", 5}, {"3", 0}}};
  HybridBlockAllocator allocator(20, FakeSolverAllocators(&script));
  allocator.AddBlock(Block("x", 1, 1, 5));
  allocator.AddBlock(Block("a", 1, 2, 5));
  allocator.AddBlock(Block("y", 1, 1, 10));
  allocator.AddBlock(Block("c", 2, 2, 11));
  AllocationMap map;
  absl::StatusOr<int32_t> used = allocator.Allocate(&map);
  ASSERT_TRUE(used.ok()) << used.status();
  EXPECT_EQ(script.buffers, (std::vector<std::vector<std::string>>{
                                {"0", "1", "2"}, {"0", "1", "2", "3"}}));
  EXPECT_EQ(map, (AllocationMap{{"x", 0}, {"a", 15}, {"y", 5}, {"c", 0}}));
  EXPECT_EQ(*used, 20);
}

TEST(HybridBlockAllocatorTest, FailingSolvesLengthenTheLimitAndRunOut) {
  FakeSolverScript script;
  script.failures = 100;
  HybridBlockAllocator allocator(10, FakeSolverAllocators(&script));
  allocator.AddBlock(Block("a", 0, 0, 10));
  AllocationMap map;
  absl::StatusOr<int32_t> used = allocator.Allocate(&map);
  ASSERT_FALSE(used.ok());
  EXPECT_EQ(used.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(used.status().message(),
            "Failed to allocate blocks after 10 trials");
  EXPECT_EQ(script.time_limits,
            (std::vector<int32_t>{1000, 1500, 2250, 3375, 5062, 7593, 11389,
                                  17083, 25624, 38436}));
  EXPECT_TRUE(map.empty());

  // After two failed solves the third trial succeeds.
  FakeSolverScript recovering;
  recovering.failures = 2;
  HybridBlockAllocator second(10, FakeSolverAllocators(&recovering));
  second.AddBlock(Block("a", 0, 0, 10));
  ASSERT_TRUE(second.Allocate(&map).ok());
  EXPECT_EQ(map, (AllocationMap{{"a", 0}}));
}

TEST(HybridBlockAllocatorTest, BlockAboveCapacityFailsBeforeAnySolver) {
  FakeSolverScript script;
  HybridBlockAllocator allocator(10, FakeSolverAllocators(&script));
  allocator.AddBlock(Block("huge", 0, 0, 11));
  AllocationMap map;
  absl::StatusOr<int32_t> used = allocator.Allocate(&map);
  ASSERT_FALSE(used.ok());
  EXPECT_EQ(used.status().code(), absl::StatusCode::kResourceExhausted);
  EXPECT_EQ(used.status().message(),
            "Not enough memory (actual: 10 rows, needed: 11 rows)");
  EXPECT_TRUE(script.buffers.empty());
}

}  // namespace
}  // namespace korvex::tiles
