/*
 * Builds small tensor graphs and buffer views by hand, asks the broadcast and scatter planners for
 * their moves, and compares names, tiles, pass counts and reader waits with values worked out from
 * the built shapes. Graph tests add objects and moves to a GraphFixture first and create the
 * planner afterwards, over pointers to the fixture's chip, parallelism and graph, so the fixture
 * has to outlive the planner. The order of building matters: several expectations take the graph's
 * first object or first node to be the first source and its send, and tied sources keep graph
 * order. Unusable input shows up in two ways, as an error status from a planner or as a process
 * exit with code 1.
 */
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codegen/movement/broadcast_move_planner.h"
#include "codegen/movement/buffer_broadcast_planner.h"
#include "codegen/movement/object_memory_buffer.h"
#include "codegen/movement/scatter_move_planner.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/sync/parallelism.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::codegen {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using tiles::Loop;
using tiles::MemoryLocation;
using tiles::TensorGraph;
using tiles::TensorGraphMove;
using tiles::TensorGraphObject;
using tiles::TensorTraversalLoops;
using tiles::testing::Boxed;

// A tile's walk of 16-byte rows [first, last) of a tensor: z innermost,
// then the rows, outermost.
TensorTraversalLoops Rows(int32_t first, int32_t last) {
  // Index 0 is the z loop and index 1 the row loop, and tests rely on that when they put
  // attributes on loops[1]. Rows(4, 8) walks z over 0, 4, 8, 12 inside y from 64 up to 128 in
  // steps of 16: four passes of each, sixteen in all.
  TensorTraversalLoops loops;
  loops.loops.push_back(Loop("z", 0, 16, 4, true));
  loops.loops.push_back(Loop("y", first * 16, last * 16, 16, true));
  return loops;
}

// The same over wide rows of `row` bytes.
TensorTraversalLoops WideRows(int32_t rows, int32_t row = 256) {
  // The z step equals the z end, so z makes a single pass and the row loop alone gives the trip
  // count. WideRows(8) runs y from 0 to 2048 in steps of 256, eight passes.
  TensorTraversalLoops loops;
  loops.loops.push_back(Loop("z", 0, row, row, true));
  loops.loops.push_back(Loop("y", 0, rows * row, row, true));
  return loops;
}

// The passes of every loop of a nest.
int64_t Passes(const tiles::LoopNest& nest) {
  // Starts at 1 so that a nest without loops counts as one pass. Trip counts multiply because the
  // loops are nested.
  int64_t passes = 1;
  for (int i = 0; i < nest.size(); ++i) passes *= nest.TripCount(i);
  return passes;
}

// The default address is 0, so the sources of different tiles differ only in their tile.
MemoryLocation Narrow(int32_t row, int32_t column, int32_t address = 0) {
  return tiles::testing::NarrowAt(row, column, address);
}

// A ring object lies on no tile, hence the empty first field. The 11 equals kRingMemoryType, and
// this memory type is what makes a move from or to the object a ring move.
MemoryLocation Ring() { return MemoryLocation{std::nullopt, {}, 11, 0, 0}; }

// Ring broadcasts built object by object: each source sends into a ring
// object of its own, whose consumers write narrow-memory targets.
struct GraphFixture {
  // The parallelism is derived from the chip, so the chip must be initialized first; members
  // initialize in the order of their declaration, not of this list.
  GraphFixture()
      : chip(isa::testing::FirstGenerationChip()),
        parallelism(chip, ParallelismOptions()),
        graph("broadcast") {}

  // A source object on `tile` and its ring move; returns the ring object.
  TensorGraphObject* Source(tiles::TileCoord tile, int32_t rows = 4) {
    // The source object goes in before the ring object. When this is the first call on a fixture,
    // graph.objects().front() is therefore the source object and graph.nodes().front() its send,
    // which several tests use to reach them again.
    TensorGraphObject* source = graph.AddObject(
        1, Boxed(1, rows, 1, 16), Narrow(tile.first, tile.second));
    TensorGraphObject* ring = graph.AddObject(1, Boxed(1, rows, 1, 16), Ring());
    TensorGraphMove* send =
        graph.AddMove(tiles::TensorTransform(), source, ring);
    // The reading and the writing side get the same walk, since the ring object has the shape of
    // the source. The reader side is the one GraphSourceMove turns into the send's nest.
    send->inputs[0].loops = Rows(0, rows);
    send->outputs[0].loops = Rows(0, rows);
    return ring;
  }
  // A consumer of `ring` writing rows [first, last) of `target`.
  TensorGraphMove* Consumer(TensorGraphObject* ring, TensorGraphObject* target,
                            int32_t first, int32_t last) {
    TensorGraphMove* take =
        graph.AddMove(tiles::TensorTransform(), ring, target);
    // The ring object is read from its own row 0, wherever the rows land in the target. With first
    // 4 and last 8, the consumer reads ring rows 0 to 3 and writes target rows 4 to 7.
    take->inputs[0].loops = Rows(0, last - first);
    take->outputs[0].loops = Rows(first, last);
    return take;
  }
  // Address 256 lies beyond the 64 bytes that a default source takes at address 0, so a tile can
  // hold both. The 7 is the allocation id the scatter test expects back. Eight rows leave room for
  // the four rows of two default sources.
  TensorGraphObject* Target(tiles::TileCoord tile, int32_t rows = 8) {
    return graph.AddObject(1, Boxed(1, rows, 1, 16),
                           Narrow(tile.first, tile.second, 256), 7);
  }

