/*
 * Checks the iteration bound on hand-built loop lists, then checks that instructions holding such
 * walks are accepted or refused. Walk builds the traversals for both tests, and the second test
 * places them in DMA and tensor operations.
 */
#include "program/walk_bounds.h"

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::program {
namespace {

// Takes the loops as {limit, step} pairs, innermost first. The default last_loop of 0 turns off
// the last-iteration adjustment.
isa::TtuConfigProto Walk(const std::vector<std::pair<int32_t, int32_t>>& loops,
                         int32_t last_inner_limit = 0, int32_t last_loop = 0) {
  isa::TtuConfigProto traversal;
  for (const auto& [limit, step] : loops) {
    isa::TtuLoopProto& loop = *traversal.add_loops();
    loop.set_limit(limit);
    loop.set_step(step);
  }
  traversal.set_last_iteration_inner_limit(last_inner_limit);
  traversal.set_last_iteration_loop_index(last_loop);
  return traversal;
}

TEST(WalkBoundsTest, CountsTripsAndCapsTheProduct) {
  constexpr int64_t kOver = kMostFollowedIterations + 1;
  struct Case {
    isa::TtuConfigProto traversal;
    int64_t bound;
  };
  // In the cases with limits 3 and 1 the trips are 4 and 2, and a last limit of 9 gives 10 trips.
  // Only index 1 names a loop with another inside it, so only there does 10 replace 4. The square
  // of 4097 is 16785409, still below 2^26, while the final case already exceeds the cap at its
  // first loop.
  const std::vector<Case> cases = {
      {Walk({}), 1},
      {Walk({{63, 1}, {6, 2}}), 64 * 4},
      {Walk({{0, 1}, {5, 0}}), 1},
      // A last iteration longer than the loop's trip counts, for one loop.
      // A last iteration longer than a loop's trip counts, for a loop inside
      // the one it names only.
      {Walk({{3, 1}, {1, 1}}, 9, 1), 10 * 2},
      {Walk({{3, 1}, {1, 1}}, 9, 0), 4 * 2},
      {Walk({{3, 1}, {1, 1}}, 9, 2), 4 * 2},
      {Walk({{20, 1}, {84, 21}, {0, 1}, {0, 1}}, 43, 1), 5 * 44},
      {Walk({{1 << 12, 1}, {1 << 12, 1}}), int64_t{4097} * 4097},
      {Walk({{1 << 20, 1}, {1 << 20, 1}}), kOver},
      {Walk({{-2147483647, -1}, {2147483647, 1}, {2147483647, 1}}), kOver},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WalkIterationBound(c.traversal), c.bound);
  }
}

TEST(WalkBoundsTest, NamesTheFirstInstructionBeyondTheBound) {
  isa::InstructionProto fine;
  *fine.mutable_dma()->mutable_read() = Walk({{15, 1}});
  isa::InstructionProto huge = fine;
  *huge.mutable_dma()->mutable_write() = Walk({{1 << 20, 1}, {1 << 20, 1}});
  // The oversized walk sits in the last traversal tested for a tensor operation; the unset ones
  // have no loops and a bound of 1.
  isa::InstructionProto huge_operation;
  *huge_operation.mutable_tensor_operation()
       ->mutable_wide_memory_read_for_sums() =
      Walk({{1 << 20, 1}, {1 << 20, 1}});
  EXPECT_TRUE(WalksAreFollowable(fine));
  EXPECT_FALSE(WalksAreFollowable(huge));
  EXPECT_FALSE(WalksAreFollowable(huge_operation));
  EXPECT_TRUE(CheckWalksFollowable({{fine, fine}, {fine}}).ok());
  // Both indices count from zero, so 1.1 is the second instruction of the second chunk.
  const absl::Status status = CheckWalksFollowable({{fine}, {fine, huge}});
  EXPECT_EQ(status.code(), absl::StatusCode::kInvalidArgument);
  EXPECT_THAT(status.message(),
              ::testing::HasSubstr("Instruction 1.1 walks more than"));
}

}  // namespace
}  // namespace korvex::program
