#include "tiles/lowering/loop_synchronization.h"

#include <vector>

#include "absl/strings/match.h"
#include "gtest/gtest.h"
#include "tiles/lowering/testing/lowering_graphs.h"
#include "tiles/tensor_graph/testing/regions.h"

namespace korvex::tiles {
namespace {

using model::Interval;
using testing::Nest;

std::vector<TensorTraversalLoops*> Ptrs(std::vector<TensorTraversalLoops>& v) {
  std::vector<TensorTraversalLoops*> p;
  for (auto& n : v) p.push_back(&n);
  return p;
}

int SyncDepth(const TensorTraversalLoops& nest) {
  const std::optional<int> sync = nest.FindLoopWithAttribute(kSyncSlot);
  return sync.has_value() ? nest.size() - 1 - *sync : -100;
}

TEST(SynchronizeLoopsTest, AgreeingNestsAreFoundBySearchAlone) {
  std::vector<TensorTraversalLoops> writers = {
      Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}})};
  std::vector<TensorTraversalLoops> readers = {
      Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}})};
  auto w = Ptrs(writers);
  auto r = Ptrs(readers);
  SynchronizeLoops(false, 16, Interval{0, 63}, w, r);
  EXPECT_EQ(writers[0].size(), 2);
  EXPECT_EQ(readers[0].size(), 2);
  EXPECT_EQ(SyncDepth(writers[0]), 0);
  EXPECT_EQ(SyncDepth(readers[0]), 0);
}

TEST(SynchronizeLoopsTest, ReadersOfFewerRows) {
  // The reader takes 2 of the writer's 4 rows of 16 bytes.
  struct Case {
    const char* name;
    bool partial;
    bool batches;      // an outer loop of two batches around the rows
    const char* sync;  // the writer's sync loop
  };
  const Case cases[] = {
      // The rows loop is the writer's outermost: synchronised there.
      {"partial reads", true, false, "y"},
      {"whole reads only", false, false, "y.outermost.sync"},
      // 4 rows against 4 x 2 trips outward: one level further out.
      {"partial reads inside batches", true, true, "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TensorTraversalLoops> writers = {
        c.batches ? Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}, {"b", 0, 128, 64}})
                  : Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}})};
    std::vector<TensorTraversalLoops> readers = {
        c.batches ? Nest({{"x", 0, 16, 1}, {"y", 0, 32, 16}, {"b", 0, 128, 64}})
                  : Nest({{"x", 0, 16, 1}, {"y", 0, 32, 16}})};
    auto w = Ptrs(writers);
    auto r = Ptrs(readers);
    SynchronizeLoops(c.partial, 16, Interval{0, c.batches ? 127 : 63}, w, r);
    const std::optional<int> sync = writers[0].FindLoopWithAttribute(kSyncSlot);
    ASSERT_TRUE(sync.has_value());
    EXPECT_EQ(writers[0].At(*sync).name, c.sync);
  }
}

TEST(SynchronizeLoopsTest, StepsFourAndSixAreEqualisedToTwelve) {
  std::vector<TensorTraversalLoops> writers = {
      Nest({{"w", 0, 4, 1}, {"wo", 0, 48, 4}})};
  std::vector<TensorTraversalLoops> readers = {
      Nest({{"r", 0, 6, 1}, {"ro", 0, 48, 6}})};
  auto w = Ptrs(writers);
  auto r = Ptrs(readers);
  SynchronizeLoops(false, 12, Interval{0, 47}, w, r);
  ASSERT_EQ(writers[0].size(), 3);
  ASSERT_EQ(readers[0].size(), 3);
  EXPECT_EQ(writers[0].AtDepth(0).name, "wo.equalize0");
  EXPECT_EQ(writers[0].AtDepth(0).step, 12);
  EXPECT_EQ(writers[0].AtDepth(1).Trip(), 3);
  EXPECT_EQ(readers[0].AtDepth(0).name, "ro.equalize0");
  EXPECT_EQ(readers[0].AtDepth(0).step, 12);
  EXPECT_EQ(readers[0].AtDepth(1).Trip(), 2);
  EXPECT_EQ(SyncDepth(writers[0]), 0);
  EXPECT_EQ(SyncDepth(readers[0]), 0);
}