  // Keep the chip above the parallelism: the constructor of the second reads the first.
  ChipConfig chip;
  Parallelism parallelism;
  TensorGraph graph;
};

// Keeps the planner's order, so comparing with ElementsAre checks the order of the moves as well
// as their names.
std::vector<std::string> Names(const std::vector<TileMove>& moves) {
  std::vector<std::string> names;
  for (const TileMove& move : moves) names.push_back(move.name);
  return names;
}

// Intervals include both ends: the region's 8 elements along z give [0, 7] and its 3 along x give
// [0, 2].
TEST(MovePlannerTest, ObjectBuffersFollowElementSizeAndRegion) {
  const ChipConfig chip = isa::testing::FirstGenerationChip();
  TensorGraph graph("g");
  struct Case {
    int32_t element_size;
    int32_t data_type;
    int32_t element_bytes;
  };
  // Sizes 4, 2 and 1 each have a data type of their own. Size 3 has none and falls back to type 0
  // with one-byte elements, the same result as size 1.
  for (const Case& c :
       {Case{4, 2, 4}, Case{2, 1, 2}, Case{1, 0, 1}, Case{3, 0, 1}}) {
    SCOPED_TRACE(c.element_size);
    const TensorGraphObject* object =
        graph.AddObject(c.element_size, Boxed(1, 2, 3, 8), Narrow(0, 0, 64));
    const model::MemoryBuffer buffer = ObjectMemoryBuffer(chip, *object);
    EXPECT_EQ(buffer.data_type, c.data_type);
    EXPECT_EQ(buffer.element_bytes, c.element_bytes);
    EXPECT_EQ(buffer.row_width, chip.tile_config().narrow_memory_row_bytes());
    EXPECT_EQ(buffer.byte_address, 64);
    EXPECT_EQ(buffer.slice().box.z, (model::Interval{0, 7}));
    EXPECT_EQ(buffer.allocated().box.x, (model::Interval{0, 2}));
  }
  // A view of part of the allocation: the slice is the region's, the
  // allocation the box's.
  model::Region part = Boxed(1, 2, 3, 8);
  // Only the segments of z are narrowed, to 2 through 5, while the box stays at its full 8
  // elements. That difference lets the checks below tell the slice from the allocation.
  part.z.segments = {model::IndexSegment{false, 2, 5}};
  const model::MemoryBuffer view =
      ObjectMemoryBuffer(chip, *graph.AddObject(1, part, Narrow(0, 0, 64)));
  EXPECT_EQ(view.slice().box.z, (model::Interval{2, 5}));
  EXPECT_EQ(view.allocated().box.z, (model::Interval{0, 7}));
  // An invalid region: empty boxes, the address kept.
  model::Region empty = Boxed(1, 1, 1, 1);
  empty.z = model::IndexRange();
  const model::MemoryBuffer none =
      MakePlainMemoryBuffer(4, 0, model::RegionWithoutBox(empty), 12);
  EXPECT_TRUE(none.slice().box.z.empty());
  EXPECT_TRUE(none.allocated().box.z.empty());
  EXPECT_EQ(none.byte_address, 12);
  // A valid region without its box cannot be placed.
  EXPECT_EXIT(
      (void)MakePlainMemoryBuffer(4, 0, tiles::testing::Plain(1, 1, 1, 4), 0),
      ExitedWithCode(1), "");
}

