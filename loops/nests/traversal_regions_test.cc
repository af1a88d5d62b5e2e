#include "loops/nests/traversal_regions.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "isa/testing/first_generation.h"

namespace korvex::tiles {
namespace {

using isa::testing::FirstGenerationChip;
using model::Interval;

Loop Walking(const std::string& name, int32_t begin, int32_t end, int slot,
             int32_t dimension) {
  Loop loop(name, begin, end, 1, true);
  loop.SetTensorAttribute(slot, Walks(dimension));
  return loop;
}

TEST(TraversalRegionsTest, DoubleLoopsKeepTheirFifoEntries) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("d", 0, 6, kParamSlot, 3));
  loops.loops[0].SetIntAttribute(kDoubleSlot);
  loops.loops[0].SetIntAttribute(kFifoEntrySlot, 2);
  TensorTraversalLoops view = DimensionView(loops, kParamSlot, 3);
  EXPECT_EQ(view.loops[0].begin, -2);
  EXPECT_EQ(view.loops[0].end, 0);

  TensorTraversalLoops single;
  single.AppendLoop(Walking("d", 4, 5, kParamSlot, 3));
  single.loops[0].SetIntAttribute(kDoubleSlot);
  single.loops[0].SetIntAttribute(kFifoEntrySlot, 1);
  view = DimensionView(single, kParamSlot, 3);
  EXPECT_EQ(view.loops[0].begin, 4);
  EXPECT_EQ(view.loops[0].end, 5);
}

TEST(TraversalRegionsTest, KeptLoopsLoseTheAlternateEndsOfDroppedOnes) {
  // 100 input channels in blocks of 32: the last block of "zi" ends early,
  // at the trigger of "zi.block". Keeping the output's loops drops both.
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 32, kInputSlot, 0));
  loops.loops[0].alternate_end = AlternateEnd{4, {2}};
  loops.AppendLoop(Walking("zo", 0, 8, kOutputSlot, 0));
  loops.AppendLoop(Loop("zi.block", 0, 128, 32, true));
  loops.loops[2].SetTensorAttribute(kInputSlot, Walks(0));
  const TensorTraversalLoops kept = KeepLoopsWithAttribute(loops, kOutputSlot);
  ASSERT_EQ(kept.size(), 1);
  EXPECT_EQ(kept.At(0).name, "zo");
  // A kept loop that ends early on a dropped one cannot be kept.
  loops.loops[1].alternate_end = AlternateEnd{4, {1}};
  EXPECT_EXIT(KeepLoopsWithAttribute(loops, kOutputSlot),
              ::testing::ExitedWithCode(1), "");
}

TEST(TraversalRegionsTest, KeptLoopsTriggerTheSameLoopsAfterDroppedOnes) {
  // "zo" ends early on "b", two loops out past the dropped "zi"; after the
  // drop "b" is one loop out. A trigger past the outermost loop shifts by
  // every dropped loop outside its own.
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zo", 0, 8, kOutputSlot, 0));
  loops.loops[0].alternate_end = AlternateEnd{4, {2, 5}};
  loops.AppendLoop(Walking("zi", 0, 32, kInputSlot, 0));
  loops.AppendLoop(Walking("b", 0, 2, kOutputSlot, 3));
  loops.loops[2].alternate_end = AlternateEnd{1, {2}};
  loops.AppendLoop(Walking("zi.block", 0, 4, kInputSlot, 0));
  loops.base = 7;
  loops.discard = 3;
  const TensorTraversalLoops kept = KeepLoopsWithAttribute(loops, kOutputSlot);
  ASSERT_EQ(kept.size(), 2);
  EXPECT_EQ(kept.At(1).name, "b");
  EXPECT_EQ(kept.At(0).alternate_end->trigger_loops,
            (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(kept.At(1).alternate_end->trigger_loops, (std::vector<int32_t>{1}));
  EXPECT_EQ(kept.base, 7);
  EXPECT_EQ(kept.discard, 3);
  // The source stays as it was.
  EXPECT_EQ(loops.At(0).alternate_end->trigger_loops,
            (std::vector<int32_t>{2, 5}));
}

TEST(TraversalRegionsTest, PerDimensionLoopsCutDoubleAndFrozenLoops) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("z", 0, 8, kParamSlot, 0));
  loops.AppendLoop(Walking("d", 0, 5, kParamSlot, 3));
  loops.loops[1].SetIntAttribute(kDoubleSlot);
  Loop frozen("f", 0, 1, 1, true);
  frozen.SetTensorAttribute(kParamSlot, Walks(2, false));
  frozen.end = 1;
  loops.AppendLoop(frozen);
  const model::Region region = PerDimensionLoops(loops, kParamSlot);
  EXPECT_EQ(model::RangeSize(region.batch), 2);
  EXPECT_EQ(model::RangeSize(region.y), 1);
  EXPECT_EQ(model::RangeSize(region.z), 8);
}