TEST(SynchronizeLoopsTest, NoDepthPassesGivesAnOutermostSyncLoop) {
  std::vector<TensorTraversalLoops> writers = {
      Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}})};
  std::vector<TensorTraversalLoops> readers = writers;
  auto w = Ptrs(writers);
  auto r = Ptrs(readers);
  SynchronizeLoops(false, 100, Interval{0, 63}, w, r);
  for (const auto* nest : {&writers[0], &readers[0]}) {
    ASSERT_EQ(nest->size(), 3);
    EXPECT_EQ(nest->AtDepth(0).name, "y.outermost.sync");
    EXPECT_EQ(nest->AtDepth(0).Trip(), 1);
    EXPECT_EQ(SyncDepth(*nest), 0);
  }
}

// What keeps a depth from synchronising: the search ends above it and the
// nests meet in one outermost sync loop.
TEST(SynchronizeLoopsTest, DepthsThatDoNotMatch) {
  struct Case {
    const char* what;
    TensorTraversalLoops writer, reader;
    Interval bound;
    int32_t block;
  };
  const Case cases[] = {
      {"a read past what the writer writes",
       Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}}),
       Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}}, /*base=*/32),
       {0, 127},
       16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TensorTraversalLoops> writers = {c.writer};
    std::vector<TensorTraversalLoops> readers = {c.reader};
    auto w = Ptrs(writers);
    auto r = Ptrs(readers);
    SynchronizeLoops(false, c.block, c.bound, w, r);
    EXPECT_TRUE(absl::EndsWith(writers[0].AtDepth(0).name, ".outermost.sync"));
    EXPECT_EQ(SyncDepth(writers[0]), 0);
  }

  // With level attributes, a reader of fewer rows than the writer.
  TensorTraversalLoops nest;
  nest.AddLoop("z", 0, 16, 1, true);
  nest.At(0).SetTensorAttribute(kGenericSlot, Walks(0));
  nest.AddLoop("y", 0, 4, 1, true);
  nest.At(1).SetTensorAttribute(kGenericSlot, Walks(2));
  TensorTraversalLoops half = nest;
  half.At(1).end = 2;
  std::vector<TensorTraversalLoops> writers = {nest};
  std::vector<TensorTraversalLoops> readers = {half};
  auto w = Ptrs(writers);
  auto r = Ptrs(readers);
  SynchronizeLoops(false, 16, Interval{0, 63}, w, r);
  EXPECT_EQ(writers[0].size(), 3);
}

TEST(SynchronizeLoopsTest, AMergedLoopKeepsTheSyncLoopOutside) {
  // Every depth down to y passes; the merged z loop outside it takes the
  // sync.
  TensorTraversalLoops nest =
      Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}, {"z", 0, 128, 64}});
  nest.At(2).SetIntAttribute(kMergedSlot, 2);
  std::vector<TensorTraversalLoops> writers = {nest};
  std::vector<TensorTraversalLoops> readers = {nest};
  auto w = Ptrs(writers);
  auto r = Ptrs(readers);
  SynchronizeLoops(false, 16, Interval{0, 127}, w, r);
  EXPECT_EQ(SyncDepth(writers[0]), 0);
  EXPECT_EQ(SyncDepth(readers[0]), 0);
}

TEST(SynchronizeLoopsTest, LoopsThatCannotBeSplitAreNotEqualised) {
  // Steps 4 and 6 meet at 12, but the writer's 10 passes do not split into
  // threes, nor do 12 passes merged 8 at a time.
  auto writer = [](int32_t end, int32_t merged) {
    TensorTraversalLoops nest = Nest({{"w", 0, 4, 1}, {"wo", 0, end, 4}});
    if (merged > 0) nest.At(1).SetIntAttribute(kMergedSlot, merged);
    return nest;
  };
  for (const auto& [end, merged] : {std::pair{40, 0}, std::pair{48, 8}}) {
    SCOPED_TRACE(merged);
    std::vector<TensorTraversalLoops> writers = {writer(end, merged)};
    std::vector<TensorTraversalLoops> readers = {
        Nest({{"r", 0, 6, 1}, {"ro", 0, 48, 6}})};
    auto w = Ptrs(writers);
    auto r = Ptrs(readers);
    SynchronizeLoops(false, 12, Interval{0, 47}, w, r);
    for (const auto* nests : {&writers, &readers}) {
      for (const Loop& loop : (*nests)[0].loops) {
        EXPECT_FALSE(absl::StrContains(loop.name, ".equalize")) << loop.name;
      }
    }
  }
}