// Every case gets a fresh fixture, so objects of one graph cannot leak into the next. The whole
// status is compared, code and message, which pins down which rule is reported.
TEST(MovePlannerTest, ValidationReportsTheFirstBrokenRule) {
  struct Case {
    std::string name;
    std::function<void(GraphFixture&)> build;
    std::string error;  // empty: valid
  };
  const std::vector<Case> cases = {
      {"no ring move",
       [](GraphFixture& f) {
         // With no move at all the graph has neither source nor target objects, and the status
         // names the targets.
         f.Target({0, 0});
       },
       "empty target objects"},
      {"two ring readers",
       [](GraphFixture& f) {
         TensorGraphObject* ring = f.Source({0, 0});
         f.Consumer(ring, f.Target({0, 1}), 0, 4);
         // A second ring move reads the same source object.
         TensorGraphObject* again =
             f.graph.AddObject(1, Boxed(1, 4, 1, 16), Ring());
         // The front object is the source, because Source adds it first. It now feeds two ring
         // moves, so no single send can be chosen for it.
         f.graph.AddMove(tiles::TensorTransform(),
                         f.graph.objects().front().get(), again);
       },
       "source objects have non-unique reader moves"},
      {"targets of two shapes",
       [](GraphFixture& f) {
         TensorGraphObject* ring = f.Source({0, 0});
         // The two targets differ only in their row count, eight against four; both consumers
         // write the same four rows.
         f.Consumer(ring, f.Target({0, 1}, 8), 0, 4);
         f.Consumer(ring, f.Target({0, 2}, 4), 0, 4);
       },
       "All target objects must have the same shape."},
      {"one source, a local reader too",
       [](GraphFixture& f) {
         TensorGraphObject* ring = f.Source({0, 0});
         f.Consumer(ring, f.Target({0, 1}), 0, 4);
         TensorGraphObject* copy =
             f.graph.AddObject(1, Boxed(1, 4, 1, 16), Narrow(0, 0, 512));
         // The copy goes from narrow memory to narrow memory and touches no ring object, so the
         // source still has exactly one ring reader and the graph stays valid.
         f.graph.AddMove(tiles::TensorTransform(),
                         f.graph.objects().front().get(), copy);
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GraphFixture f;
    c.build(f);
    const auto planner =
        CreateTensorGraphBroadcastPlanner(&f.chip, &f.parallelism, &f.graph);
    // Success has no message to compare, so valid cases check ok() and print the status if it is
    // an error.
    if (c.error.empty()) {
      EXPECT_TRUE(planner.ok()) << planner.status();
    } else {
      EXPECT_EQ(planner.status(), absl::InvalidArgumentError(c.error));
    }
  }
}

// One source feeds consumers on two tiles, neither of them its own. This gives one send, two
// receives and no tile that both sends and receives.
TEST(MovePlannerTest, GraphBroadcastTilesAndMoves) {
  GraphFixture f;
  TensorGraphObject* ring = f.Source({0, 0});
  TensorGraphMove* first = f.Consumer(ring, f.Target({0, 1}), 0, 4);
  TensorGraphMove* second = f.Consumer(ring, f.Target({1, 0}), 0, 4);
  auto planner =
      CreateTensorGraphBroadcastPlanner(&f.chip, &f.parallelism, &f.graph);
  ASSERT_TRUE(planner.ok()) << planner.status();
  const TensorGraphBroadcastPlanner& p = **planner;
  EXPECT_THAT(p.SourceTiles(), ElementsAre(TileCoord{0, 0}));
  EXPECT_THAT(p.TargetTiles(), ElementsAre(TileCoord{0, 1}, TileCoord{1, 0}));
  const absl::StatusOr<TileMove> send = p.MakeSourceMove({0, 0});
  ASSERT_TRUE(send.ok());
  // The send is the first node of the graph because Source ran before either Consumer call; its id
  // completes the move's name.
  EXPECT_EQ(send->name, "::from_Tile[0][0]::tmov" +
                            std::to_string(f.graph.nodes().front()->id()));
  const auto receives = p.MakeTargetMoves({0, 0});
  ASSERT_TRUE(receives.ok());
  // Each receive is named after the tile its consumer writes to and then the consumer itself. The
  // list follows the consumers, not the source tile passed in.
  EXPECT_THAT(Names(*receives),
              ElementsAre("::to_Tile[0][1]::" + first->Name(),
                          "::to_Tile[1][0]::" + second->Name()));
  EXPECT_EQ((*receives)[1].tile, (TileCoord{1, 0}));
  // No consumer carries a sync loop: no reader to tell.
  EXPECT_TRUE((*receives)[0].reader_syncs.empty());
  // The source does not receive: no merged receive.
  EXPECT_FALSE(p.CanMergeTargetMoves());
}

TEST(MovePlannerTest, RingObjectWithoutConsumersPlansNoReceive) {
  GraphFixture f;
  f.Source({0, 0});
  // Constructing the planner directly goes around CreateTensorGraphBroadcastPlanner, which hands
  // back this validation error in place of a planner. The receives can then be asked for on the
  // rejected graph, where the answer is an empty list and not an error.
  const TensorGraphBroadcastPlanner broadcast(&f.chip, &f.parallelism,
                                              &f.graph);
  EXPECT_EQ(broadcast.Validate(),
            absl::InvalidArgumentError("empty target objects"));
  EXPECT_TRUE(broadcast.MakeTargetMoves({0, 0})->empty());
  const TensorGraphScatterPlanner scatter(&f.chip, &f.parallelism, &f.graph);
  EXPECT_TRUE(scatter.MakeTargetMoves({0, 0})->empty());
}

// Two sources each send four rows of one eight-row target on every tile
// of row 0; `first_rows` gives the rows the first-built source fills.
// With `decoy`, the first-built source's first consumer writes rows
// [8, 12) of a target on tile (1, 0), which sorts that source last.
struct MergeFixture : GraphFixture {
  MergeFixture(int32_t first_rows_begin, bool decoy) {
    // The two sources share the eight rows: when the first takes [0, 4) the second begins at 4,
    // and when the first takes [4, 8) the second begins at 0.
    const int32_t second_rows_begin = 4 - first_rows_begin;
    TensorGraphObject* a = Source({0, 0});
    TensorGraphObject* b = Source({0, 1});
    // Must come before the loop. A source is ordered by the first row of its first consumer, so a
    // decoy added later would leave the order unchanged.
    if (decoy) Consumer(a, Target({1, 0}), 8, 12);
    // Both source tiles also get a target that takes rows from both sources. A merged receive
    // needs the sources to be receivers too.
    for (int32_t column = 0; column < 2; ++column) {
      TensorGraphObject* target = Target({0, column});
      Consumer(a, target, first_rows_begin, first_rows_begin + 4);
      Consumer(b, target, second_rows_begin, second_rows_begin + 4);
    }
  }
};

TEST(MovePlannerTest, MergedReceiveFollowsSourceOrder) {
  // The first consumer's first row orders the sources; [0,4)+[4,8) merge
  // only in that order.
  for (int32_t begin : {0, 4}) {
    SCOPED_TRACE(begin);
    MergeFixture decoyed(begin, true);
    auto sorted_last = CreateTensorGraphBroadcastPlanner(
        &decoyed.chip, &decoyed.parallelism, &decoyed.graph);
    ASSERT_TRUE(sorted_last.ok()) << sorted_last.status();
    // With begin 0 the decoy gives the first source key 8 against the second's 4, so the pieces
    // come as [4, 8) then [0, 4) and do not join. With begin 4 the keys are 8 and 0, the pieces
    // come as [0, 4) then [4, 8), and they do.
    EXPECT_EQ((*sorted_last)->CanMergeTargetMoves(), begin == 4);

    // Without the decoy the keys are the real first rows, 0 and 4 in one order or the other.
    // Sorting puts [0, 4) first for both values of begin, even when the source filling it was
    // built second.
    MergeFixture f(begin, false);
    auto planner =
        CreateTensorGraphBroadcastPlanner(&f.chip, &f.parallelism, &f.graph);
    ASSERT_TRUE(planner.ok()) << planner.status();
    ASSERT_TRUE((*planner)->CanMergeTargetMoves());
    const absl::StatusOr<TileMove> merged =
        (*planner)->MakeMergedTargetMove({}, false);
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(merged->name, "::merged_ring_to_narrow_Tile[0][0]");
    // The merged receive covers rows [0, 8) and a single one covers four rows. Comparing the ratio
    // keeps the check independent of how many passes the chip needs for a row.
    EXPECT_EQ(
        Passes(merged->loop_nest),
        2 * Passes((*planner)->MakeTargetMoves({0, 0})->front().loop_nest));
  }
}

TEST(MovePlannerTest, TraversalsMergeOnlyWhenTheyContinue) {
  struct Case {
    TensorTraversalLoops second;
    bool merges;
  };
  // Starts where Rows(0, 4) ends, at 64, but strides 32 instead of 16, and one loop cannot change
  // its step midway.
  TensorTraversalLoops other_step = Rows(4, 8);
  other_step.loops[1].step = 32;
  // Here the outer loops would join, but z makes two passes instead of four. Everything inside the
  // outermost loop has to be equal.
  TensorTraversalLoops other_inner = Rows(4, 8);
  other_inner.loops[0].end = 8;
  // Rows(5, 8) starts at 80 while Rows(0, 4) ends at 64; the gap of one row is enough to refuse
  // the merge.
  for (const Case& c : {Case{Rows(4, 8), true}, Case{Rows(5, 8), false},
                        Case{other_step, false}, Case{other_inner, false}}) {
    const std::optional<TensorTraversalLoops> merged =
        MergeAdjacentTraversals(Rows(0, 4), c.second);
    ASSERT_EQ(merged.has_value(), c.merges) << c.second.ToString();
    // The merged loop takes over the end of the second traversal, 128, instead of its own 64.
    if (c.merges) EXPECT_EQ(merged->loops[1].end, 8 * 16);
  }

  // FIFO entries on both outer loops: the second must start where the four
  // passes of the first end.
  const auto entries = [](int32_t first, int32_t last, int32_t entry) {
    // Sets the entry at which the outer loop starts; each pass of that loop then moves on by one
    // entry.
    TensorTraversalLoops loops = Rows(first, last);
    loops.loops[1].SetIntAttribute(tiles::kFifoEntrySlot, entry);
    return loops;
  };
  // The first starts at entry 2 and makes four passes, so the next free entry is 6. A second
  // traversal starting at 6 continues it, while one starting at 2 is refused although its rows do
  // continue.
  EXPECT_TRUE(MergeAdjacentTraversals(entries(0, 4, 2), entries(4, 8, 6)));
  EXPECT_FALSE(MergeAdjacentTraversals(entries(0, 4, 2), entries(4, 8, 2)));

  // An inner loop whose pass ends early on the outer loop's last pass
  // cannot be extended past it.
  TensorTraversalLoops early = Rows(0, 4);
  // On the last pass of loop 1, z stops at 8 instead of 16. In a merged loop the last pass would
  // be the final row of the second traversal, so row 3 of the first would wrongly run its full
  // length. Equal alternate ends on both traversals do not help.
  early.loops[0].alternate_end = tiles::AlternateEnd{8, {1}};
  TensorTraversalLoops early_next = Rows(4, 8);
  early_next.loops[0].alternate_end = early.loops[0].alternate_end;
  EXPECT_FALSE(MergeAdjacentTraversals(early, early_next));
}

TEST(MovePlannerTest, TiedSourcesPlanTheSameOnEveryRun) {
  // Each call builds its own graph, so an order that depended on where objects happen to lie in
  // memory could differ between the two calls.
  const auto plan = [] {
    GraphFixture f;
    std::vector<std::string> names;
    for (int32_t column = 0; column < 4; ++column) {
      TensorGraphObject* ring = f.Source({0, column});
      // Every first consumer writes from row 0: all keys tie.
      f.Consumer(ring, f.Target({1, column}), 0, 4);
    }
    auto planner =
        CreateTensorGraphBroadcastPlanner(&f.chip, &f.parallelism, &f.graph);
    KORVEX_CHECK(planner.ok());
    std::vector<int32_t> order;
    for (int32_t source : (*planner)->sorted_sources()) {
      // Ids are taken relative to the graph's first object, which makes the orders of two separate
      // graphs comparable whatever id each graph starts from.
      order.push_back(source - f.graph.objects().front()->id());
    }
    return order;
  };
  const std::vector<int32_t> first = plan();
  EXPECT_EQ(first, plan());
  // Ties keep graph order.
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end()));
}

