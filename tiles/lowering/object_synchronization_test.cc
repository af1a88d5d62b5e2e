#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/lowering/testing/lowering_graphs.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::L;
using testing::Located;
using testing::MoveWith;
using testing::Nest;
using testing::Plain;

int SyncDepth(const TensorTraversalLoops& loops) {
  const std::optional<int> sync = loops.FindLoopWithAttribute(kSyncSlot);
  return sync.has_value() ? loops.size() - 1 - *sync : -1;
}

class ObjectSynchronizationTest : public ::testing::Test {
 protected:
  TensorGraphObject* Narrow(int32_t address, int32_t y = 2) {
    return graph_.AddObject(1, Boxed(1, y, 4, 16),
                            Located(10, address, 64 * y));
  }
  // A move over the whole 1 x y x 4 x 16 region, in element loops.
  TensorGraphMove* Copy(TensorGraphObject* from, TensorGraphObject* to,
                        int32_t y = 2) {
    AddRegionMove(graph_, from->id(), to->id(), Plain(1, y, 4, 16),
                  Plain(1, y, 4, 16), false);
    return graph_.nodes().back()->AsMove();
  }
  TensorGraphLowering& Lowering() {
    lowering_ = std::make_unique<TensorGraphLowering>(config_, &graph_);
    lowering_->EnsureDependencyAnalysis();
    return *lowering_;
  }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  TensorGraph graph_{"g"};
  std::unique_ptr<TensorGraphLowering> lowering_;
};

TEST_F(ObjectSynchronizationTest, WriterAndReaderMeetInATwoEntryFifo) {
  TensorGraphObject* b = Narrow(128);
  TensorGraphMove* in = Copy(Narrow(0), b);
  TensorGraphMove* out = Copy(b, Narrow(256));
  // One-iteration counting loops outside the writer stay outermost, in
  // their order.
  in->outputs[0].loops.AppendLoop(Loop("once", 0, 1, 1, false));
  in->outputs[0].loops.AppendLoop(Loop("once more", 0, 1, 1, false));
  Lowering().SynchronizeObjects(/*with_shape=*/true);
  const TensorTraversalLoops& written = in->outputs[0].loops;
  const TensorTraversalLoops& read = out->inputs[0].loops;
  // Blocks of 16 elements: one x row; two entries of one block.
  EXPECT_EQ(written.At(written.size() - 1).name, "once more");
  EXPECT_EQ(written.At(written.size() - 2).name, "once");
  EXPECT_EQ(written.At(1).name, "x");
  EXPECT_TRUE(written.At(1).Has(kSyncSlot));
  EXPECT_TRUE(written.At(1).Has(kFifoEntrySlot));
  EXPECT_TRUE(written.At(1).Has(kDoubleSlot));
  EXPECT_EQ(SyncDepth(read), 2);
  EXPECT_TRUE(read.At(1).Has(kFifoEntrySlot));
  // The y loop outside the entries no longer moves the address.
  EXPECT_FALSE(read.At(2).GetTensorAttribute(kGenericSlot).increment);
  // The sources and sinks of the graph have one side only.
  EXPECT_EQ(SyncDepth(in->inputs[0].loops), -1);
  EXPECT_EQ(SyncDepth(out->outputs[0].loops), -1);

  // Synchronised once only.
  const std::string before = in->DebugString() + out->DebugString();
  lowering_->SynchronizeObjects(/*with_shape=*/false);
  EXPECT_EQ(in->DebugString() + out->DebugString(), before);
}

TEST_F(ObjectSynchronizationTest, BlocksOfSixteenBytesOfWiderElements) {
  // Two-byte elements in 1 x 2 x 4 x 8: a block of 16 bytes is 8 elements,
  // one x row, so the writer signals at its x loop.
  const auto object = [&](int32_t address) {
    return graph_.AddObject(2, Boxed(1, 2, 4, 8), Located(10, address, 128));
  };
  TensorGraphObject* b = object(128);
  AddRegionMove(graph_, object(0)->id(), b->id(), Plain(1, 2, 4, 8),
                Plain(1, 2, 4, 8), false);
  TensorGraphMove* in = graph_.nodes().back()->AsMove();
  AddRegionMove(graph_, b->id(), object(256)->id(), Plain(1, 2, 4, 8),
                Plain(1, 2, 4, 8), false);
  Lowering().SynchronizeObjects(/*with_shape=*/false);
  const TensorTraversalLoops& written = in->outputs[0].loops;
  ASSERT_GE(SyncDepth(written), 0);
  EXPECT_EQ(written.AtDepth(SyncDepth(written)).name, "x");
}

