/*
 * Checks the width-shaping steps on small hand-built graphs whose loop counts can be worked out by
 * hand. A lowering changes moves in place, so the tests keep the pointer MoveWith returns and read
 * its loops afterwards. Access widths are overridden per memory type to make the expected cuts
 * small, and the methods that work on a whole graph are run after EnsureDependencyAnalysis, except
 * throughput tiling. Refused input is expected to end the process with exit code 1.
 */
#include <memory>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"
#include "loops/nests/testing/loop_names.h"
#include "tiles/lowering/tensor_graph_lowering.h"
#include "tiles/lowering/testing/lowering_graphs.h"

namespace korvex::tiles {
namespace {

using testing::Boxed;
using testing::L;
using testing::Located;
using testing::LoopNames;
using testing::MoveWith;
using testing::Nest;

// Element loops x then z (z walking "generic" dimension 0), innermost
// first.
TensorTraversalLoops XThenZ(int32_t x, int32_t z) {
  TensorTraversalLoops loops = Nest({{"x", 0, x, 1}, {"z", 0, z, 1}});
  loops.At(0).SetTensorAttribute(kGenericSlot, Walks(1));
  // The tiling code finds z through this attribute, not through the loop's name.
  loops.At(1).SetTensorAttribute(kGenericSlot, Walks(0));
  return loops;
}

class ThroughputTilingTest : public ::testing::Test {
 protected:
  ThroughputTilingTest() { testing::SetWidths(table_, 10, {4, 8, 16, 32, 64}); }