// A consumer whose writer loop is the sync point of a double-buffered
// fifo entry, read by a compute that produces over two entries.
TEST(MovePlannerTest, DoubleBufferedReaderSyncsStepPerSource) {
  GraphFixture f;
  std::vector<TensorGraphMove*> consumers;
  TensorGraphObject* target = f.Target({0, 2});
  for (int32_t column = 0; column < 2; ++column) {
    TensorGraphObject* ring = f.Source({0, column});
    TensorGraphMove* take =
        f.Consumer(ring, target, 4 * column, 4 * column + 4);
    // The outer writer loop is the sync loop and double-buffered, which gives class 2. Its
    // starting entry is 0 for the first source and 4 for the second, matching the target rows [0,
    // 4) and [4, 8) they fill.
    Loop& outer = take->outputs[0].loops.loops[1];
    outer.SetIntAttribute(tiles::kSyncSlot);
    outer.SetIntAttribute(tiles::kDoubleSlot);
    outer.SetIntAttribute(tiles::kFifoEntrySlot, 4 * column);
    consumers.push_back(take);
  }
  tiles::TensorGraphCompute* reader = f.graph.AddCompute(1, false, false);
  reader->inputs[0].object = target;
  TensorTraversalLoops reads = Rows(0, 8);
  // An extra outermost loop runs over the two entries. With "produce" on the rows loop and "fifo
  // entry" on this one, the iterations counted between them are those of the rows loop alone, 8.
  reads.loops.push_back(Loop("entry", 0, 2, 1, false));
  reads.loops[1].SetIntAttribute(tiles::kProduceSlot);
  reads.loops[2].SetIntAttribute(tiles::kFifoEntrySlot);
  reader->inputs[0].loops = reads;
  // This object, on the same tile as the target, is the one placed on unit 3, the unit expected in
  // the updates below.
  reader->inputs[2].object = f.graph.AddObject(
      1, Boxed(1, 1, 1, 4), MemoryLocation{TileCoord{0, 2}, 3, 8, 0, 0});
  auto planner =
      CreateTensorGraphBroadcastPlanner(&f.chip, &f.parallelism, &f.graph);
  ASSERT_TRUE(planner.ok()) << planner.status();
  const int32_t repeat = 8;  // the rows loop's trip, produce to entry
  const std::vector<ReaderSyncUpdate> first =
      (*planner)->ReaderSyncUpdates(consumers[0]->id());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].flag, 21);
  EXPECT_EQ(first[0].unit, 3);
  EXPECT_EQ(first[0].traversal_class, 2);
  // The offset is the writer's starting entry less one, times the repeat count: (0 - 1) * 8 = -8
  // here, and (4 - 1) * 8 = 24 for the second source. The step is one entry's worth, 8.
  EXPECT_EQ(first[0].offset, -repeat);
  EXPECT_EQ(first[0].step, repeat);
  // The second source comes after the first's four entries.
  const std::vector<ReaderSyncUpdate> second =
      (*planner)->ReaderSyncUpdates(consumers[1]->id());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].offset, (4 - 1) * repeat);
}

