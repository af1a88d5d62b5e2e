/*
 * Checks the chunk widening directly on hand-built nests, then the whole pass on small graphs. The
 * direct cases compare the innermost step afterwards, or expect the process to exit. The graph
 * cases keep pointers to the nodes they add, run the pass once and then look at loop counts, marks
 * and steps, since the pass edits the nests in place.
 */
#include "tiles/lowering/post_processing.h"

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "tiles/lowering/testing/lowering_graphs.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::Located;
using testing::MoveWith;
using testing::Nest;

TEST(WidenNarrowMoveInnerLoopTest, ChunksOfTheRowWidth) {
  // 96 bytes, then rows of 96.
  auto rows = [](int32_t base, int32_t pitch) {
    // The inner loop covers 96 bytes one at a time; the outer makes three passes, `pitch` bytes
    // apart, so base and pitch alone decide the alignment.
    return Nest({{"x", 0, 96, 1}, {"r", 0, 3 * pitch, pitch}}, base);
  };
  // With tile field 116 the whole row at once, whatever the base.
  EXPECT_EQ(WidenNarrowMoveInnerLoop(true, 32, rows(4, 96), 32).At(0).step, 96);
  // Without it chunks of 32 when everything stays aligned to 32.
  EXPECT_EQ(WidenNarrowMoveInnerLoop(false, 32, rows(64, 96), 32).At(0).step,
            32);
  EXPECT_EQ(WidenNarrowMoveInnerLoop(false, 32, rows(4, 96), 32).At(0).step, 1);
  // A pitch of 100 is 3 * 32 + 4, so the second row would start off a 32-byte boundary even though
  // the base is 0.
  EXPECT_EQ(WidenNarrowMoveInnerLoop(false, 32, rows(0, 100), 32).At(0).step,
            1);
  // A counting innermost loop of one index stays.
  const TensorTraversalLoops counted = Nest({{"i", 0, 1, 1, true}});
  EXPECT_EQ(WidenNarrowMoveInnerLoop(false, 32, counted, 32).At(0).step, 1);

  // Base and pitch are aligned here, so the produce mark on the innermost loop is what ends the
  // process.
  TensorTraversalLoops producing = rows(0, 96);
  producing.At(0).SetIntAttribute(kProduceSlot);
  EXPECT_EXIT(WidenNarrowMoveInnerLoop(false, 32, producing, 32),
              ::testing::ExitedWithCode(1), "");
  // Widening starts from a loop that steps by single bytes; a step of 2 is fatal.
  EXPECT_EXIT(WidenNarrowMoveInnerLoop(false, 32, Nest({{"x", 0, 96, 2}}), 32),
              ::testing::ExitedWithCode(1), "");
}

TEST(PostProcessTensorGraphTest, IdleOuterLoopsGo) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  TensorGraph graph("g");
  auto object = [&](int32_t type, int32_t address) {
    return graph.AddObject(1, Boxed(1, 1, 1, 64), Located(type, address, 64));
  };
  auto with_outer = [](int slot) {
    // The outer loop runs once and is unaddressed, so the slot set on it alone decides whether it
    // counts as idle.
    TensorTraversalLoops loops =
        Nest({{"x", 0, 64, 1}, {"o", 0, 1, 1, /*counting=*/true}});
    loops.At(1).SetIntAttribute(slot);
    return loops;
  };
  // Narrow to wide: "transaction" alone goes, "sync" stays.
  TensorGraphMove* wide =
      MoveWith(graph, object(10, 0), object(8, 0), with_outer(kTransactionSlot),
               with_outer(kSyncSlot));
  // Into the ring: nothing is removed.
  TensorGraphMove* ring =
      MoveWith(graph, object(10, 64), object(11, 0),
               with_outer(kTransactionSlot), with_outer(kTransactionSlot));
  // A single pass that moves the address stays.
  TensorGraphMove* addressed =
      MoveWith(graph, object(10, 128), object(8, 64),
               Nest({{"x", 0, 64, 1}, {"o", 0, 64, 64}}),
               Nest({{"x", 0, 64, 1}, {"o", 0, 64, 64}}));
  // A compute node's element loops go.
  TensorGraphCompute* compute = graph.AddCompute(1, false, false);
  // The compute node is added without operand objects, so they are filled in by hand.
  compute->inputs[kComputeInputSlot].object = object(10, 256);
  compute->outputs[0].object = object(10, 512);
  for (TensorTraversalLoops* loops :
       {&compute->main_loops, &compute->inputs[kComputeInputSlot].loops,
        &compute->outputs[0].loops}) {
    *loops = Nest({{"x", 0, 64, 1}, {"e", 0, 4, 1, /*counting=*/true}});
    loops->At(1).SetIntAttribute(kElementSlot);
  }
  PostProcessTensorGraph(config, graph);
  // The "o" loop goes from 0 to 64 in one step of 64: a single iteration, yet addressed, so both
  // sides keep two loops.
  EXPECT_EQ(addressed->inputs[0].loops.size(), 2);
  EXPECT_EQ(addressed->outputs[0].loops.size(), 2);
  EXPECT_FALSE(compute->main_loops.FindLoopWithAttribute(kElementSlot));
  EXPECT_FALSE(compute->inputs[kComputeInputSlot].loops.FindLoopWithAttribute(
      kElementSlot));
  EXPECT_EQ(wide->inputs[0].loops.size(), 1);
  EXPECT_EQ(wide->outputs[0].loops.size(), 2);
  // The source is in type 10, but the type 11 destination exempts the whole move, so its input
  // keeps the "transaction" loop as well.
  EXPECT_EQ(ring->inputs[0].loops.size(), 2);
  EXPECT_EQ(ring->outputs[0].loops.size(), 2);
}

TEST(PostProcessTensorGraphTest, NarrowMovesInsideATileWiden) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  // Rows of 32 bytes divide the 96-byte traversals into three chunks, and the bases 0 and 128 are
  // both multiples of 32.
  config.mutable_tile_config()->set_narrow_memory_row_bytes(32);
  TensorGraph graph("g");
  TensorGraphObject* a = graph.AddObject(1, Boxed(1, 1, 1, 96), Located(10, 0));
  TensorGraphObject* b =
      graph.AddObject(1, Boxed(1, 1, 1, 96), Located(10, 128));
  // Row 1, column 0, while the other two objects are on tile (0, 0).
  TensorGraphObject* far =
      graph.AddObject(1, Boxed(1, 1, 1, 96), Located(10, 256, 0, 1, 0));
  TensorGraphMove* local = MoveWith(graph, a, b, Nest({{"x", 0, 96, 1}}),
                                    Nest({{"x", 0, 96, 1}}, 128));
  TensorGraphMove* across = MoveWith(graph, a, far, Nest({{"x", 0, 96, 1}}),
                                     Nest({{"x", 0, 96, 1}}, 256));
  PostProcessTensorGraph(config, graph);
  // A step of 32 rather than the full 96 shows the chunked path was taken, not the whole-row one.
  EXPECT_EQ(local->inputs[0].loops.At(0).step, 32);
  EXPECT_EQ(local->outputs[0].loops.At(0).step, 32);
  // Another tile's narrow memory: unchanged.
  EXPECT_EQ(across->outputs[0].loops.At(0).step, 1);
}

}  // namespace
}  // namespace korvex::tiles