TEST(TraversalRegionsTest, RegionOfAnUnwalkedTensorIsTheBase) {
  TensorTraversalLoops loops;
  loops.base = 3;
  loops.AppendLoop(Walking("z", 0, 8, kInputSlot, 0));
  const model::Region region = RegionOf(loops, kOutputSlot);
  for (int d = 0; d < 4; ++d) {
    EXPECT_EQ(model::RangeHullInterval(region.range(d)), (Interval{3, 3}));
  }
  EXPECT_EQ(model::RangeHullInterval(RegionOf(loops, kInputSlot).z),
            (Interval{3, 10}));
}

TEST(TraversalRegionsTest, DoubleBufferLoopOnTheBlockLoopItself) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zo", 0, 8, kParamSlot, 3));
  loops.AppendLoop(Walking("zo.block", 0, 32, kParamSlot, 3));
  loops.loops[1].step = 8;
  loops.loops[1].SetIntAttribute(kZOutBlockSlot, 8);
  loops.loops[1].SetIntAttribute(kParamSyncSlot);
  AddDoubleBufferLoop(loops);
  EXPECT_TRUE(loops.loops[1].Has(kParamDoubleSlot));
  EXPECT_EQ(loops.loops[1].GetTensorAttribute(kParamSlot),
            (TensorAttribute{3, 1, 0, 1, true}));

  // From an inner loop: the parameters walk blocks of the block size.
  TensorTraversalLoops inner = loops;
  inner.loops[1].ClearSlot(kParamDoubleSlot);
  DoubleBufferByName("zo", kParamSlot, inner);
  EXPECT_EQ(inner.loops[0].GetTensorAttribute(kParamSlot),
            (TensorAttribute{3, 8, 0, 1, true}));
  EXPECT_FALSE(inner.loops[1].GetTensorAttribute(kParamSlot).increment);
}

TEST(TraversalRegionsTest, OneHotBlocking) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 8, kInputSlot, 0));
  loops.AppendLoop(Walking("zo", 0, 24, kOutputSlot, 0));
  // Two-byte outputs: 3 x 2 bytes reach the 4-byte row.
  OptimizeOneHotParameterLoops(FirstGenerationChip(), false, 1, 2, std::nullopt,
                               loops);
  // m = 3: the output block walks the inputs divided by 3.
  const Loop& blocks = loops.At(loops.FindLoop("zo.block"));
  EXPECT_EQ(blocks.GetTensorAttribute(kInputSlot).divisor, 3);
  EXPECT_EQ(blocks.IntAttribute(kZOutBlockSlot), 12);
  EXPECT_EQ(blocks.Trip(), 2);

  // One-byte outputs: the block takes the input channels whose outputs
  // reach the 4-byte row, rounded up when a channel's outputs do not divide
  // it.
  struct Case {
    int32_t zin, zout, output_bytes, block, trip;
  };
  for (const Case& c :
       std::vector<Case>{{8, 24, 1, 12, 2}, {1, 3, 1, 6, 1}, {1, 2, 1, 4, 1}}) {
    SCOPED_TRACE(absl::StrCat(c.zin, " -> ", c.zout));
    TensorTraversalLoops bytes;
    bytes.AppendLoop(Walking("zi", 0, c.zin, kInputSlot, 0));
    bytes.AppendLoop(Walking("zo", 0, c.zout, kOutputSlot, 0));
    OptimizeOneHotParameterLoops(FirstGenerationChip(), false, 1,
                                 c.output_bytes, std::nullopt, bytes);
    const Loop& block = bytes.At(bytes.FindLoop("zo.block"));
    EXPECT_EQ(block.IntAttribute(kZOutBlockSlot), c.block);
    EXPECT_EQ(block.Trip(), c.trip);
  }

  TensorTraversalLoops uneven;
  uneven.AppendLoop(Walking("zi", 0, 8, kInputSlot, 0));
  uneven.AppendLoop(Walking("zo", 0, 20, kOutputSlot, 0));
  EXPECT_EXIT(OptimizeOneHotParameterLoops(FirstGenerationChip(), false, 1, 2,
                                           std::nullopt, uneven),
              ::testing::ExitedWithCode(1), "");
}

TEST(TraversalRegionsTest, WindowRegionsAndRows) {
  const model::Region region =
      model::RegionFromIntervals({0, 1}, {0, 0}, {0, 0}, {5, 10});
  const model::StridedBox rows =
      BuildWindowRegion(region, 1, false, FirstGenerationChip());
  // Six z elements per batch, each batch on a new 4-element row.
  EXPECT_EQ(rows.strides[0], 8);
  const model::StridedBox grouped =
      BuildWindowRegion(region, 1, true, FirstGenerationChip());
  EXPECT_EQ(grouped.intervals[3], (Interval{0, 15}));
}