// All the cases put their attributes on the outermost loop, so nothing lies outside the sync loop
// and its own trip count decides whether it runs once.
TEST(MovePlannerTest, TraversalClasses) {
  TensorTraversalLoops none = Rows(0, 4);
  TensorTraversalLoops double_buffered = Rows(0, 4);
  double_buffered.loops[1].SetIntAttribute(tiles::kSyncSlot);
  double_buffered.loops[1].SetIntAttribute(tiles::kDoubleSlot);
  // A single row makes the sync loop run once, which alone gives class 8; neither of the other
  // attributes is needed.
  TensorTraversalLoops once = Rows(0, 1);
  once.loops[1].SetIntAttribute(tiles::kSyncSlot);
  TensorTraversalLoops driver = Rows(0, 4);
  driver.loops[1].SetIntAttribute(tiles::kSyncSlot);
  driver.loops[1].SetIntAttribute(tiles::kInnermostTtuSlot);
  EXPECT_EQ(TraversalClassOfLoop(none), 0);
  EXPECT_EQ(TraversalClassOfLoop(double_buffered), 2);
  EXPECT_EQ(TraversalClassOfLoop(once), 8);
  EXPECT_EQ(TraversalClassOfLoop(driver), 1);
  // The loop syncs but runs four times, is not double and drives no innermost unit, so no class
  // applies and the process exits.
  TensorTraversalLoops unknown = Rows(0, 4);
  unknown.loops[1].SetIntAttribute(tiles::kSyncSlot);
  EXPECT_EXIT((void)TraversalClassOfLoop(unknown), ExitedWithCode(1), "");
}