TEST(SynchronizeLoopsTest, LevelAttributesCountElements) {
  TensorTraversalLoops nest;
  nest.AddLoop("z", 0, 16, 1, true);
  nest.At(0).SetTensorAttribute(kGenericSlot, Walks(0));
  nest.AddLoop("y", 0, 4, 1, true);
  nest.At(1).SetTensorAttribute(kGenericSlot, Walks(2));
  std::vector<TensorTraversalLoops> writers = {nest};
  std::vector<TensorTraversalLoops> readers = {nest};
  auto w = Ptrs(writers);
  auto r = Ptrs(readers);
  // 64 elements over 4 iterations of y: 16 per sync block.
  SynchronizeLoops(false, 16, Interval{0, 63}, w, r);
  EXPECT_EQ(SyncDepth(writers[0]), 0);
  EXPECT_EQ(writers[0].size(), 2);
}

TEST(SynchronizeLoopsDeathTest, BrokenPreconditions) {
  std::vector<TensorTraversalLoops> writers = {
      Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}})};
  writers[0].AtDepth(0).SetIntAttribute(kSyncSlot);
  std::vector<TensorTraversalLoops> readers = {
      Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}})};
  auto w = Ptrs(writers);
  auto r = Ptrs(readers);
  // The depth is taken from the writer, whose loop is marked already.
  EXPECT_EXIT(SynchronizeLoops(false, 16, Interval{0, 63}, w, r),
              ::testing::ExitedWithCode(1), "");

  // One nest with tensor attributes, one without.
  std::vector<TensorTraversalLoops> level = {Nest({{"x", 0, 16, 1}})};
  level[0].At(0).SetTensorAttribute(kGenericSlot, Walks(0));
  std::vector<TensorTraversalLoops> bytes = {Nest({{"x", 0, 16, 1}})};
  auto lw = Ptrs(level);
  auto br = Ptrs(bytes);
  EXPECT_EXIT(SynchronizeLoops(false, 1, Interval{0, 15}, lw, br),
              ::testing::ExitedWithCode(1), "");
}

// A writer over `blocks` sync blocks of 16 bytes, and readers each over
// the blocks [first, last], with their sync loops marked.
struct FifoCase {
  std::vector<TensorTraversalLoops> writers;
  std::vector<TensorTraversalLoops> readers;
};
FifoCase SyncedBlocks(int32_t blocks, std::vector<Interval> reads) {
  FifoCase c;
  c.writers.push_back(Nest({{"x", 0, 16, 1}, {"b", 0, 16 * blocks, 16}}));
  for (const Interval& r : reads) {
    c.readers.push_back(
        Nest({{"x", 0, 16, 1}, {"b", 16 * r.first, 16 * (r.last + 1), 16}}));
  }
  for (auto* list : {&c.writers, &c.readers}) {
    for (auto& nest : *list) nest.At(1).SetIntAttribute(kSyncSlot);
  }
  return c;
}

TEST(InsertFifoLoopsTest, Examples) {
  struct Case {
    int32_t blocks;
    std::vector<Interval> reads;
    int32_t memory_type;
    int32_t entry_size;  // 0: no FIFO
  };
  for (const Case& c : {
           // [0:7] read as [0:3] then [4:7].
           Case{8, {{0, 3}, {4, 7}}, 10, 1},
           // Two blocks read once in order: E = 1 is odd, no FIFO.
           Case{2, {{0, 1}}, 10, 0},
           // A narrow object read twice alike counts one read...
           Case{4, {{0, 3}, {0, 3}}, 10, 1},
           // ...a type-7 object counts both and keeps its extent.
           Case{4, {{0, 3}, {0, 3}}, 7, 0},
           // A second reader that starts over needs the whole extent...
           Case{8, {{0, 7}, {0, 3}}, 7, 0},
           // ...or, reading from the start again after four blocks, entries
           // of two blocks.
           Case{8, {{0, 3}, {0, 7}}, 7, 2},
           // Blocks never read by the end of the reads widen the entry.
           Case{16, {{0, 3}, {2, 5}}, 7, 5},
           // Wide memory counts a repeated read once too.
           Case{4, {{0, 3}, {0, 3}}, 8, 1},
           // Entries of 4 and 5 would split the second read off an entry
           // start: 6.
           Case{16, {{0, 5}, {3, 8}}, 7, 6},
       }) {
    FifoCase nests = SyncedBlocks(c.blocks, c.reads);
    auto w = Ptrs(nests.writers);
    auto r = Ptrs(nests.readers);
    const std::optional<Fifo> fifo = ChooseFifo(c.memory_type, w, r);
    if (c.entry_size == 0) {
      EXPECT_FALSE(fifo.has_value()) << FifoToString(*fifo);
      continue;
    }
    ASSERT_TRUE(fifo.has_value());
    EXPECT_EQ(fifo->num_entries, 2);
    EXPECT_EQ(fifo->entry_size, c.entry_size);
  }
}