  // Declared before table_, which is built from it.
  ChipConfig config_ = isa::testing::FirstGenerationChip();
  AccessWidthTable table_{config_};
  TensorGraph graph_{"g"};
};

TEST_F(ThroughputTilingTest, HalvesUntilEveryStrideAllows) {
  // 2-byte elements, widths up to 64: u starts at 32, bound 2; an x stride
  // of 48 elements takes u = 16.
  TensorGraphObject* a = graph_.AddObject(2, Boxed(1, 1, 4, 48), Located(10));
  TensorGraphObject* b =
      graph_.AddObject(2, Boxed(1, 1, 4, 48), Located(10, 1024));
  TensorGraphMove* move = MoveWith(graph_, a, b, XThenZ(4, 48), XThenZ(4, 48));
  // The lowering is a temporary; its result remains in the graph's moves. Here 48 leaves 16 when
  // divided by 32, so the first size fails, and 16 divides it.
  TensorGraphLowering(config_, table_, &graph_).TileForThroughput();
  for (const TensorTraversalLoops* loops :
       {&move->inputs[0].loops, &move->outputs[0].loops}) {
    // The 16-element tile has moved inside x, and z.throughput steps from tile to tile.
    EXPECT_EQ(LoopNames(*loops),
              (std::vector<std::string>{"z", "x", "z.throughput"}));
    EXPECT_EQ(loops->At(0).Trip(), 16);
    EXPECT_EQ(loops->At(2).step, 16);
  }
}

TEST_F(ThroughputTilingTest, InnermostZIsLeftAlone) {
  TensorGraphObject* a = graph_.AddObject(2, Boxed(1, 1, 4, 48), Located(10));
  TensorGraphObject* b =
      graph_.AddObject(2, Boxed(1, 1, 4, 48), Located(10, 1024));
  // Only the source has z innermost. The destination could be tiled, but the first move's source
  // decides for the graph, so it keeps its two loops.
  TensorTraversalLoops z_first = Nest({{"z", 0, 48, 1}, {"x", 0, 4, 1}});
  z_first.At(0).SetTensorAttribute(kGenericSlot, Walks(0));
  z_first.At(1).SetTensorAttribute(kGenericSlot, Walks(1));
  TensorGraphMove* move = MoveWith(graph_, a, b, z_first, XThenZ(4, 48));
  TensorGraphLowering(config_, table_, &graph_).TileForThroughput();
  EXPECT_EQ(move->outputs[0].loops.size(), 2);
}

TEST_F(ThroughputTilingTest, TheLargestTileAnyObjectAllowsComesFirst) {
  // 2-byte elements allow 32, 4-byte ones 16: 32 is tried first and fits.
  TensorGraphObject* a = graph_.AddObject(2, Boxed(1, 1, 4, 64), Located(10));
  TensorGraphObject* b =
      graph_.AddObject(4, Boxed(1, 1, 4, 64), Located(10, 1024));
  TensorGraphMove* move = MoveWith(graph_, a, b, XThenZ(4, 64), XThenZ(4, 64));
  TensorGraphLowering(config_, table_, &graph_).TileForThroughput();
  // The stride of 64 is a multiple of 32 for both objects, so no halving takes place.
  EXPECT_EQ(move->inputs[0].loops.At(0).Trip(), 32);

  // An object whose z is not contiguous leaves every move untiled.
  TensorGraph strided("g");
  model::Region every_other = Boxed(1, 1, 4, 64);
  // Elements now lie two apart, and the x stride doubles to 128 to make room for them. This one
  // object is enough to stop the tiling, though the source is contiguous.
  every_other.box.strides[3] = 2;
  every_other.box.strides[2] = 128;
  TensorGraphMove* untiled =
      MoveWith(strided, strided.AddObject(2, Boxed(1, 1, 4, 64), Located(10)),
               strided.AddObject(2, every_other, Located(10, 1024)),
               XThenZ(4, 64), XThenZ(4, 64));
  TensorGraphLowering(config_, table_, &strided).TileForThroughput();
  EXPECT_EQ(LoopNames(untiled->inputs[0].loops),
            (std::vector<std::string>{"x", "z"}));
}

TEST(CanTileForThroughputTest, StrideAndBeginDecide) {
  TensorGraph graph("g");
  const TensorGraphObject* object =
      graph.AddObject(2, Boxed(1, 1, 4, 48), Located(10));
  // The stride of 48 is no multiple of 32 but is one of 16.
  EXPECT_FALSE(CanTileForThroughput(32, *object, XThenZ(4, 48)));
  EXPECT_TRUE(CanTileForThroughput(16, *object, XThenZ(4, 48)));
  TensorTraversalLoops late = XThenZ(4, 48);
  // The stride still allows 16, but a begin of 8 would start in the middle of a tile.
  late.At(1).begin = 8;
  EXPECT_FALSE(CanTileForThroughput(16, *object, late));
}

// Runs the alignment step on single moves whose start bytes are chosen per test.
class AlignmentTest : public ::testing::Test {
 protected:
  AlignmentTest() {
    // Narrow accesses need 16-byte alignment while the wide side accepts any byte, so by default
    // only the source can be misaligned.
    testing::SetWidths(table_, 10, {16});
    testing::SetWidths(table_, 9, {1});
  }