TEST_F(ObjectSynchronizationTest, NarrowObjectsAreNotReadInPart) {
  // 4 rows of 16 bytes written; two readers into one tile's narrow memory
  // take the first 2 rows each. Only relay and ring objects may be read in
  // part, so the writer signals once, when it is done.
  TensorGraphObject* o = Narrow(0, 1);
  TensorGraphMove* writer =
      MoveWith(graph_, Narrow(256, 1), o, Nest({{"x", 0, 64, 1}}),
               Nest({{"x", 0, 16, 1}, {"y", 0, 64, 16}}));
  for (int32_t address : {512, 576}) {
    MoveWith(graph_, o,
             graph_.AddObject(1, Boxed(1, 1, 2, 16), Located(10, address, 32)),
             Nest({{"x", 0, 16, 1}, {"y", 0, 32, 16}}),
             Nest({{"x", 0, 32, 1}}));
  }
  Lowering().SynchronizeObjects(/*with_shape=*/false);
  const TensorTraversalLoops& written = writer->outputs[0].loops;
  const std::optional<int> sync = written.FindLoopWithAttribute(kSyncSlot);
  ASSERT_TRUE(sync.has_value());
  EXPECT_EQ(written.At(*sync).name, "y.outermost.sync");
}

TEST_F(ObjectSynchronizationTest, GranularityFromTheReadersOutputs) {
  // Byte nests: the sync loop must step at least the least common multiple
  // of the readers' output steps, here 4 and 6 (the constant memory 12
  // reader does not count): 12.
  auto writer_nest = [] {
    return Nest({{"x", 0, 6, 1}, {"m", 0, 12, 6}, {"r", 0, 48, 12}});
  };
  TensorGraphObject* o =
      graph_.AddObject(1, Boxed(1, 1, 1, 48), Located(10, 0, 48));
  MoveWith(graph_, graph_.AddObject(1, Boxed(1, 1, 1, 48), Located(10, 64)), o,
           Nest({{"x", 0, 48, 1}}), writer_nest());
  std::vector<TensorGraphMove*> readers;
  int32_t address = 128;
  for (const auto& [type, step] :
       std::vector<std::pair<int32_t, int32_t>>{{10, 4}, {10, 6}, {12, 5}}) {
    TensorGraphObject* d = graph_.AddObject(1, Boxed(1, 1, 1, 48),
                                            Located(type, address += 64, 48));
    readers.push_back(
        MoveWith(graph_, o, d, writer_nest(), Nest({{"x", 0, 48, step}})));
  }
  Lowering().SynchronizeObjects(/*with_shape=*/false);
  EXPECT_EQ(SyncDepth(readers[0]->inputs[0].loops), 0);
  EXPECT_EQ(readers[0]->inputs[0].loops.AtDepth(0).name, "r");
}

TEST_F(ObjectSynchronizationTest, SeveralWritersMergeIntoOneProducer) {
  // Two writers fill the halves of one object, at bases 0 and 64; the
  // second's 16-byte loop takes the offset before they merge.
  TensorGraphObject* o =
      graph_.AddObject(1, Boxed(1, 1, 1, 128), Located(10, 0, 128));
  TensorGraphMove* low = MoveWith(
      graph_, graph_.AddObject(1, Boxed(1, 1, 1, 64), Located(10, 256)), o,
      Nest({{"x", 0, 64, 1}}), Nest({{"r", 0, 64, 16}}));
  TensorGraphMove* high = MoveWith(
      graph_, graph_.AddObject(1, Boxed(1, 1, 1, 64), Located(10, 512)), o,
      Nest({{"x", 0, 64, 1}}), Nest({{"r", 0, 64, 16}}, 64));
  TensorGraphMove* reader = MoveWith(
      graph_, o, graph_.AddObject(1, Boxed(1, 1, 1, 128), Located(10, 1024)),
      Nest({{"r", 0, 128, 16}}), Nest({{"x", 0, 128, 16}}));
  Lowering().SynchronizeObjects(/*with_shape=*/false);
  const TensorTraversalLoops& first = low->outputs[0].loops;
  const TensorTraversalLoops& second = high->outputs[0].loops;
  EXPECT_EQ(first.base, 0);
  EXPECT_EQ(first.At(0).begin, 0);
  EXPECT_EQ(second.base, 0);
  EXPECT_EQ(second.At(0).begin, 64);
  EXPECT_EQ(second.At(0).end, 128);
  EXPECT_EQ(SyncDepth(first), SyncDepth(reader->inputs[0].loops));
  EXPECT_EQ(SyncDepth(second), SyncDepth(reader->inputs[0].loops));
}