TEST(MovePlannerTest, ScatterStagesThroughWideMemory) {
  GraphFixture f;
  TensorGraphObject* ring = f.Source({0, 0});
  // Nothing reads this target, so its record has no staging. The other target is read by a move
  // into wide memory and serves as the contrast.
  TensorGraphObject* plain = f.Target({0, 1});
  f.Consumer(ring, plain, 0, 4);
  TensorGraphObject* staged = f.Target({0, 2});
  f.Consumer(ring, staged, 0, 4);
  TensorGraphObject* wide = f.graph.AddObject(
      1, Boxed(1, 8, 1, 16), MemoryLocation{TileCoord{0, 2}, 1, 8, 0, 0});
  // Together with the move back below, this forms the chain that counts as a staging: narrow
  // target, wide object, narrow object, all on tile (0, 2).
  TensorGraphMove* to_wide =
      f.graph.AddMove(tiles::TensorTransform(), staged, wide);
  to_wide->inputs[0].loops = Rows(0, 8);
  to_wide->outputs[0].loops = WideRows(8);
  // Sync and innermost unit on the same loop give class 1. The reader out of wide memory is marked
  // the same way, so the test sees both sides of the class.
  to_wide->outputs[0].loops.loops[1].SetIntAttribute(tiles::kSyncSlot);
  to_wide->outputs[0].loops.loops[1].SetIntAttribute(tiles::kInnermostTtuSlot);
  TensorGraphObject* back =
      f.graph.AddObject(1, Boxed(1, 8, 1, 16), Narrow(0, 2, 1024));
  TensorGraphMove* to_narrow =
      f.graph.AddMove(tiles::TensorTransform(), wide, back);
  to_narrow->inputs[0].loops = WideRows(8);
  to_narrow->inputs[0].loops.loops[1].SetIntAttribute(tiles::kSyncSlot);
  to_narrow->inputs[0].loops.loops[1].SetIntAttribute(tiles::kInnermostTtuSlot);
  to_narrow->outputs[0].loops = Rows(0, 8);

  auto planner =
      CreateTensorGraphScatterPlanner(&f.chip, &f.parallelism, &f.graph);
  ASSERT_TRUE(planner.ok());
  EXPECT_TRUE((*planner)->IsSourceTile({0, 0}));
  EXPECT_FALSE((*planner)->IsSourceTile({0, 1}));
  EXPECT_TRUE((*planner)->IsTargetTile({0, 2}));
  const auto records = (*planner)->MakeTargetMoves({0, 0});
  ASSERT_TRUE(records.ok());
  // Records follow the order in which the consumers were added: the plain target on tile (0, 1)
  // first, the staged one on (0, 2) second.
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].destination_allocation_id, 7);
  EXPECT_FALSE((*records)[0].staging.has_value());
  ASSERT_TRUE((*records)[1].staging.has_value());
  const WideStaging& staging = *(*records)[1].staging;
  // The unit comes from the wide object's location, and the same number is expected again as the
  // unit of the wait below.
  EXPECT_EQ(staging.wide_unit, 1);
  EXPECT_EQ(staging.narrow_to_wide_source.name,
            "::narrow_to_wide_Tile[0][2]::" + to_wide->Name());
  EXPECT_EQ(staging.wide_to_narrow_destination.name,
            "::wide_to_narrow_Tile[0][2]::" + to_narrow->Name());
  // A class-1 writer into wide memory tells nobody; the class-1 reader
  // out of it waits one step behind.
  EXPECT_TRUE(staging.narrow_to_wide_destination.reader_syncs.empty());
  ASSERT_EQ(staging.wide_to_narrow_source.reader_syncs.size(), 1u);
  const ReaderSyncUpdate& sync = staging.wide_to_narrow_source.reader_syncs[0];
  EXPECT_EQ(sync.traversal_class, 1);
  EXPECT_EQ(sync.offset, 1);
  EXPECT_EQ(sync.step, 1);
  EXPECT_EQ(sync.unit, 1);

  {
    // Double-buffered into and out of wide memory, four produced rows per
    // half: the writer's readers wait a whole half behind, the reader out
    // of wide memory a half ahead.
    GraphFixture g;
    TensorGraphObject* from = g.Source({0, 0});
    TensorGraphObject* target = g.Target({0, 2});
    g.Consumer(from, target, 0, 4);
    // The rows loop makes four passes of 256 bytes and the loop around it two steps of 1024.
    // Counting from "produce" up to "fifo entry" gives 4, the size of both the step and the
    // offsets expected below.
    TensorTraversalLoops halves = WideRows(4);
    halves.loops.push_back(Loop("half", 0, 2 * 4 * 256, 4 * 256, true));
    halves.loops[1].SetIntAttribute(tiles::kProduceSlot);
    halves.loops[2].SetIntAttribute(tiles::kSyncSlot);
    halves.loops[2].SetIntAttribute(tiles::kDoubleSlot);
    halves.loops[2].SetIntAttribute(tiles::kFifoEntrySlot);
    TensorGraphObject* in_wide = g.graph.AddObject(
        1, Boxed(1, 8, 1, 16), MemoryLocation{TileCoord{0, 2}, 1, 8, 0, 0});
    TensorGraphMove* into =
        g.graph.AddMove(tiles::TensorTransform(), target, in_wide);
    into->inputs[0].loops = Rows(0, 8);
    into->outputs[0].loops = halves;
    TensorGraphMove* out = g.graph.AddMove(
        tiles::TensorTransform(), in_wide,
        g.graph.AddObject(1, Boxed(1, 8, 1, 16), Narrow(0, 2, 1024)));
    out->inputs[0].loops = halves;
    out->outputs[0].loops = Rows(0, 8);
    auto double_buffered =
        CreateTensorGraphScatterPlanner(&g.chip, &g.parallelism, &g.graph);
    ASSERT_TRUE(double_buffered.ok());
    const auto staged_records = (*double_buffered)->MakeTargetMoves({0, 0});
    ASSERT_TRUE(staged_records.ok());
    ASSERT_EQ(staged_records->size(), 1u);
    ASSERT_TRUE((*staged_records)[0].staging.has_value());
    const WideStaging& halves_staging = *(*staged_records)[0].staging;
    // The writer into wide memory and the reader out of it share one traversal, so only the sign
    // of the offset tells the two directions apart.
    for (const auto& [syncs, offset] :
         {std::pair{halves_staging.narrow_to_wide_destination.reader_syncs, -4},
          std::pair{halves_staging.wide_to_narrow_source.reader_syncs, 4}}) {
      ASSERT_EQ(syncs.size(), 1u);
      EXPECT_EQ(syncs[0].traversal_class, 2);
      EXPECT_EQ(syncs[0].offset, offset);
      EXPECT_EQ(syncs[0].step, 4);
      EXPECT_EQ(syncs[0].unit, 1);
    }
  }

  // A narrow target read twice is not a staging.
  TensorGraphObject* twice =
      f.graph.AddObject(1, Boxed(1, 8, 1, 16), Narrow(0, 1, 2048));
  f.graph.AddMove(tiles::TensorTransform(), plain, twice);
  f.graph.AddMove(tiles::TensorTransform(), plain, twice);
  // A new planner is built over the graph as it now stands. Its construction still succeeds; the
  // process exits only when the receives are planned, and so only that call sits inside the death
  // check.
  TensorGraphScatterPlanner again(&f.chip, &f.parallelism, &f.graph);
  EXPECT_EXIT((void)again.MakeTargetMoves({0, 0}), ExitedWithCode(1), "");
}

