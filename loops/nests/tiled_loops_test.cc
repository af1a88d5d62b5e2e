/*
 * Checks FlattenTiledLoops and TripCountFromKind5Level on small hand-built nests, and the
 * conversion of a TTU config into loops together with its sync producer list. The fatal paths use
 * EXPECT_EXIT, which runs the call in a child process, so a nest passed to it keeps its state in
 * the test.
 */
#include "loops/nests/tiled_loops.h"

#include "gtest/gtest.h"
#include "loops/nests/ttu_config_loops.h"

namespace korvex::tiles {
namespace {

using ::testing::ExitedWithCode;

// Each loop is appended outside the ones before it, so the list reads innermost first and its
// positions are the indices the tests use.
TensorTraversalLoops Nest(std::initializer_list<Loop> loops) {
  TensorTraversalLoops nest;
  for (const Loop& loop : loops) nest.AppendLoop(loop);
  return nest;
}

Loop Marked(Loop loop, int slot) {
  loop.SetIntAttribute(slot);
  return loop;
}

TEST(FlattenTiledLoopsTest, ShortensTheInnermostTraversalLoop) {
  // Only the innermost-TTU loop iterates: [0, 64) step 4 loses 3 steps.
  TensorTraversalLoops alone =
      Nest({Marked(Loop("z", 0, 64, 4, true), kInnermostTtuSlot),
            Loop("y", 0, 1, 1, true)});
  FlattenTiledLoops(3, alone);
  // Three steps of 4 leave the end at 64 - 12 = 52.
  EXPECT_EQ(alone.At(0).end, 52);
  EXPECT_EQ(alone.At(0).step, 4);

  // Loops outside it that do not iterate leave the nest unchanged.
  TensorTraversalLoops still =
      Nest({Loop("z", 0, 4, 4, true), Loop("y", 0, 1, 1, true)});
  const TensorTraversalLoops before = still;
  // No loop carries the slot, so the search starts at loop 0. Both loops make one trip, and the
  // call returns before `count` is looked at.
  FlattenTiledLoops(0, still);
  EXPECT_EQ(still.ToString(), before.ToString());

  // `alone` was already shortened to 13 trips, so a count of 16 fails the check that some
  // iterations remain.
  EXPECT_EXIT(FlattenTiledLoops(16, alone), ExitedWithCode(1),
              "^Internal error");
}

TEST(FlattenTiledLoopsTest, MergesShortensAndSplitsTheLoopOutside) {
  // [0, 16) step 4 inside three iterations of 16, outside which nothing
  // iterates: one step is dropped from the merged run of 12.
  TensorTraversalLoops nest =
      Nest({Marked(Loop("z", 0, 16, 4, true), kInnermostTtuSlot),
            Loop("x", 0, 48, 16, true), Loop("b", 0, 1, 1, true)});
  FlattenTiledLoops(1, nest);
  ASSERT_EQ(nest.size(), 3);
  EXPECT_EQ(nest.At(0).Trip(), 4);
  EXPECT_TRUE(nest.At(0).Has(kInnermostTtuSlot));
  ASSERT_TRUE(nest.At(0).alternate_end.has_value());
  // Of the 11 remaining steps the last run gets 3, and 3 * 4 = 12.
  EXPECT_EQ(nest.At(0).alternate_end->end, 12);
  EXPECT_EQ(nest.At(1).Trip(), 3);
  EXPECT_EQ(nest.At(1).name, "z.x.tiled");
  EXPECT_EQ(nest.At(2).name, "b");

  // The first iterating loop further out is fatal.
  TensorTraversalLoops far =
      Nest({Marked(Loop("z", 0, 16, 4, true), kInnermostTtuSlot),
            Loop("x", 0, 1, 1, true), Loop("y", 0, 64, 16, true)});
  // The outermost iterating loop is y at index 2, but only index 1, directly outside z, can be
  // merged. That x makes a single trip does not help.
  EXPECT_EXIT(FlattenTiledLoops(1, far), ExitedWithCode(1), "^Internal error");
}

TEST(TripCountFromKind5LevelTest, CountsFromTheProduceLoop) {
  const TensorTraversalLoops nest =
      Nest({Loop("z", 0, 8, 1, true),
            Marked(Loop("x", 0, 12, 4, true), kProduceSlot),
            Loop("one", 0, 1, 1, true), Loop("y", 0, 10, 2, true)});
  EXPECT_EQ(TripCountFromKind5Level(nest, 1), 1);
  EXPECT_EQ(TripCountFromKind5Level(nest, 2), 3);
  // Index 4 is one past the outermost loop, so the range covers x, "one" and y: 3 * 1 * 5 = 15.
  // The z loop inside x is not counted.
  EXPECT_EQ(TripCountFromKind5Level(nest, 4), 15);
  // Loop 0 lies inside the "produce" loop at index 1.
  EXPECT_EXIT(TripCountFromKind5Level(nest, 0), ExitedWithCode(1),
              "^Internal error");
  EXPECT_EXIT(TripCountFromKind5Level(Nest({Loop("z", 0, 8, 1, true)}), 0),
              ExitedWithCode(1), "^Internal error");

  // x ends at 8 on the last run of y: counted with y in the range, dropped
  // when y lies outside it.
  Loop shortened = Marked(Loop("x", 0, 12, 4, true), kProduceSlot);
  // The trigger counts outward from x, so 1 means y, at index 2 of the nest.
  shortened.alternate_end = AlternateEnd{8, {1}};
  const TensorTraversalLoops last_run =
      Nest({Loop("z", 0, 8, 1, true), shortened, Loop("y", 0, 10, 2, true)});
  EXPECT_EQ(TripCountFromKind5Level(last_run, 2), 3);
  // Four runs of y make 3 trips of x and the last makes 2: 4 * 3 + 2 = 14.
  EXPECT_EQ(TripCountFromKind5Level(last_run, 3), 14);
}

TEST(TtuConfigLoopsTest, LoopsAndSyncProducers) {
  isa::TtuConfigProto config;
  config.set_base_address(64);
  isa::TtuLoopProto* z = config.add_loops();
  z->set_name("z");
  z->set_limit(12);
  z->set_step(4);
  z->set_computes_address(true);
  isa::TtuLoopProto* y = config.add_loops();
  y->set_name("y");
  y->set_limit(2);
  y->set_step(1);
  TensorTraversalLoops loops = LoopsFromTtuConfig(config);
  EXPECT_EQ(loops.base, 64);
  ASSERT_EQ(loops.size(), 2);
  // The config's limit is the last value walked, not an exclusive end: 12 + 4 = 16, four trips.
  EXPECT_EQ(loops.At(0).end, 16);
  EXPECT_EQ(loops.At(0).Trip(), 4);
  EXPECT_FALSE(loops.At(1).addressed);
  EXPECT_FALSE(loops.At(0).alternate_end.has_value());
  // Loop 1 becomes the trigger for a shorter last run of loop 0. The inner limit is inclusive too,
  // so the alternate end is 4 + 4 = 8.
  config.set_last_iteration_loop_index(1);
  config.set_last_iteration_inner_limit(4);
  loops = LoopsFromTtuConfig(config);
  ASSERT_TRUE(loops.At(0).alternate_end.has_value());
  EXPECT_EQ(loops.At(0).alternate_end->end, 8);
  EXPECT_EQ(loops.At(0).alternate_end->trigger_loops,
            (std::vector<int32_t>{1}));
  // A config without loops is fatal, not an empty nest.
  config.clear_loops();
  EXPECT_EXIT(LoopsFromTtuConfig(config), ExitedWithCode(1), "^Internal error");

  isa::TtuConfigProto producers;
  // Setting entry 2 of an empty list must also create entries 0 and 1, explicitly disabled and
  // with loop index 0, so that an entry's position stays its number.
  SetTtuConfigPart6Entry(2, 7, producers);
  ASSERT_EQ(producers.sync_producers_size(), 3);
  for (int i : {0, 1}) {
    EXPECT_TRUE(producers.sync_producers(i).has_enabled());
    EXPECT_FALSE(producers.sync_producers(i).enabled());
    EXPECT_EQ(producers.sync_producers(i).producer_loop_index(), 0);
  }
  EXPECT_TRUE(producers.sync_producers(2).enabled());
  EXPECT_EQ(producers.sync_producers(2).producer_loop_index(), 7);
}

}  // namespace
}  // namespace korvex::tiles