  // A move from narrow byte `source` to wide byte `destination`, 64 bytes.
  TensorGraphMove* Move(int32_t source, int32_t destination) {
    TensorGraphObject* a = graph_.AddObject(1, Boxed(1, 1, 1, 64), Located(10));
    TensorGraphObject* b = graph_.AddObject(1, Boxed(1, 1, 1, 64), Located(9));
    return MoveWith(graph_, a, b, Nest({{"x", 0, 64, 1}}, source),
                    Nest({{"x", 0, 64, 1}}, destination));
  }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  AccessWidthTable table_{config_};
  TensorGraph graph_{"g"};
};

TEST_F(AlignmentTest, SourceMovesBackAndDiscards) {
  // 37 is 5 past the boundary at 32.
  TensorGraphMove* move = Move(37, 0);
  TensorGraphLowering lowering(config_, table_, &graph_);
  lowering.EnsureDependencyAnalysis();
  lowering.AlignMemoryAccesses();
  // Read from 32: five bytes more, dropped on the write side.
  EXPECT_EQ(move->inputs[0].loops.base, 32);
  // The loop grows from 64 to 69 bytes, so the read still reaches the last byte it reached before.
  EXPECT_EQ(move->inputs[0].loops.At(0).end, 69);
  EXPECT_EQ(move->outputs[0].loops.discard, 5);
  EXPECT_EQ(move->outputs[0].loops.At(0).end, 64);
}

TEST_F(AlignmentTest, CopiesWithinATileKeepTheirStart) {
  TensorGraphObject* a = graph_.AddObject(1, Boxed(1, 1, 1, 64), Located(10));
  TensorGraphObject* b =
      graph_.AddObject(1, Boxed(1, 1, 1, 64), Located(10, 512));
  // The same start of 37 as above, but both objects are in narrow memory of one tile, so the move
  // is skipped and nothing is discarded.
  TensorGraphMove* move = MoveWith(graph_, a, b, Nest({{"x", 0, 64, 1}}, 37),
                                   Nest({{"x", 0, 64, 1}}, 512));
  TensorGraphLowering lowering(config_, table_, &graph_);
  lowering.EnsureDependencyAnalysis();
  lowering.AlignMemoryAccesses();
  EXPECT_EQ(move->inputs[0].loops.base, 37);
  EXPECT_EQ(move->outputs[0].loops.discard, 0);
}

TEST_F(AlignmentTest, UnalignedDestinationIsFatal) {
  // Replaces the width of 1, so that 37 is now 5 past a boundary on the destination side; the
  // source at 0 is aligned and cannot be the cause.
  testing::SetWidths(table_, 9, {16});
  Move(0, 37);
  TensorGraphLowering lowering(config_, table_, &graph_);
  lowering.EnsureDependencyAnalysis();
  EXPECT_EXIT(lowering.AlignMemoryAccesses(), ::testing::ExitedWithCode(1), "");
}

TEST(SplitWideRowTest, CutsAtTheWidthAndMarksTheLoopOutside) {
  // 16 bytes then 4 rows: a 32-byte access takes two rows.
  TensorTraversalLoops cut = Nest({{"x", 0, 16, 1}, {"r", 0, 64, 16}});
  SplitWideRow(32, cut);
  EXPECT_EQ(LoopNames(cut), (std::vector<std::string>{"x", "r", "r.wide_row"}));
  // Two 16-byte rows fill one 32-byte access, which leaves two passes for the marked loop outside.
  EXPECT_EQ(cut.At(1).Trip(), 2);
  EXPECT_TRUE(cut.At(2).Has(kWideMemoryLoadStoreSlot));

  // A loop whose trip already is the factor only marks the next loop.
  TensorTraversalLoops whole =
      Nest({{"x", 0, 16, 1}, {"r", 0, 32, 16}, {"o", 0, 128, 32}});
  SplitWideRow(32, whole);
  // The row loop already has 2 passes and there is a loop outside to mark, so no loop is added.
  EXPECT_EQ(whole.size(), 3);
  EXPECT_TRUE(whole.At(2).Has(kWideMemoryLoadStoreSlot));

  // No fitting loop: nothing happens.
  TensorTraversalLoops odd = Nest({{"x", 0, 3, 1}, {"r", 0, 9, 3}});
  SplitWideRow(32, odd);
  // Runs of 3 and 9 bytes never add up to exactly 32.
  EXPECT_EQ(odd.size(), 2);
}

// Covers the base, begin and step rules one at a time, starting from a nest that width 4 accepts.
TEST(CheckAccessWidthTest, FirstWidthTheAddressesAllow) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  AccessWidthTable table(config);
  testing::SetWidths(table, 10, {4, 16});
  TensorGraph graph("g");
  const TensorGraphLowering lowering(config, table, &graph);
  const TensorTraversalLoops fours =
      Nest({{"x", 0, 4, 1}, {"r", 4, 24, 4}}, /*base=*/32);
  // Width 4 divides the base of 32, the begin of 4 and the step of 4.
  lowering.CheckAccessWidth(fours, 10);
  TensorTraversalLoops shifted = fours;
  // 36 is no multiple of 16, yet it passes: width 4 comes first and is accepted before 16 is
  // tried.
  shifted.base = 36;
  lowering.CheckAccessWidth(shifted, 10);
  TensorTraversalLoops two = fours;
  // The base already fails at the first width, 4.
  two.base = 2;
  EXPECT_EXIT(lowering.CheckAccessWidth(two, 10), ::testing::ExitedWithCode(1),
              "");
  // A begin no width divides.
  TensorTraversalLoops begins = fours;
  // The base stays good for both widths, so it is the begin that fails: 6 leaves 2 with width 4
  // and 6 with width 16. The end moves along to keep five passes.
  begins.At(1).begin = 6;
  begins.At(1).end = 26;
  EXPECT_EXIT(lowering.CheckAccessWidth(begins, 10),
              ::testing::ExitedWithCode(1), "");
  // A loop of one pass adds its begin only, whatever its step: the word
  // copy of one z byte per pixel that the chunking of narrow copies leaves
  // behind.
  const TensorTraversalLoops single = Nest(
      {{"z", 0, 1, 1}, {"z.tiled", 0, 1, 1}, {"x", 0, 8, 4}, {"b", 0, 112, 28}},
      /*base=*/352);
  // The base of 352 and the steps 4 and 28 are multiples of 4; z.tiled steps by 1 but runs only
  // once.
  lowering.CheckAccessWidth(single, 10);
  TensorTraversalLoops two_passes = single;
  // With a second pass the step of 1 counts, and neither width divides it.
  two_passes.At(1).end = 2;
  EXPECT_EXIT(lowering.CheckAccessWidth(two_passes, 10),
              ::testing::ExitedWithCode(1), "");
}

TEST(ConvertPartialRowToFullRowTest, RowsAtTheFullPitch) {
  TensorTraversalLoops partial = Nest({{"x", 0, 48, 1}, {"r", 0, 192, 48}});
  // Set by hand, as ApplyAccessWidth would leave it; without the mark a partial row is refused.
  partial.At(1).SetIntAttribute(kInnermostTtuSlot);
  const TensorTraversalLoops full = ConvertPartialRowToFullRow(64, partial);
  EXPECT_EQ(full.base, 0);
  EXPECT_EQ(full.At(0).Trip(), 48);
  EXPECT_EQ(full.At(1).step, 64);
  // Four rows at a pitch of 64 end at 256, while the access loop still holds 48 bytes.
  EXPECT_EQ(full.At(1).end, 256);
  // A whole row stays.
  const TensorTraversalLoops row = Nest({{"x", 0, 64, 1}, {"r", 0, 128, 64}});
  // This nest has no mark, and is accepted because a whole row returns early.
  EXPECT_EQ(ConvertPartialRowToFullRow(64, row).At(1).step, 64);
  // The same nest as the first case, refused only because its mark is absent.
  EXPECT_EXIT(ConvertPartialRowToFullRow(
                  64, Nest({{"x", 0, 48, 1}, {"r", 0, 192, 48}})),
              ::testing::ExitedWithCode(1), "");
}

TEST(ConvertPartialRowToFullRowTest, ShortLastAccessKeepsItsRow) {
  // 40 bytes in 16-byte accesses: 16, 16, 8.
  TensorTraversalLoops partial = Nest({{"x", 0, 16, 1}, {"r", 0, 48, 16}});
  partial.At(1).SetIntAttribute(kInnermostTtuSlot);
  // The access ends at 8 instead of 16 on the last pass of loop 1, the row loop.
  partial.At(0).alternate_end = AlternateEnd{8, {1}};
  const TensorTraversalLoops full = ConvertPartialRowToFullRow(64, partial);
  EXPECT_EQ(full.At(1).step, 64);
  // Still three accesses, now one per 64-byte row, the last of them holding 8 bytes.
  EXPECT_EQ(full.At(1).Trip(), 3);
  EXPECT_EQ(full.At(0).Trip(), 16);
  EXPECT_EQ(full.At(0).LastTrip(), 8);
  // A short access set off by any other loop is not one the access-width
  // cut makes: still refused.
  TensorTraversalLoops outer = Nest(
      {{"x", 0, 16, 1}, {"r", 0, 48, 16}, {"y", 0, 2, 1, /*counting=*/true}});
  outer.At(1).SetIntAttribute(kInnermostTtuSlot);
  // Loop 2 is the y loop, so the short access would come on its last pass instead of the row
  // loop's.
  outer.At(0).alternate_end = AlternateEnd{8, {2}};
  EXPECT_EXIT(ConvertPartialRowToFullRow(64, outer),
              ::testing::ExitedWithCode(1), "");
}

// Contrasts a copy within narrow memory with a move to another memory, since the two mark
// different loops.
TEST(ApplyAccessWidthTest, CutsTheInnermostLoop) {
  ChipConfig config = isa::testing::FirstGenerationChip();
  TensorGraph graph("g");
  TensorGraphObject* a = graph.AddObject(1, Boxed(1, 1, 1, 64), Located(10));
  TensorGraphObject* b =
      graph.AddObject(1, Boxed(1, 1, 1, 64), Located(10, 64));
  TensorGraphObject* w = graph.AddObject(1, Boxed(1, 1, 1, 64), Located(8));
  // Both ends are in type 10, which selects the narrow-copy path.
  const TensorGraphMove* narrow =
      MoveWith(graph, a, b, Nest({{"x", 0, 64, 1}}), Nest({{"x", 0, 64, 1}}));
  // Ends in type 8, which selects the general path.
  const TensorGraphMove* wide =
      MoveWith(graph, a, w, Nest({{"x", 0, 64, 1}}), Nest({{"x", 0, 64, 1}}));
  const TensorGraphLowering lowering(config, &graph);

  // Inside one tile's narrow memory the access loop itself is the
  // innermost level of the traversal unit.
  TensorTraversalLoops local = Nest({{"x", 0, 64, 1}}, 8);
  lowering.ApplyAccessWidth(*narrow, 16, local);
  // The 64 bytes become 16-byte accesses inside a row loop of four passes.
  EXPECT_EQ(LoopNames(local), (std::vector<std::string>{"x", "x.row"}));
  EXPECT_TRUE(local.At(0).Has(kInnermostTtuSlot));

  // Otherwise the loop outside it is, and the access is counted from the
  // base; a loop within the width is not cut.
  TensorTraversalLoops other = Nest({{"x", 4, 20, 1}, {"r", 0, 64, 16}});
  lowering.ApplyAccessWidth(*wide, 16, other);
  EXPECT_EQ(other.size(), 2);
  EXPECT_TRUE(other.At(1).Has(kInnermostTtuSlot));
  // Bytes 4 to 19 are still the ones addressed: the begin of 4 has moved into the base.
  EXPECT_EQ(other.At(0).begin, 0);
  EXPECT_EQ(other.At(0).end, 16);
  EXPECT_EQ(other.base, 4);

  TensorTraversalLoops synced = Nest({{"x", 0, 64, 1}});
  // The innermost loop may not carry a sync mark when the cut is made.
  synced.At(0).SetIntAttribute(kSyncSlot);
  EXPECT_EXIT(lowering.ApplyAccessWidth(*wide, 16, synced),
              ::testing::ExitedWithCode(1), "");
}

TEST(SplitLoopsPastCounterTest, CutsLoopsThatOverflowTheCounter) {
  // 16 rows of 4 bytes, counted by at most 15: 8 rows twice.
  TensorTraversalLoops rows = Nest({{"x", 0, 4, 1}, {"r", 0, 64, 4}});
  SplitLoopsPastCounter(15, rows);
  EXPECT_EQ(LoopNames(rows), (std::vector<std::string>{"x", "r", "r.counter"}));
  // The search starts at 8, the smaller of 15 and half of 16; 8 divides 16 and leaves 2 repeats.
  EXPECT_EQ(rows.At(1).Trip(), 8);
  EXPECT_EQ(rows.At(1).step, 4);
  EXPECT_EQ(rows.At(2).Trip(), 2);
  // Each outer pass skips the 8 rows of 4 bytes already covered.
  EXPECT_EQ(rows.At(2).step, 32);

  // Loops within the counter, a prime count, counts whose factors do not
  // both fit, a loop starting off its step and a loop ending early stay
  // whole.
  for (TensorTraversalLoops loops :
       {Nest({{"r", 0, 60, 4}}), Nest({{"r", 0, 17, 1}}),
        Nest({{"r", 0, 300, 1}}), Nest({{"r", 2, 66, 4}}),
        Nest({{"r", 0, 64, 4}, {"o", 0, 2, 1}})}) {
    // The only nest with two loops is the one meant to end early. In the others, 60 / 4 is exactly
    // 15, 17 has no divisor to use, 300 would need 20 repeats of 15, and a begin of 2 is off the
    // step of 4.
    if (loops.size() == 2) loops.At(0).alternate_end = AlternateEnd{32, {1}};
    const std::string before = loops.ToString();
    SplitLoopsPastCounter(15, loops);
    EXPECT_EQ(loops.ToString(), before);
  }
}

TEST(TileAccessWidthsTest, CopiesWithinATileFitTheOperationCounter) {
  const ChipConfig config = isa::testing::FirstGenerationChip();
  TensorGraph graph("g");
  TensorGraphObject* a = graph.AddObject(1, Boxed(1, 1, 1, 64), Located(10));
  TensorGraphObject* b =
      graph.AddObject(1, Boxed(1, 1, 1, 64), Located(10, 64));
  TensorGraphObject* w = graph.AddObject(1, Boxed(1, 1, 1, 64), Located(8));
  TensorGraphMove* narrow =
      MoveWith(graph, a, b, Nest({{"x", 0, 64, 1}}), Nest({{"x", 0, 64, 1}}));
  TensorGraphMove* wide =
      MoveWith(graph, b, w, Nest({{"x", 0, 64, 1}}), Nest({{"x", 0, 64, 1}}));
  AccessWidthTable table(config);
  testing::SetWidths(table, 10, {4});
  testing::SetWidths(table, 8, {4});
  // Only the main operation's counter is narrowed, to 3 bits, so that 16 passes no longer fit.
  LoopCounterWidths counters = LoopCounterWidthsOf(config);
  counters.main_operation = 3;
  TensorGraphLowering lowering(config, table, counters, &graph);
  lowering.EnsureDependencyAnalysis();
  lowering.TileAccessWidths();
  // 16 accesses of 4 bytes, counted by at most 7: 4 times 4.
  for (const TensorTraversalLoops* loops :
       {&narrow->inputs[0].loops, &narrow->outputs[0].loops}) {
    // One access loop and two counter loops: 7, 6 and 5 do not divide 16, and 4 does.
    ASSERT_EQ(loops->size(), 3);
    EXPECT_EQ(loops->At(1).Trip(), 4);
    EXPECT_EQ(loops->At(2).Trip(), 4);
  }
  // A copy between memories is not counted so.
  EXPECT_EQ(wide->inputs[0].loops.size(), 2);
}

// Runs the whole width step, selection included, on graphs that each bring out one of its special
// cases.
class TileAccessWidthsCasesTest : public ::testing::Test {
 protected:
  TileAccessWidthsCasesTest() {
    // A single width of 4 leaves the selection no choice for these types; only type 8 can take 4
    // or 16.
    for (int32_t type : {3, 6, 7, 10}) testing::SetWidths(table_, type, {4});
    testing::SetWidths(table_, 8, {4, 16});
  }
  // Passing false for `tile` leaves the object without a tile coordinate, as the ring and
  // data-path cases do.
  TensorGraphObject* Object(int32_t type, int32_t z, bool tile = true) {
    return graph_->AddObject(
        1, Boxed(1, 1, 4, z),
        MemoryLocation{
            tile ? std::optional<TileCoord>(TileCoord{0, 0}) : std::nullopt,
            std::nullopt, type, 0, 0});
  }
  void Tile() {
    TensorGraphLowering lowering(config_, table_, graph_.get());
    // TileAccessWidths hands the dependencies to the width selection, so they are worked out
    // first.
    lowering.EnsureDependencyAnalysis();
    lowering.TileAccessWidths();
  }