// Buffer views: z [first, last] of a 64-byte narrow allocation.
model::MemoryBuffer Piece(int32_t first, int32_t last) {
  // The allocation stays at 64 one-byte elements while the slice says which of them a tile holds.
  // Passing a last below first, as in Piece(0, -1), yields an empty slice, which is how the views
  // below mark a tile that takes no part.
  model::TensorLayout box;
  box.box = {{0, 63}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
  model::MemoryBuffer buffer(4, 0, box);
  buffer.byte_address = 0;
  model::TensorLayout slice = box;
  slice.box.z =
      first <= last ? model::Interval{first, last} : model::kEmptyInterval;
  buffer.SetSlice(slice);
  return buffer;
}

TEST(MovePlannerTest, BufferBroadcastPlansOverlaps) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Rows of 32 bytes give 128 / 32 = 4 rows for a narrow transfer and 64 / 32 = 2 rows for the
  // 64-byte interconnect width.
  chip.mutable_tile_config()->set_narrow_memory_row_bytes(32);
  chip.mutable_tile_config()->set_narrow_transfer_bytes(128);
  chip.mutable_interconnect()->set_data_width_bits(64 * 8);
  const emit::BandwidthModeSelector route = MeshBandwidthMode(chip);
  EXPECT_EQ(route.normal_rows, 4);
  EXPECT_EQ(route.high_bandwidth_rows, 2);
  EXPECT_TRUE(route.enabled);
  ChipConfig odd = chip;
  // A width of 48 bytes is one and a half rows of 32, and the process exits.
  odd.mutable_interconnect()->set_data_width_bits(48 * 8);
  EXPECT_EXIT((void)MeshBandwidthMode(odd), ExitedWithCode(1), "");

  const ChipConfig first = isa::testing::FirstGenerationChip();
  const Parallelism parallelism(first, ParallelismOptions());
  // A view is asked about tiles of the whole group, so it has to answer for every tile; those
  // without data return an empty piece.
  const emit::TileView source = [](const TileCoord& t) {
    return t == TileCoord{0, 0} ? Piece(0, 31) : Piece(0, -1);
  };
  // Tiles (0, 1) and (1, 1) want z [16, 47]; it overlaps the piece in
  // [16, 31].
  const emit::TileView target = [](const TileCoord& t) {
    return t.second == 1 && t.first < 2 ? Piece(16, 47) : Piece(0, -1);
  };
  auto planner =
      CreateBufferBroadcastPlanner(&first, &parallelism, source, target);
  ASSERT_TRUE(planner.ok()) << planner.status();
  const BufferBroadcastPlanner& p = **planner;
  EXPECT_THAT(p.TargetTiles(), ElementsAre(TileCoord{0, 1}, TileCoord{1, 1}));
  EXPECT_EQ(p.FirstTargetTile(), (TileCoord{0, 1}));
  const auto moves = p.MakeTargetMoves({0, 0});
  ASSERT_TRUE(moves.ok());
  EXPECT_THAT(Names(*moves), ElementsAre("::to_Tile[0][1]", "::to_Tile[1][1]"));
  // Only the overlap's 16 bytes, four rows of four, are received.
  EXPECT_EQ(Passes((*moves)[0].loop_nest) * p.RowsPerIteration({0, 0}), 4);
  const absl::StatusOr<TileMove> send = p.MakeSourceMove({0, 0});
  ASSERT_TRUE(send.ok());
  EXPECT_EQ(send->name, "::from_Tile[0][0]");
  // A tile without source data sends nothing and receives nothing.
  EXPECT_EQ(p.MakeSourceMove({0, 1}).status(),
            absl::InternalError("source tile has no valid data to broadcast"));
  EXPECT_TRUE(p.MakeTargetMoves({0, 1})->empty());
  const absl::StatusOr<TileMove> merged =
      p.MakeMergedTargetMove({TileCoord{0, 0}}, true);
  ASSERT_TRUE(merged.ok());
  EXPECT_EQ(merged->name, "::to_Tile[0][0]");

  // Eight rows sent and eight wanted, two at a time, but the five rows
  // that overlap take one at a time.
  const emit::TileView shifted = [](const TileCoord& t) {
    return t == TileCoord{0, 1} ? Piece(12, 43) : Piece(0, -1);
  };
  auto overlapping =
      CreateBufferBroadcastPlanner(&chip, &parallelism, source, shifted);
  ASSERT_TRUE(overlapping.ok());
  EXPECT_EQ((*overlapping)->RowsPerIteration({0, 0}), 1);

  // Tile (0, 1) wants [16, 47] and tile (1, 1) wants [16, 48]. One extra element is enough for the
  // planner to be refused at creation.
  const emit::TileView differing = [](const TileCoord& t) {
    return t.second == 1 ? Piece(16, 47 + t.first) : Piece(0, -1);
  };
  EXPECT_EQ(
      CreateBufferBroadcastPlanner(&first, &parallelism, source, differing)
          .status(),
      absl::InvalidArgumentError(
          "If targets are not the same, cannot be broadcasted."));
  // Having no targets passes creation here, unlike in the graph planner, which reports empty
  // targets. A merged receive then has no range to cover, and asking for one ends the process.
  const emit::TileView nothing = [](const TileCoord&) { return Piece(0, -1); };
  auto empty =
      CreateBufferBroadcastPlanner(&first, &parallelism, source, nothing);
  ASSERT_TRUE(empty.ok());
  EXPECT_EXIT((void)(*empty)->MakeMergedTargetMove({TileCoord{0, 0}}, false),
              ExitedWithCode(1), "");
}