TEST_F(ObjectSynchronizationTest, ReadersOfDifferentPartsShareOneBase) {
  // Two batches of 32 bytes written whole; four readers take 8 bytes of
  // each batch, their innermost begins folded into bases 0, 8, 16 and 24.
  // They read from the lowest base, each with its offset in its 8-byte
  // loop, and wait at the batch loop the writer signals at.
  TensorGraphObject* o =
      graph_.AddObject(1, Boxed(2, 1, 1, 32), Located(10, 0, 64));
  TensorGraphMove* writer = MoveWith(
      graph_, graph_.AddObject(1, Boxed(2, 1, 1, 32), Located(10, 256)), o,
      Nest({{"x", 0, 64, 1}}), Nest({{"x", 0, 32, 1}, {"b", 0, 64, 32}}));
  std::vector<TensorGraphMove*> readers;
  for (int32_t r = 0; r < 4; ++r) {
    readers.push_back(MoveWith(
        graph_, o,
        graph_.AddObject(1, Boxed(2, 1, 1, 8), Located(10, 512 + 64 * r, 16)),
        Nest({{"x", 0, 8, 1}, {"b", 0, 64, 32}}, 8 * r),
        Nest({{"x", 0, 8, 1}, {"b", 0, 16, 8}})));
  }
  Lowering().SynchronizeObjects(/*with_shape=*/false);
  const TensorTraversalLoops& written = writer->outputs[0].loops;
  EXPECT_EQ(written.base, 0);
  EXPECT_EQ(written.AtDepth(SyncDepth(written)).name, "b");
  for (int32_t r = 0; r < 4; ++r) {
    SCOPED_TRACE(r);
    const TensorTraversalLoops& read = readers[r]->inputs[0].loops;
    EXPECT_EQ(read.base, 0);
    EXPECT_EQ(read.At(0).begin, 8 * r);
    EXPECT_EQ(read.At(0).end, 8 * r + 8);
    EXPECT_EQ(read.At(read.size() - 1).name, "b");
    EXPECT_EQ(SyncDepth(read), SyncDepth(written));
  }
}

TEST_F(ObjectSynchronizationTest, ProduceLoops) {
  // A compute node whose input has no FIFO entry loop: nothing on the
  // input, its output's sync loop produces.
  TensorGraphCompute* compute = graph_.AddCompute(1, false, false);
  compute->inputs[kComputeInputSlot].object = Narrow(0);
  compute->inputs[kComputeInputSlot].loops = Nest({{"x", 0, 64, 1}});
  compute->outputs[0].object = Narrow(512);
  compute->outputs[0].loops = Nest({{"x", 0, 4, 1}, {"r", 0, 64, 4}});
  compute->outputs[0].loops.At(1).SetIntAttribute(kSyncSlot);

  // A move into relay memory reading an entry of 32 bytes: steps 1 (trip
  // 8), 8 (trip 4) and the 32-byte sync loop, which produces.
  TensorGraphObject* relay =
      graph_.AddObject(1, Boxed(1, 1, 1, 64), Located(7));
  TensorTraversalLoops entry =
      Nest({{"x", 0, 8, 1}, {"m", 0, 32, 8}, {"e", 0, 64, 32}});
  entry.At(2).SetIntAttribute(kSyncSlot);
  entry.At(2).SetIntAttribute(kFifoEntrySlot);
  TensorGraphMove* move =
      MoveWith(graph_, Narrow(1024), relay, entry, Nest({{"x", 0, 64, 1}}));
  Lowering().SelectSyncProducers();
  EXPECT_FALSE(compute->inputs[kComputeInputSlot].loops.FindLoopWithAttribute(
      kProduceSlot));
  EXPECT_EQ(compute->outputs[0].loops.FindLoopWithAttribute(kProduceSlot), 1);
  EXPECT_EQ(move->inputs[0].loops.FindLoopWithAttribute(kProduceSlot), 2);
}