TEST(TraversalRegionsTest, FoldedOutputZLoop) {
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 4, kInputSlot, 0));
  loops.loops[0].SetTensorAttribute(kParamSlot, Walks(0));
  Loop zo = Walking("zo", 0, 8, kOutputSlot, 0);
  zo.SetTensorAttribute(kParamSlot, Walks(3));
  loops.AppendLoop(zo);
  Loop blocks = Walking("zo.block", 0, 16, kOutputSlot, 0);
  blocks.step = 8;
  blocks.SetTensorAttribute(kParamSlot, Walks(3));
  blocks.SetIntAttribute(kZOutBlockSlot, 8);
  loops.AppendLoop(blocks);
  const TensorTraversalLoops folded = FoldOutputZLoop(loops);
  ASSERT_EQ(folded.size(), 2);
  EXPECT_EQ(folded.loops[1].GetTensorAttribute(kParamSlot).divisor, 8);
  // Two output blocks, each one row of four input channels.
  EXPECT_EQ(ParameterRows(loops, FirstGenerationChip(), false, 1), 2);
}

TEST(TraversalRegionsTest, FoldingMakesAPartialOutputBlockWhole) {
  // The last block of 8 output channels holds 5: folded into the divisors,
  // it walks one whole block, and its alternate end moves with its end.
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 4, kInputSlot, 0));
  Loop zo = Walking("zo", 0, 8, kOutputSlot, 0);
  zo.SetTensorAttribute(kParamSlot, Walks(3));
  loops.AppendLoop(zo);
  Loop blocks = Walking("zo.block", 0, 5, kOutputSlot, 0);
  blocks.step = 8;
  blocks.SetTensorAttribute(kParamSlot, Walks(3));
  blocks.SetIntAttribute(kZOutBlockSlot, 8);
  blocks.alternate_end = AlternateEnd{3, {1}};
  loops.AppendLoop(blocks);
  loops.AppendLoop(Walking("b", 0, 2, kOutputSlot, 3));
  const TensorTraversalLoops folded = FoldOutputZLoop(loops);
  ASSERT_EQ(folded.size(), 3);
  const Loop& block = folded.At(1);
  EXPECT_EQ(block.end, 8);
  EXPECT_EQ(block.step, 8);
  EXPECT_EQ(block.alternate_end->end, 6);
  // Each folded tensor divides once by the block.
  EXPECT_EQ(block.GetTensorAttribute(kOutputSlot).divisor, 8);
  EXPECT_EQ(block.GetTensorAttribute(kParamSlot).divisor, 8);
  EXPECT_EQ(folded.At(2).GetTensorAttribute(kOutputSlot).divisor, 1);
  // A partial block of several iterations cannot be folded.
  loops.loops[2].end = 13;
  EXPECT_EXIT(FoldOutputZLoop(loops), ::testing::ExitedWithCode(1), "");
}

TEST(TraversalRegionsTest, FoldingMovesTheTriggersPastTheFoldedLoop) {
  // "zo" reads no input z, so folding removes it: "zi" ends early on "b",
  // which moves one loop in, as RemoveLoop would move it; triggers come out
  // sorted.
  TensorTraversalLoops loops;
  loops.AppendLoop(Walking("zi", 0, 8, kInputSlot, 0));
  loops.loops[0].alternate_end = AlternateEnd{4, {3, 2}};
  loops.AppendLoop(Walking("zo", 0, 4, kOutputSlot, 0));
  loops.AppendLoop(Walking("b", 0, 2, kOutputSlot, 3));
  loops.loops[2].alternate_end = AlternateEnd{1, {1}};
  loops.AppendLoop(Walking("y", 0, 3, kInputSlot, 2));
  loops.base = 5;
  loops.discard = 2;
  TensorTraversalLoops removed = loops;
  removed.RemoveLoop(1);
  const TensorTraversalLoops folded = FoldOutputZLoop(loops);
  ASSERT_EQ(folded.size(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(folded.At(i).name, removed.At(i).name);
    EXPECT_EQ(folded.At(i).alternate_end.has_value(),
              removed.At(i).alternate_end.has_value());
  }
  EXPECT_EQ(folded.At(0).alternate_end->trigger_loops,
            (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(folded.At(1).alternate_end->trigger_loops,
            removed.At(1).alternate_end->trigger_loops);
  EXPECT_EQ(folded.base, 5);
  EXPECT_EQ(folded.discard, 2);
  // An alternate end on the folded loop itself cannot be kept.
  loops.loops[0].alternate_end = AlternateEnd{4, {1}};
  EXPECT_EXIT(FoldOutputZLoop(loops), ::testing::ExitedWithCode(1), "zi");
}

}  // namespace
}  // namespace korvex::tiles