TEST(InsertFifoLoopsTest, TheBaseStartsAtTheLowestAddress) {
  // Blocks 2 to 9 of 16 bytes, read in two halves: the write bound starts
  // at block 2, the lowest address is 32.
  std::vector<TensorTraversalLoops> writers = {
      Nest({{"x", 0, 16, 1}, {"b", 32, 160, 16}})};
  std::vector<TensorTraversalLoops> readers = {
      Nest({{"x", 0, 16, 1}, {"b", 32, 96, 16}}),
      Nest({{"x", 0, 16, 1}, {"b", 96, 160, 16}})};
  for (auto* list : {&writers, &readers}) {
    for (auto& nest : *list) nest.At(1).SetIntAttribute(kSyncSlot);
  }
  auto w = Ptrs(writers);
  auto r = Ptrs(readers);
  const std::optional<Fifo> fifo = ChooseFifo(10, w, r);
  ASSERT_TRUE(fifo.has_value());
  EXPECT_EQ(fifo->base, 2 + 32);

  // Element loops (with access records) start the FIFO at the first block
  // written, 2.
  for (auto* list : {&writers, &readers}) {
    for (auto& nest : *list) {
      nest.At(0).SetTensorAttribute(kGenericSlot, Walks(0));
      nest.At(1).SetTensorAttribute(kGenericSlot, Walks(1));
    }
  }
  readers.pop_back();
  r = Ptrs(readers);
  const std::optional<Fifo> level = ChooseFifo(10, w, r);
  ASSERT_TRUE(level.has_value());
  EXPECT_EQ(level->base, 2);
}

TEST(InsertFifoLoopsTest, MarksTheEntryLoops) {
  FifoCase nests = SyncedBlocks(8, {{0, 3}, {4, 7}});
  auto w = Ptrs(nests.writers);
  auto r = Ptrs(nests.readers);
  TensorGraph graph("g");
  const TensorGraphObject* object =
      graph.AddObject(1, testing::Boxed(1, 1, 8, 16), testing::NarrowAt(0, 0));
  InsertFifoLoops(*object, w, r);
  for (const auto* list : {&nests.writers, &nests.readers}) {
    for (const TensorTraversalLoops& nest : *list) {
      // Entries of one block: the sync loop is the entry loop.
      EXPECT_EQ(nest.FindLoopWithAttribute(kFifoEntrySlot), 1);
      EXPECT_TRUE(nest.At(1).Has(kDoubleSlot));
      EXPECT_EQ(nest.base, 0);
    }
  }
}

TEST(InsertFifoLoopsTest, EntriesOfSeveralBlocksSplitTheSyncLoop) {
  TensorTraversalLoops nest =
      Nest({{"x", 0, 16, 1}, {"b", 0, 256, 16}, {"rep", 0, 3, 1}});
  nest.At(1).SetIntAttribute(kSyncSlot);
  nest.At(2).addressed = false;
  InsertFifoLoop(Fifo{2, 2, 0}, /*is_reader=*/false, false, nest);
  ASSERT_EQ(nest.size(), 4);
  EXPECT_EQ(nest.At(2).name, "b.fifo_entry");
  EXPECT_EQ(nest.At(2).step, 32);
  EXPECT_TRUE(nest.At(2).Has(kFifoEntrySlot));
  EXPECT_TRUE(nest.At(1).Has(kSyncSlot));
  EXPECT_TRUE(nest.At(3).Has(kNoIncrementSlot));

  // A reader starting 64 bytes into the FIFO moves that into its sync loop.
  TensorTraversalLoops reader = Nest({{"x", 0, 16, 1}, {"b", 0, 64, 16}});
  reader.base = 64;
  reader.At(1).SetIntAttribute(kSyncSlot);
  InsertFifoLoop(Fifo{2, 1, 0}, /*is_reader=*/true, false, reader);
  EXPECT_EQ(reader.base, 0);
  EXPECT_EQ(reader.At(1).begin, 64);
  EXPECT_EQ(reader.At(1).end, 128);
}

}  // namespace
}  // namespace korvex::tiles