TEST_F(ObjectSynchronizationTest, ProduceLoopsOfFifoEntries) {
  // Moves into relay memory, each reading FIFO entries.
  struct Case {
    const char* what;
    std::vector<L> loops;
    int sync, entry;
    int32_t discard;
    int produce;
  };
  const Case cases[] = {
      // A sync loop of step 1 produces from the loop outside it.
      {"unit sync step", {{"x", 0, 8, 1}, {"o", 0, 64, 8}}, 0, 0, 0, 1},
      // Entries of 32 bytes but 8 leading bytes discarded: the 32-byte
      // steps no longer divide the discard, the 8-byte loop produces.
      {"discard",
       {{"x", 0, 8, 1}, {"m", 0, 32, 8}, {"e", 0, 64, 32}},
       2,
       2,
       8,
       1},
      // Entries of 64 bytes over an outer loop; the search starts at the
      // sync loop, not the outermost.
      {"sync inside",
       {{"x", 0, 8, 1}, {"m", 0, 32, 8}, {"s", 0, 64, 32}, {"e", 0, 128, 64}},
       2,
       3,
       0,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TensorGraph graph("g");
    TensorTraversalLoops in;
    for (const L& l : c.loops) in.AddLoop(l.name, l.begin, l.end, l.step, true);
    in.At(c.sync).SetIntAttribute(kSyncSlot);
    in.At(c.entry).SetIntAttribute(kFifoEntrySlot);
    in.discard = c.discard;
    TensorGraphMove* move = MoveWith(
        graph, graph.AddObject(1, Boxed(1, 1, 1, 64), Located(10, 1024)),
        graph.AddObject(1, Boxed(1, 1, 1, 64), Located(7)), in,
        Nest({{"x", 0, 64, 1}}));
    TensorGraphLowering lowering(config_, &graph);
    lowering.EnsureDependencyAnalysis();
    lowering.SelectSyncProducers();
    EXPECT_EQ(move->inputs[0].loops.FindLoopWithAttribute(kProduceSlot),
              c.produce);
  }
}

TEST_F(ObjectSynchronizationTest, ConstantsIntoNarrowMemoryProduce) {
  // A move from constant memory is skipped only when it writes constant
  // memory too.
  TensorGraphMove* fill = MoveWith(
      graph_, graph_.AddObject(1, Boxed(1, 1, 1, 64), Located(12)), Narrow(0),
      Nest({{"x", 0, 64, 1}}), Nest({{"x", 0, 16, 1}, {"r", 0, 64, 16}}));
  Lowering().SelectSyncProducers();
  EXPECT_EQ(fill->outputs[0].loops.FindLoopWithAttribute(kProduceSlot), 1);
}

TEST(FoldSingleIterationSyncLoopTest, MovesSyncOutward) {
  TensorTraversalLoops loops =
      Nest({{"x", 0, 16, 1}, {"s", 0, 1, 1, true}, {"o", 0, 1, 1, true}});
  loops.At(1).SetIntAttribute(kSyncSlot);
  FoldSingleIterationSyncLoop(loops);
  ASSERT_EQ(loops.size(), 2);
  EXPECT_TRUE(loops.At(1).Has(kSyncSlot));
  EXPECT_EQ(loops.At(1).name, "o");
  // An addressed outer loop keeps the sync loop where it is, even one of
  // a single pass.
  for (int32_t end : {32, 16}) {
    TensorTraversalLoops kept =
        Nest({{"x", 0, 16, 1}, {"s", 0, 1, 1, true}, {"o", 0, end, 16}});
    kept.At(1).SetIntAttribute(kSyncSlot);
    FoldSingleIterationSyncLoop(kept);
    EXPECT_EQ(kept.size(), 3) << end;
  }
}

TEST(SetPlainAttributeTest, Refusals) {
  Loop loop("x", 0, 4, 1, true);
  SetPlainAttribute(kSyncSlot, loop);
  EXPECT_EXIT(SetPlainAttribute(kSyncSlot, loop), ::testing::ExitedWithCode(1),
              "");
  EXPECT_EXIT(SetPlainAttribute(kZOutBlockSlot, loop),
              ::testing::ExitedWithCode(1), "");
  loop.SetTensorAttribute(kGenericSlot, Walks(0));
  EXPECT_EXIT(SetPlainAttribute(kNoIncrementSlot, loop),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::tiles
