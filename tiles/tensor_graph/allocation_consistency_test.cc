#include "tiles/tensor_graph/allocation_consistency.h"

#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;

struct MoveSide {
  int32_t address = 0;
  std::optional<int32_t> id;
  // The bytes [first, first + 15] its loops touch.
  int32_t first = 0;
  int32_t size = 64;
  int32_t row = 0;
  int32_t memory_type = 10;
};

TensorGraphObject* Side(TensorGraph& graph, const MoveSide& side,
                        TensorTraversalLoops& loops) {
  loops.base = side.first;
  loops.AddLoop("x", 0, 16, 1, true);
  return graph.AddObject(
      1, Boxed(1, 1, 1, 16),
      MemoryLocation{TileCoord{side.row, 0}, std::nullopt, side.memory_type,
                     side.address, side.size},
      side.id);
}

bool Passes(const MoveSide& source, const MoveSide& destination) {
  TensorGraph graph("g");
  TensorTraversalLoops read, write;
  TensorGraphObject* from = Side(graph, source, read);
  TensorGraphObject* to = Side(graph, destination, write);
  TensorGraphMove* move = graph.AddMove(TensorTransform(), from, to);
  move->inputs[0].loops = read;
  move->outputs[0].loops = write;
  CheckAllocationConsistency(graph);
  return true;
}

TEST(AllocationConsistencyTest, MovesThatCannotOverwriteTheirSource) {
  // One allocation may overlap itself.
  EXPECT_TRUE(Passes({0, 1}, {32, 1}));
  // Another tile or another memory.
  EXPECT_TRUE(Passes({0, 1}, {32, {}, 0, 64, /*row=*/1}));
  EXPECT_TRUE(Passes({0, 1}, {0, {}, 0, 64, 0, /*memory_type=*/8}));
  // Disjoint allocations and bounds; an empty allocation never overlaps.
  EXPECT_TRUE(Passes({0, 1, 0}, {64, 2, 64}));
  EXPECT_TRUE(Passes({0, 1, 0, /*size=*/0}, {0, 2, 32, /*size=*/0}));
  // A graph without moves.
  TensorGraph empty("g");
  CheckAllocationConsistency(empty);
}

TEST(AllocationConsistencyDeathTest, OverlapsEndTheProcess) {
  // Overlapping allocations of two ids, even where the loops touch
  // disjoint bytes.
  EXPECT_EXIT(Passes({0, 1}, {32, 2}), ::testing::ExitedWithCode(1), "");
  EXPECT_EXIT(Passes({0, 1, 0}, {32, 2, 48}), ::testing::ExitedWithCode(1), "");
  // Disjoint allocations, one without id, whose loops overlap.
  EXPECT_EXIT(Passes({0, 3, 0}, {64, {}, 8}), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
