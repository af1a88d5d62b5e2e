/*
 * Checks the input waits on small hand-built graphs in which moves fill one object on tile (1, 2)
 * and a compute node there reads it. The slots put on the reading and writing sync loops choose
 * between no wait, a whole-object read, a FIFO read and a broken graph. Some tests preset the
 * tile's counter in the context before the call, since the expected targets are offsets from it.
 */
#include "codegen/layers/convolution/input_ready_waits.h"

#include <cstdint>
#include <memory>

#include "codegen/core/testing/context_fixture.h"
#include "gtest/gtest.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::codegen {
namespace {

using tiles::TensorTraversalLoops;
using tiles::testing::Boxed;
using tiles::testing::NarrowAt;

// A walk of 16 bytes whose outer loop carries the given slots.
TensorTraversalLoops Walk(int32_t base, std::initializer_list<int> slots,
                          int32_t outer_trips = 1) {
  // Index 1, the outer loop, takes the slots, so it becomes the sync loop when kSyncSlot is among
  // them; with outer_trips of 2 the walk makes two passes.
  TensorTraversalLoops loops;
  loops.base = base;
  loops.AddLoop("z", 0, 16, 1, true);
  loops.AddLoop("y", 0, outer_trips, 1, true);
  for (int slot : slots) loops.At(1).SetIntAttribute(slot);
  return loops;
}

// `writers` moves fill an input on tile (1, 2) that one compute node reads
// with the given slots on its sync loop.
struct WrittenInput {
  // The defaults describe a valid whole-object read, so a test overrides just the slots it wants
  // to vary or break.
  explicit WrittenInput(
      int writers, std::initializer_list<int> read_slots = {tiles::kSyncSlot},
      std::initializer_list<int> write_slots = {tiles::kSyncSlot,
                                                tiles::kProduceSlot})
      : graph(std::make_unique<tiles::TensorGraph>("layer")) {
    input = graph->AddObject(1, Boxed(1, 1, 4, 16), NarrowAt(1, 2, 0), 0);
    for (int w = 0; w < writers; ++w) {
      // Each writer gets a source of its own, at 1024, 1088 and 1152 for three writers, so the
      // input has that many separate moves.
      tiles::TensorGraphObject* source = graph->AddObject(
          1, Boxed(1, 1, 4, 16), NarrowAt(0, 0, 1024 + 64 * w), 10 + w);
      tiles::TensorGraphMove* move =
          graph->AddMove(tiles::TensorTransform(), source, input);
      move->outputs[0].loops = Walk(0, write_slots);
    }
    tiles::TensorGraphObject* output =
        graph->AddObject(1, Boxed(1, 1, 4, 16), NarrowAt(1, 2, 512), 2);
    node = graph->AddCompute(1, false, false);
    node->inputs[tiles::kComputeInputSlot] = {input, 0, Walk(0, read_slots)};
    node->outputs[0] = {output, 0, Walk(512, {})};
    node->placement =
        tiles::NodePlacement{0, tiles::TileCoord{1, 2}, std::nullopt};
  }

  std::unique_ptr<tiles::TensorGraph> graph;
  tiles::TensorGraphObject* input;
  tiles::TensorGraphCompute* node;
};

TEST(InputReadyWaitsTest, NoWaitWithoutASyncLoop) {
  testing::ContextFixture f;
  // Two moves do write the input; the missing sync slot on the read alone is what yields no grid.
  const WrittenInput fixture(2, {});
  EXPECT_FALSE(
      BuildInputReadyWaits(*fixture.graph, f.context(), f->sync_flags(), 0)
          .has_value());
}

TEST(InputReadyWaitsTest, WholeReadsWaitForEveryWriterFifoReadsForOne) {
  struct Case {
    std::initializer_list<int> read_slots;
    int channel, counter, count, attribute;
  };
  // All cases have three writers. The first two differ in channel and hence counter, and the FIFO
  // case expects a count of 1 in spite of the three writers.
  for (const Case& c :
       {Case{{tiles::kSyncSlot}, 0, 14, 3, 8},
        Case{{tiles::kSyncSlot}, 1, 15, 3, 8},
        Case{{tiles::kSyncSlot, tiles::kZInBlockSlot, tiles::kDoubleSlot},
             0,
             14,
             1,
             7}}) {
    // A new context per case keeps the preset counter from carrying over.
    testing::ContextFixture f;
    // The counter already stands at 5 on the reading tile.
    f->sync_flags().mutable_tile_counters().At(c.counter, 1, 2, 0) = 5;
    const WrittenInput fixture(3, c.read_slots);
    const std::optional<SyncFlagAccessGrid> grid = BuildInputReadyWaits(
        *fixture.graph, f.context(), f->sync_flags(), c.channel);
    ASSERT_TRUE(grid.has_value());
    const SyncFlagAccess& wait = grid->At(1, 2);
    EXPECT_EQ(wait.counter, c.counter);
    EXPECT_EQ(wait.kind, 1);
    EXPECT_EQ(wait.first_value, 5 + c.count);
    EXPECT_EQ(wait.second_value, 1);
    EXPECT_EQ(wait.loop_attribute, c.attribute);
    // Other tiles keep the empty record.
    EXPECT_EQ(grid->At(0, 0).counter, 0);
    EXPECT_EQ(grid->At(0, 0).loop_attribute, 0);
  }
}

TEST(InputReadyWaitsTest, WaitTargetsWrapWithTheCounter) {
  testing::ContextFixture f;
  const uint32_t mask = f->sync_flags().tile_mask();
  // One more write takes the counter from the mask to mask + 1, which masks to 0.
  f->sync_flags().mutable_tile_counters().At(14, 1, 2, 0) =
      static_cast<int32_t>(mask);
  const WrittenInput fixture(1);
  const auto grid =
      BuildInputReadyWaits(*fixture.graph, f.context(), f->sync_flags(), 0);
  ASSERT_TRUE(grid.has_value());
  EXPECT_EQ(grid->At(1, 2).first_value, 0);
}

TEST(InputReadyWaitsDeathTest, BrokenGraphsAreFatal) {
  testing::ContextFixture f;
  // A writer that does not produce through its sync loop.
  const WrittenInput no_produce(1, {tiles::kSyncSlot}, {tiles::kSyncSlot});
  // EXPECT_EXIT runs the call in a child process, so the fatal exit with code 1 leaves the context
  // usable for the next case.
  EXPECT_EXIT(
      BuildInputReadyWaits(*no_produce.graph, f.context(), f->sync_flags(), 0),
      ::testing::ExitedWithCode(1), "");
  // A whole-object read whose sync loop runs twice.
  WrittenInput repeated(1);
  repeated.node->inputs[tiles::kComputeInputSlot].loops =
      Walk(0, {tiles::kSyncSlot}, 2);
  EXPECT_EXIT(
      BuildInputReadyWaits(*repeated.graph, f.context(), f->sync_flags(), 0),
      ::testing::ExitedWithCode(1), "");
  // A FIFO read without its double-buffer slot.
  const WrittenInput fifo(1, {tiles::kSyncSlot, tiles::kZInBlockSlot});
  EXPECT_EXIT(
      BuildInputReadyWaits(*fifo.graph, f.context(), f->sync_flags(), 0),
      ::testing::ExitedWithCode(1), "");
  // Row 2 is the first one past a grid of two rows.
  SyncFlagAccessGrid grid(2, 2);
  EXPECT_EXIT(grid.At(2, 0), ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::codegen