// One receive takes the pieces of all sources in turn (a contiguous
// broadcast): every source steps by the rows the receive takes per pass,
// also when one piece alone could move more rows a step than another.
TEST(MovePlannerTest, BufferBroadcastSourcesStepAlike) {
  ChipConfig chip = isa::testing::FirstGenerationChip();
  chip.mutable_tile_config()->set_narrow_memory_row_bytes(4);
  chip.mutable_tile_config()->set_narrow_transfer_bytes(4);
  chip.mutable_interconnect()->set_data_width_bits(64 * 8);
  const Parallelism parallelism(chip, ParallelismOptions());
  // The access bytes of a nest's steps.
  const auto step = [](const tiles::LoopNest& nest) {
    // Dereferences the attribute without a check, so it fits only nests that carry access bytes.
    return nest.AttributeValue(tiles::kAccessBytesKind)->value;
  };
  // The splits give pieces of 4 and 12 rows, 8 and 8, and 12 and 4, so the shorter piece is once
  // the first source's and once the second's, with an even split between them.
  for (const int32_t split : {16, 32, 48}) {
    SCOPED_TRACE(split);
    const emit::TileView source = [split](const TileCoord& t) {
      if (t == TileCoord{0, 0}) return Piece(0, split - 1);
      if (t == TileCoord{0, 1}) return Piece(split, 63);
      return Piece(0, -1);
    };
    // Both source tiles want all 64 bytes, so each one receives its own piece as well as the
    // other's.
    const emit::TileView target = [](const TileCoord& t) {
      return t.first == 0 && t.second < 2 ? Piece(0, 63) : Piece(0, -1);
    };
    auto planner =
        CreateBufferBroadcastPlanner(&chip, &parallelism, source, target);
    ASSERT_TRUE(planner.ok()) << planner.status();
    // Listed in the order of their pieces along z, so the merged receive takes [0, split) and then
    // [split, 64).
    const std::vector<TileCoord> sources = {{0, 0}, {0, 1}};
    const absl::StatusOr<TileMove> merged =
        (*planner)->MakeMergedTargetMove(sources, false);
    ASSERT_TRUE(merged.ok());
    for (const TileCoord& from : sources) {
      const absl::StatusOr<TileMove> send = (*planner)->MakeSourceMove(from);
      ASSERT_TRUE(send.ok());
      // The merged receive is one nest with one step, so each send is compared with it rather than
      // with the other send.
      EXPECT_EQ(step(send->loop_nest), step(merged->loop_nest)) << from.second;
    }
  }
}

}  // namespace
}  // namespace korvex::codegen