  ChipConfig config_ = isa::testing::FirstGenerationChip();
  AccessWidthTable table_{config_};
  // Held by pointer so that a test can start over with an empty graph.
  std::unique_ptr<TensorGraph> graph_ = std::make_unique<TensorGraph>("g");
};

TEST_F(TileAccessWidthsCasesTest, WideRowsUnlessARelayIsInTheGraph) {
  for (bool relay : {false, true}) {
    // A new graph per round keeps objects of the first round out of the second.
    graph_ = std::make_unique<TensorGraph>("g");
    const TensorTraversalLoops rows = Nest({{"x", 0, 16, 1}, {"r", 0, 64, 16}});
    TensorGraphMove* move =
        MoveWith(*graph_, Object(10, 16), Object(8, 16), rows, rows);
    // No move touches the relay object; its presence in the graph is enough.
    if (relay) Object(7, 16);
    Tile();
    const TensorTraversalLoops& source = move->inputs[0].loops;
    // Without a relay, the source's outermost loop carries the wide-row mark.
    EXPECT_EQ(source.At(source.size() - 1).Has(kWideMemoryLoadStoreSlot),
              !relay);
  }
}

TEST_F(TileAccessWidthsCasesTest, RingMovesAlignToTheRingsWidths) {
  // The ring's accesses of 4 bytes decide a move out of the ring, even
  // into a memory whose accesses take 16 bytes (down to 4 at its ends).
  testing::SetWidths(table_, kRingMemoryType, {4});
  MemoryAccessWidths sixteen;
  sixteen.minimum = 4;
  sixteen.widths = {16};
  table_.Set(6, sixteen);
  TensorGraphObject* ring = Object(kRingMemoryType, 16, false);
  const TensorTraversalLoops row = Nest({{"x", 0, 16, 1}});
  MoveWith(*graph_, Object(10, 16), ring, row, row);
  TensorTraversalLoops destination = row;
  // 4 is a multiple of the ring's width but not of 16, so the choice of memory matters here.
  destination.base = 4;
  TensorGraphMove* out =
      MoveWith(*graph_, ring, Object(6, 16, false), row, destination);
  Tile();
  EXPECT_EQ(out->outputs[0].loops.base, 4);
}

TEST_F(TileAccessWidthsCasesTest, DataPathCopiesRoundUpToTheWriteWidth) {
  // 10 bytes do not fill whole 4-byte accesses.
  TensorGraphMove* move =
      MoveWith(*graph_, Object(3, 10, false), Object(6, 10, false),
               Nest({{"x", 0, 10, 1}}), Nest({{"x", 0, 10, 1}}));
  Tile();
  for (const TensorTraversalLoops* loops :
       {&move->inputs[0].loops, &move->outputs[0].loops}) {
    ASSERT_EQ(loops->size(), 2);
    // Three accesses of 4 cover the rounded length, and as none is short there is no alternate
    // end.
    EXPECT_EQ(loops->At(1).end, 12);
    EXPECT_FALSE(loops->At(0).alternate_end.has_value());
  }
}

TEST_F(TileAccessWidthsCasesTest, TheNarrowVariantCopiesTheLargestWholeRun) {
  // Runs of up to 16 one-byte elements that divide the 4-byte access.
  config_.mutable_tile_config()->set_narrow_to_narrow_variant(true);
  TensorGraphObject* to = Object(10, 16);
  // The source takes up the first 4 x 16 = 64 bytes, so the copy lands right behind it.
  to->location.address = 64;
  TensorGraphMove* move =
      MoveWith(*graph_, Object(10, 16), to, Nest({{"x", 0, 64, 1}}),
               Nest({{"x", 0, 64, 1}}));
  Tile();
  const TensorTraversalLoops& source = move->inputs[0].loops;
  // The cut to 4 bytes gives an access loop and a row loop; the chunk split then adds x.tiled
  // between them, even with a single pass.
  ASSERT_EQ(source.size(), 3);
  // Runs of 16 down to 5 elements do not divide the 4-byte access, so 4 is the longest that does.
  EXPECT_EQ(source.At(0).Trip(), 4);
  EXPECT_EQ(source.At(1).name, "x.tiled");
}

}  // namespace
}  // namespace korvex::tiles
